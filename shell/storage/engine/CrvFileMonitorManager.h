// The process-wide file-monitor engine: the list of watched copies and one
// worker thread that polls them (every 2500 ms, and at once when a monitor is
// added) and reports each poll's result through the application's callback.
// A final status (editor ended) is reported once; the monitor then stays,
// unpolled, until the user interface marks it finished, and is deleted at the
// end of the next pass.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync/Event.h"
#include "shell/storage/engine/CrvFileMonitor.h"

// Implemented by the application; called on the monitor thread with the
// monitor, which stays valid until the user interface marks it finished.
class IMonitorManagerFileStatusCallback {
 public:
  virtual ~IMonitorManagerFileStatusCallback() = default;
  virtual void OnFileStatusUnknown(CCrvFileMonitor* monitor) = 0;
  virtual void OnFileOpenUnchanged(CCrvFileMonitor* monitor) = 0;
  virtual void OnFileOpenModified(CCrvFileMonitor* monitor) = 0;
  virtual void OnFileClosedUnchanged(CCrvFileMonitor* monitor) = 0;
  virtual void OnFileClosedModified(CCrvFileMonitor* monitor) = 0;
};

class CCrvFileMonitorManager {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{2500};

  CCrvFileMonitorManager();
  // Stops the thread, then deletes every monitor.
  ~CCrvFileMonitorManager();
  CCrvFileMonitorManager(const CCrvFileMonitorManager&) = delete;
  CCrvFileMonitorManager& operator=(const CCrvFileMonitorManager&) = delete;

  // Before Start. Without a callback a final status marks the monitor
  // finished at once.
  void SetCallback(IMonitorManagerFileStatusCallback* callback) { callback_ = callback; }
  void SetPollInterval(std::chrono::milliseconds interval) { pollInterval_ = interval.count(); }
  // Starts the worker thread; false when it already runs.
  bool Start();
  // Ends the thread after the monitor being polled (its callback included),
  // deleting every monitor, and joins it. Never from the monitor thread.
  void Stop();

  // Takes ownership; from any thread.
  void AddMonitor(CCrvFileMonitor* monitor);
  void RemoveAllMonitors();
  void PurgeFinishedMonitors();
  size_t GetMonitorCount() const;
  // The local copies of the monitors not finished yet (an edit whose end
  // was not handled).
  std::vector<std::string> UnfinishedLocalPaths() const;

  static void ThreadProc(CCrvFileMonitorManager* manager);
  void CrvMonitorManagerEngine();

 private:
  void RunPass();
  void Poll(CCrvFileMonitor* monitor);
  void RemoveAllLocked();
  void PurgeFinishedLocked();

  std::atomic<IMonitorManagerFileStatusCallback*> callback_{nullptr};
  CCrvFileMonitor* activeMonitor_ = nullptr;
  std::atomic<int> terminate_{0};
  std::atomic<int> dropAll_{0};
  std::thread thread_;
  platform::Event wake_{platform::Event::Reset::Auto};
  platform::Event ended_{platform::Event::Reset::Manual};
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<CCrvFileMonitor>> monitors_;
  std::atomic<std::chrono::milliseconds::rep> pollInterval_{kPollInterval.count()};
};
