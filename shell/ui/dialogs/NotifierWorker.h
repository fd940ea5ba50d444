// The work of the wake-up notifier, without a window: send the push wake-up
// for the node, then probe it up to 30 times about 2 s apart until it
// answers. Stop (from any thread) cuts the wait short and aborts the probe
// that runs; the worker's state is shared with its thread, so the thread
// may finish after the dialog is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/sync/Event.h"
#include "shell/storage/nodes/NodeItem.h"

class CNotifierWorker {
 public:
  enum Outcome { kSuccess, kFailure, kStopped };
  static constexpr int kAttempts = 30;

  struct Steps {
    // The push wake-up; 200 when it was sent.
    std::function<int(const CNodeItem&)> notify;
    // One probe; `abort` is set from Stop while it runs.
    std::function<int(const CNodeItem&, const std::atomic<bool>& abort)> probe;
    std::chrono::milliseconds interval{2000};
  };
  // The real steps: CCorvaneApi::NotifyCorvane and _CHECK_ONLINE.
  static Steps DefaultSteps();

  // `attempt` gets each attempt's number (1..30), `done` the outcome (not
  // for kStopped); both are called on the worker's thread.
  CNotifierWorker(const CNodeItem& node, Steps steps, std::function<void(int)> attempt,
                  std::function<void(Outcome)> done);
  ~CNotifierWorker();  // Stop
  bool Start();
  void Stop();

 private:
  struct Shared {
    std::atomic<bool> stop{false};
    platform::Event wake{platform::Event::Reset::Auto};
  };
  static void Run(std::shared_ptr<Shared> shared, CNodeItem node, Steps steps, std::function<void(int)> attempt,
                  std::function<void(Outcome)> done);

  CNodeItem node_;
  Steps steps_;
  std::function<void(int)> attempt_;
  std::function<void(Outcome)> done_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};
