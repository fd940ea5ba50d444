/*
 * Supplies one shared real clock and a fake one whose steady and wall time both come from a single
 * atomic count of milliseconds, so they move together.
 */
#include "platform/sync/Clock.h"

#include <thread>

namespace platform {

Clock& Clock::System() {
  static SystemClock clock;
  return clock;
}

void SystemClock::SleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Clock::SteadyTime FakeClock::Now() { return SteadyTime{} + std::chrono::milliseconds(elapsedMs_.load()); }

Clock::WallTime FakeClock::WallNow() { return wallStart_ + std::chrono::milliseconds(elapsedMs_.load()); }

void FakeClock::SleepFor(std::chrono::milliseconds duration) {
  Advance(duration);
  // Lets other threads run, since a loop of fake sleeps never blocks.
  std::this_thread::yield();
}

void FakeClock::Advance(std::chrono::milliseconds duration) { elapsedMs_ += duration.count(); }

}  // namespace platform
