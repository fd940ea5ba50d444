// A program's tray item as a StatusNotifierItem: an icon with a title and a
// menu, published on the session bus for the panel that shows such items
// (its StatusNotifierWatcher). The menu's commands run on the toolkit's
// (GTK's) main loop, which is the program's user-interface thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::tray {

struct TrayMenuItem {
  std::string label;  // empty: a separator
  std::function<void()> activate;
};

// True when a StatusNotifierWatcher owns its name on the session bus: a
// panel shows StatusNotifierItems.
bool StatusNotifierHostAvailable();

class StatusNotifierItem {
 public:
  // `iconFolder` holds "<iconName>.png". The menu item at `secondaryItem`
  // (-1: none) also runs on the panel's secondary activation (a middle click).
  // None when the item could not be made.
  static std::unique_ptr<StatusNotifierItem> Create(const std::string& id,
                                                    const std::filesystem::path& iconFolder,
                                                    const std::string& iconName, const std::string& title,
                                                    std::vector<TrayMenuItem> menu, int secondaryItem = -1);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  struct State;
  explicit StatusNotifierItem(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::tray
