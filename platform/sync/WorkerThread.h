// A thread that ends by flag and join. The body polls `StopRequested()` or
// waits on `WaitForStop`, which returns early when a stop is asked for.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/sync/Event.h"

namespace platform {

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread() { Stop(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the body; false when a thread is already running.
  bool Start(std::function<void(WorkerThread&)> body);
  void RequestStop();
  bool StopRequested() const { return stop_.load(); }
  // Sleeps up to `timeout`; true when a stop was requested meanwhile.
  bool WaitForStop(std::chrono::milliseconds timeout);
  // Requests a stop and joins. Never call from the thread itself.
  void Stop();
  void Join();
  bool Running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  Event stopEvent_{Event::Reset::Manual};
};

}  // namespace platform
