// Time as the program sees it. Every wait that is given in seconds goes
// through a Clock, so tests can run long retry and pause paths at once.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace platform {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual SteadyTime Now() = 0;
  virtual WallTime WallNow() = 0;
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
  // The process's real clock.
  static Clock& System();
};

class SystemClock : public Clock {
 public:
  SteadyTime Now() override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() override { return std::chrono::system_clock::now(); }
  void SleepFor(std::chrono::milliseconds duration) override;
};

// A clock for tests: sleeping advances time at once. Thread-safe.
class FakeClock : public Clock {
 public:
  explicit FakeClock(WallTime wallStart = WallTime{}) : wallStart_(wallStart) {}
  SteadyTime Now() override;
  WallTime WallNow() override;
  void SleepFor(std::chrono::milliseconds duration) override;
  void Advance(std::chrono::milliseconds duration);
  std::chrono::milliseconds Elapsed() const { return std::chrono::milliseconds(elapsedMs_.load()); }

 private:
  WallTime wallStart_;
  std::atomic<long long> elapsedMs_{0};
};

}  // namespace platform
