// Password guesses by client address. A few wrong passwords from one address
// are free; after them each further wrong one shuts the address out for a
// while that doubles with every failure, up to a ceiling. While shut out the
// address is told how long to wait (and its attempts are not checked at
// all); the right password afterwards gets in and forgets the failures.
// Nothing here waits: the caller answers at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/sync/Clock.h"

class GuessLimit {
 public:
  explicit GuessLimit(platform::Clock& clock = platform::Clock::System());
  // The limit of the whole process.
  static GuessLimit& Global();

  static constexpr int kFreeFailures = 5;
  static constexpr std::chrono::milliseconds kDefaultDelay{1000};
  static constexpr std::chrono::milliseconds kLongestDelay{15 * 60 * 1000};
  // Addresses remembered at once; beyond it the quietest are forgotten.
  static constexpr size_t kMaxAddresses = 65536;

  // The first wait after the free failures (0 or less: the default).
  void SetBaseDelay(std::chrono::milliseconds delay);

  // Whole seconds (at least 1) until the address may try a password again;
  // 0 when it may now.
  int SecondsToWait(const std::string& address);
  // A wrong password (or one that names nobody) from the address.
  void Failed(const std::string& address);
  // The right password from the address: its failures are forgotten.
  void Succeeded(const std::string& address);

 private:
  struct Record {
    int failures = 0;
    platform::Clock::SteadyTime until{};  // shut out before this moment
    platform::Clock::SteadyTime last{};   // the latest failure
  };
  void ForgetQuietLocked(platform::Clock::SteadyTime now);

  platform::Clock& clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Record> records_;
  std::chrono::milliseconds base_ = kDefaultDelay;
};
