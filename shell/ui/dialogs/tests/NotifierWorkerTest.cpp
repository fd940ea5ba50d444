/*
 * Drives CNotifierWorker with made-up steps, so no node or push service is needed. The worker's
 * callbacks write into a Recorder under its mutex, and the test thread sleeps on the condition
 * variable until an outcome comes in. In these tests the Recorder is declared before the worker,
 * so the worker is destroyed, and with that stopped, first.
 */
#include "shell/ui/dialogs/NotifierWorker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> attempts;
  std::vector<CNotifierWorker::Outcome> outcomes;
  // The predicate looks at the stored outcomes, so one that came before the wait began counts too,
  // and a spurious wake-up does not end the wait. False means the limit passed without an outcome.
  bool WaitOutcome(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return !outcomes.empty(); });
  }
};

// Both callbacks hold `r` by reference, so the recorder has to outlive their use.
CNotifierWorker Make(Recorder& r, CNotifierWorker::Steps steps) {
  return CNotifierWorker(
      CNodeItem(), std::move(steps),
      [&r](int n) {
        std::lock_guard lock(r.mutex);
        r.attempts.push_back(n);
      },
      [&r](CNotifierWorker::Outcome o) {
        std::lock_guard lock(r.mutex);
        r.outcomes.push_back(o);
        r.cv.notify_all();
      });
}

TEST(NotifierWorker, TheNodeThatAnswersOnTheThirdProbe) {
  Recorder r;
  // The probes answer 504, 504, 200, so the attempts must read 1, 2, 3 and no fourth may follow.
  int probes = 0;
  CNotifierWorker::Steps steps{[](const CNodeItem&) { return 200; },
                               [&](const CNodeItem&, const std::atomic<bool>&) { return ++probes == 3 ? 200 : 504; },
                               std::chrono::milliseconds(10)};
  auto worker = Make(r, steps);
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(r.WaitOutcome(std::chrono::seconds(10)));
  worker.Stop();
  EXPECT_EQ(r.attempts, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(r.outcomes, std::vector<CNotifierWorker::Outcome>{CNotifierWorker::kSuccess});
}

TEST(NotifierWorker, AFailedWakeUpOrThirtySilentProbesFail) {
  {
    Recorder r;
    // The probe would succeed at once here, so the failure can come only from the 500 of the
    // wake-up, and the empty attempt list shows that no probe was begun.
    auto worker = Make(r, {[](const CNodeItem&) { return 500; },
                           [](const CNodeItem&, const std::atomic<bool>&) { return 200; }, std::chrono::milliseconds(1)});
    worker.Start();
    ASSERT_TRUE(r.WaitOutcome(std::chrono::seconds(10)));
    EXPECT_EQ(r.outcomes[0], CNotifierWorker::kFailure);
    EXPECT_TRUE(r.attempts.empty());
  }
  {
    Recorder r;
    // The 1 ms interval lets all 30 silent probes run well inside the 10 s limit.
    auto worker = Make(r, {[](const CNodeItem&) { return 200; },
                           [](const CNodeItem&, const std::atomic<bool>&) { return 504; }, std::chrono::milliseconds(1)});
    worker.Start();
    ASSERT_TRUE(r.WaitOutcome(std::chrono::seconds(10)));
    EXPECT_EQ(r.outcomes[0], CNotifierWorker::kFailure);
    EXPECT_EQ(r.attempts.size(), 30u);
  }
}

TEST(NotifierWorker, StopCutsTheWaitAndTheProbeShort) {
  Recorder r;
  std::atomic<bool> probing{false};
  auto worker = Make(r, {[](const CNodeItem&) { return 200; },
                         [&](const CNodeItem&, const std::atomic<bool>& abort) {
                           // Tells the test that a probe is under way, so that Stop is called
                           // during it and not before it. The probe then returns only once `abort`
                           // is set.
                           probing = true;
                           while (!abort.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                           return 0;
                         },
                         std::chrono::seconds(60)});
  worker.Start();
  while (!probing.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = std::chrono::steady_clock::now();
  worker.Stop();
  // The 2 s bound lies far below the 60 s interval, so a Stop that sat out an interval would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(r.outcomes.empty()) << "a stopped wake-up reports nothing";
}

}  // namespace
