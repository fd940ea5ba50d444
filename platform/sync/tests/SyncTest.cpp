/*
 * Exercises events, the worker thread and the fake clock, with real threads where waking matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sync/Clock.h"
#include "platform/sync/Event.h"
#include "platform/sync/WorkerThread.h"

using namespace std::chrono_literals;

namespace {

TEST(Event, AutoResetReleasesOneWaitThenClears) {
  platform::Event e;
  e.Set();
  EXPECT_TRUE(e.WaitFor(0ms));
  EXPECT_FALSE(e.WaitFor(10ms));
}

TEST(Event, ManualResetStaysSetForEveryWaiter) {
  platform::Event e(platform::Event::Reset::Manual);
  std::atomic<int> woke{0};
  std::thread a([&] { if (e.WaitFor(5s)) ++woke; });
  std::thread b([&] { if (e.WaitFor(5s)) ++woke; });
  // The threads may begin to wait before or after this; the flag stays up, so both see it.
  e.Set();
  a.join();
  b.join();
  EXPECT_EQ(woke, 2);
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.WaitFor(0ms));
}

TEST(WorkerThread, StopWakesAWaitingBodyAndJoins) {
  platform::WorkerThread t;
  std::atomic<bool> sawStop{false};
  ASSERT_TRUE(t.Start([&](platform::WorkerThread& self) { sawStop = self.WaitForStop(60s); }));
  // Refused even if the first body had ended, as its thread is not joined yet.
  EXPECT_FALSE(t.Start([](platform::WorkerThread&) {}));
  t.Stop();
  EXPECT_TRUE(sawStop);
  EXPECT_FALSE(t.Running());
}

TEST(FakeClock, SleepingAdvancesTimeAtOnce) {
  platform::FakeClock clock;
  auto start = clock.Now();
  // Thirty seconds pass on the fake clock without a real wait.
  clock.SleepFor(30s);
  EXPECT_EQ(clock.Now() - start, 30s);
  EXPECT_EQ(clock.Elapsed(), 30s);
}

}  // namespace
