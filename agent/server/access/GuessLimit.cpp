/*
 * Keeps a record of failures for each address and works out how long that address must wait before
 * its next try. Callers ask SecondsToWait before they check a password and report the outcome
 * through Failed or Succeeded. One mutex guards the records and the base delay, so the public
 * methods may be called from several threads.
 */
#include "agent/server/access/GuessLimit.h"

#include <algorithm>
#include <vector>

GuessLimit::GuessLimit(platform::Clock& clock) : clock_(clock) {}

GuessLimit& GuessLimit::Global() {
  static GuessLimit limit;
  return limit;
}

void GuessLimit::SetBaseDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  base_ = delay.count() > 0 ? std::min(delay, kLongestDelay) : kDefaultDelay;
}

int GuessLimit::SecondsToWait(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = records_.find(address);
  if (it == records_.end()) return 0;
  auto left = it->second.until - clock_.Now();
  if (left <= std::chrono::milliseconds(0)) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // Rounded up so that a wait still running never reads as 0: 1 ms gives 1 and 1001 ms gives 2.
  return static_cast<int>(std::max<int64_t>(1, (ms + 999) / 1000));
}

void GuessLimit::Failed(const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto now = clock_.Now();
  // Room is made before the new record exists, because a fresh one has no shut-out time and would
  // be swept away with the quiet ones.
  if (records_.size() >= kMaxAddresses && !records_.contains(address)) ForgetQuietLocked(now);
  Record& record = records_[address];
  // Failures long past (a quiet day) start the count anew.
  if (record.failures > 0 && now - record.last > std::chrono::hours(24)) record = Record{};
  record.last = now;
  if (++record.failures <= kFreeFailures) return;
  // With the default of 1 s, the 6th failure waits 1 s, the 7th 2 s and the 10th 16 s; the 16th
  // would reach 1024 s and is cut to 900 s.
  const int doublings = std::min(record.failures - kFreeFailures - 1, 30);
  auto delay = base_;
  for (int i = 0; i < doublings && delay < kLongestDelay; ++i) delay *= 2;
  record.until = now + std::min(delay, kLongestDelay);
}

void GuessLimit::Succeeded(const std::string& address) {
  std::lock_guard lock(mutex_);
  records_.erase(address);
}

void GuessLimit::ForgetQuietLocked(platform::Clock::SteadyTime now) {
  // Addresses no longer shut out go first; when all still are, the half
  // whose latest failure is oldest.
  std::erase_if(records_, [&](const auto& entry) { return entry.second.until <= now; });
  if (records_.size() < kMaxAddresses) return;
  std::vector<platform::Clock::SteadyTime> times;
  times.reserve(records_.size());
  for (const auto& entry : records_) times.push_back(entry.second.last);
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  const auto median = times[times.size() / 2];
  // At least half the records go, and more when several share the median time.
  std::erase_if(records_, [&](const auto& entry) { return entry.second.last <= median; });
}
