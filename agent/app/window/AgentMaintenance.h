// The main window's maintenance thread: once a day it checks for an update
// and cleans the thumbnail cache; once an update was found it reminds the
// user every hour and cleans the cache once a day. The cache is cleaned
// whether or not the installation names an update address. Stopped and
// joined by the window before it goes.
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
    std::function<bool()> checkForUpdate;  // true: an update was found
    std::function<void()> updateFound;     // the hourly reminder (from the thread)
  };
  AgentMaintenance(std::filesystem::path cacheFolder, Hooks hooks,
                   std::chrono::milliseconds day = std::chrono::hours(24),
                   std::chrono::milliseconds hour = std::chrono::hours(1));
  ~AgentMaintenance();
  AgentMaintenance(const AgentMaintenance&) = delete;
  AgentMaintenance& operator=(const AgentMaintenance&) = delete;

  // Wakes the thread and joins it.
  void Stop();

 private:
  void Work();

  std::filesystem::path cacheFolder_;
  Hooks hooks_;
  std::chrono::milliseconds day_, hour_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};
