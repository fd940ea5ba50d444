/*
 * Wakes a node on a thread of its own: one notify request, then up to kAttempts probes with a
 * pause after each that fails. Run is static and works on copies and the shared state. Stop sets
 * the flag, wakes the pause and joins the thread.
 */
#include "shell/ui/dialogs/NotifierWorker.h"

#include <mutex>
#include <thread>

#include "shell/storage/service-api/CorvaneApi.h"
#include "shell/storage/services/CrvFileTransferService.h"

CNotifierWorker::Steps CNotifierWorker::DefaultSteps() {
  Steps steps;
  steps.notify = [](const CNodeItem& node) {
    CCorvaneApi api;
    return api.NotifyCorvane(node.userName, node.nodeName, node.password);
  };
  steps.probe = [](const CNodeItem& node, const std::atomic<bool>& abort) {
    CCrvFileTransferService service;
    // Watches the stop flag while the probe waits on the network.
    std::atomic<bool> finished{false};
    // The probe blocks the worker's thread, so a second thread looks at the flag every 50 ms and
    // aborts the service from outside.
    std::thread watcher([&] {
      while (!finished.load()) {
        if (abort.load()) {
          service.CCrvFtWebDav::Abort();
          service.CCrvFtDiskApi::Abort();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    int result = service._CHECK_ONLINE(node);
    // Ends the watcher when no stop was asked for; without it the join would not return.
    finished = true;
    watcher.join();
    return result;
  };
  return steps;
}

CNotifierWorker::CNotifierWorker(const CNodeItem& node, Steps steps, std::function<void(int)> attempt,
                                 std::function<void(Outcome)> done)
    : node_(node), steps_(std::move(steps)), attempt_(std::move(attempt)), done_(std::move(done)) {}

CNotifierWorker::~CNotifierWorker() { Stop(); }

bool CNotifierWorker::Start() {
  // A thread not joined yet counts as started, even when Run has returned.
  if (thread_.joinable()) return true;
  shared_->stop = false;
  shared_->wake.Reset();
  try {
    thread_ = std::thread(&CNotifierWorker::Run, shared_, node_, steps_, attempt_, done_);
  } catch (...) {
    return false;
  }
  return true;
}

void CNotifierWorker::Stop() {
  shared_->stop = true;
  shared_->wake.Set();
  // Must not be reached from attempt or done, which run on the very thread joined here.
  if (thread_.joinable()) thread_.join();
}

void CNotifierWorker::Run(std::shared_ptr<Shared> shared, CNodeItem node, Steps steps,
                          std::function<void(int)> attempt, std::function<void(Outcome)> done) {
  // 1. The wake-up request.
  if (steps.notify(node) != 200) {
    // Once a stop is seen, no outcome is reported.
    if (!shared->stop) done(kFailure);
    return;
  }
  // 2. Probes until the node answers.
  for (int n = 1; n <= kAttempts; ++n) {
    if (shared->stop) return;
    attempt(n);
    if (steps.probe(node, shared->stop) == 200) {
      if (!shared->stop) done(kSuccess);
      return;
    }
    // Stop cuts this pause short. It also follows the last probe, so kFailure comes one interval
    // after it.
    shared->wake.WaitFor(steps.interval);
    if (shared->stop) return;
  }
  // 3.
  done(kFailure);
}
