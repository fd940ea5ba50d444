/*
 * Keeps the last access in whole wall-clock seconds under a mutex and tells whether it is recent
 * enough; the free functions share one process-wide window.
 */
#include "agent/server/net/AccessWindow.h"

#include <chrono>

int64_t AccessWindow::Now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.WallNow().time_since_epoch()).count();
}

void AccessWindow::Touch() {
  int64_t now = Now();
  std::lock_guard lock(lock_);
  lastAccess_ = now;
}

bool AccessWindow::IsOpen() {
  int64_t now = Now();
  std::lock_guard lock(lock_);
  // The limit is inclusive: 900 seconds after the last access is still open, 901 is not.
  if (now - lastAccess_ <= kWindowSeconds) return true;
  lastAccess_ = 0;
  return false;
}

int64_t AccessWindow::LastAccess() const {
  std::lock_guard lock(lock_);
  return lastAccess_;
}

AccessWindow& UpnpAccessWindow() {
  static AccessWindow window;
  return window;
}

void TouchAccessTime() { UpnpAccessWindow().Touch(); }

bool IsWithinAccessWindow() { return UpnpAccessWindow().IsOpen(); }
