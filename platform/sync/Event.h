// Auto- and manual-reset events on a condition variable, for threads that wait
// for a signal with a time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class Event {
 public:
  enum class Reset { Auto, Manual };
  explicit Event(Reset reset = Reset::Auto, bool signalled = false)
      : manual_(reset == Reset::Manual), signalled_(signalled) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was signalled within the time-out. An auto-reset
  // event is cleared by the wait that sees it.
  bool WaitFor(std::chrono::milliseconds timeout);
  void Wait();

 private:
  const bool manual_;
  bool signalled_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace platform
