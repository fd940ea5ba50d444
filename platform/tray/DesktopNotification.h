// A desktop notification (the balloon of a tray item) through the session
// bus's notification service. Each Show replaces the one this object showed
// before, instead of adding another.
#pragma once

#include <memory>
#include <string>

namespace platform::tray {

class DesktopNotification {
 public:
  explicit DesktopNotification(std::string appName);
  ~DesktopNotification();
  DesktopNotification(const DesktopNotification&) = delete;
  DesktopNotification& operator=(const DesktopNotification&) = delete;

  // Asks the service without waiting; false when there is no session bus.
  bool Show(const std::string& title, const std::string& body);

  struct State;  // also held by answers still under way

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::tray
