// The UPnP access window: while the "UPnP" setting is on, peers of the
// local network are let in only within 900 seconds of the last admitted
// access (a file request from the login page opens the window).
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/sync/Clock.h"

class AccessWindow {
 public:
  static constexpr int64_t kWindowSeconds = 900;
  explicit AccessWindow(platform::Clock& clock = platform::Clock::System()) : clock_(clock) {}

  // Last access = now.
  void Touch();
  // True within the window; otherwise the window is closed (last access 0).
  bool IsOpen();
  int64_t LastAccess() const;

 private:
  int64_t Now() const;

  platform::Clock& clock_;
  mutable std::mutex lock_;
  int64_t lastAccess_ = 0;
};

// The process-wide window, shared by every server run.
AccessWindow& UpnpAccessWindow();
void TouchAccessTime();
bool IsWithinAccessWindow();
