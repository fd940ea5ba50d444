/*
 * Keeps a flag under a mutex and wakes waiters through a condition variable; Set leaves the flag
 * up until a Reset or, for auto-reset events, a successful wait.
 */
#include "platform/sync/Event.h"

namespace platform {

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  // One waiter is enough for auto-reset, as it clears the flag.
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

bool Event::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
  if (!manual_) signalled_ = false;
  return true;
}

void Event::Wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
  if (!manual_) signalled_ = false;
}

}  // namespace platform
