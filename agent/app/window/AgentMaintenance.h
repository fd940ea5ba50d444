// The main window's maintenance thread: it waits the update reminder's
// interval (agentupdate::UpdateReminder: a day, an hour once an update was
// found) and, each time the wait runs out, does that round's duty: the
// update check until an update is found, the reminder balloon after that,
// and the thumbnail-cache clean-up (whether or not the installation names an
// update address). Stopped and joined by the window before it goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

// Deletes the cache's "*.jpg" files last read more than 12 hours ago or made
// more than 3 days ago (the change time where the file system keeps no birth
// time). Other files, folders and failures are left alone. The number deleted.
int CleanImageCache(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

// The cache folder of a root folder: every "RootDir" in it becomes "cache".
std::filesystem::path CacheFolderOf(const std::string& rootPath);

class AgentMaintenance {
 public:
  struct Hooks {
    // One round's update check (true: an update was found); `stopping` turns
    // true once the window stops the thread, so a slow check can give up.
    std::function<bool(const std::function<bool()>& stopping)> checkForUpdate;
    // The reminder, called on the maintenance thread: post it to the window.
    std::function<void()> remind;
    // The real time waited for an interval; empty: the interval itself.
    std::function<std::chrono::milliseconds(std::chrono::milliseconds)> waitFor;
    // The clean-up; empty: CleanImageCache on the cache folder.
    std::function<void()> cleanCache;
  };
  AgentMaintenance(std::filesystem::path cacheFolder, Hooks hooks);
  ~AgentMaintenance();
  AgentMaintenance(const AgentMaintenance&) = delete;
  AgentMaintenance& operator=(const AgentMaintenance&) = delete;

  // Wakes the thread and joins it.
  void Stop();

 private:
  void Work();
  bool Stopping();

  std::filesystem::path cacheFolder_;
  Hooks hooks_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};
