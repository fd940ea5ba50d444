/*
 * Runs the polling thread and owns the monitors it polls. Each pass walks the list, polls one
 * monitor at a time with the lock released, passes the result to the callback and finally deletes
 * the finished monitors. The list and the pointer to the active monitor are shared under the lock;
 * that pointer keeps other threads from deleting the monitor in use. Start and Stop bracket the
 * thread, and a stopped manager can be started again.
 */
#include "shell/storage/engine/CrvFileMonitorManager.h"

#include <algorithm>

#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

namespace {
constexpr std::chrono::milliseconds kStopWait{5000};
}

CCrvFileMonitorManager::CCrvFileMonitorManager() = default;

CCrvFileMonitorManager::~CCrvFileMonitorManager() {
  Stop();
  RemoveAllMonitors();
}

bool CCrvFileMonitorManager::Start() {
  if (thread_.joinable()) return false;
  terminate_ = 0;
  // The event is manual-reset and still set from an earlier run; left so, the next Stop would not
  // notice a slow thread.
  ended_.Reset();
  thread_ = std::thread(&CCrvFileMonitorManager::ThreadProc, this);
  return true;
}

void CCrvFileMonitorManager::Stop() {
  if (!thread_.joinable()) return;
  // A thread cannot join itself, so the call is refused before anything is changed.
  if (thread_.get_id() == std::this_thread::get_id()) {
    LogText(SL_ERROR, "CCrvFileMonitorManager::Stop(): called on the monitor thread!");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (activeMonitor_) activeMonitor_->SetEnabled();
    dropAll_ = 1;
    terminate_ = 1;
  }
  wake_.Set();
  // The time limit only decides whether to warn; the join below waits as long as it takes.
  if (!ended_.WaitFor(kStopWait))
    LogText(SL_WARNING,
            "CCrvFileMonitorManager::Stop(): the monitor thread is still in a callback; waiting for it");
  thread_.join();
  // No monitor is active after the join, so this pass deletes those the thread left and those
  // added meanwhile.
  RemoveAllMonitors();
}

void CCrvFileMonitorManager::AddMonitor(CCrvFileMonitor* monitor) {
  if (!monitor) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    monitors_.emplace_back(monitor);
  }
  wake_.Set();
}

void CCrvFileMonitorManager::RemoveAllMonitors() {
  std::lock_guard<std::mutex> lock(mutex_);
  RemoveAllLocked();
}

void CCrvFileMonitorManager::PurgeFinishedMonitors() {
  std::lock_guard<std::mutex> lock(mutex_);
  PurgeFinishedLocked();
}

size_t CCrvFileMonitorManager::GetMonitorCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitors_.size();
}

// The monitor being polled stays: the monitor thread still uses it. It is
// marked finished instead, so the end of the pass deletes it.
void CCrvFileMonitorManager::RemoveAllLocked() {
  // Runs backwards, so erasing an entry does not shift the ones still to be visited.
  for (size_t i = monitors_.size(); i-- > 0;) {
    if (monitors_[i].get() == activeMonitor_)
      activeMonitor_->MarkFinished();
    else
      monitors_.erase(monitors_.begin() + i);
  }
}

std::vector<std::string> CCrvFileMonitorManager::UnfinishedLocalPaths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& monitor : monitors_)
    if (monitor->GetMonitorStatus() != MONITOR_STATUS_FINISHED) out.push_back(monitor->GetLocalPath());
  return out;
}

void CCrvFileMonitorManager::PurgeFinishedLocked() {
  for (size_t i = monitors_.size(); i-- > 0;)
    if (monitors_[i].get() != activeMonitor_ && monitors_[i]->GetMonitorStatus() == MONITOR_STATUS_FINISHED)
      monitors_.erase(monitors_.begin() + i);
}

void CCrvFileMonitorManager::ThreadProc(CCrvFileMonitorManager* manager) {
  if (manager) manager->CrvMonitorManagerEngine();
}

void CCrvFileMonitorManager::CrvMonitorManagerEngine() {
  wake_.WaitFor(std::chrono::milliseconds(pollInterval_.load()));
  while (!terminate_) {
    RunPass();
    // Without this check a Stop during the pass could cost one more wait.
    if (terminate_) break;
    wake_.WaitFor(std::chrono::milliseconds(pollInterval_.load()));
  }
  LogText(SL_INFO, "CCrvFileMonitorManager::CrvMonitorManagerEngine(): File Monitor Manager will terminate!");
  ended_.Set();
}

void CCrvFileMonitorManager::RunPass() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (monitors_.empty()) return;
  lock.unlock();
  dropAll_ = 0;
  lock.lock();
  // The size is read again each round, so a monitor added during a poll is reached in the same
  // pass.
  for (size_t i = 0; i < monitors_.size(); ++i) {
    CCrvFileMonitor* monitor = monitors_[i].get();
    activeMonitor_ = monitor;
    // Released because a callback may call back into the manager, and the mutex is not recursive.
    // The raw pointer survives growth of the list, which moves only the owning pointers.
    lock.unlock();
    LogText(SL_INFO,
            FormatText("CCrvFileMonitorManager::CrvMonitorManagerEngine(): Active monitor pointer = %p",
                       static_cast<void*>(monitor)));
    Poll(monitor);
    lock.lock();
    // Cleared before the removal below, which would otherwise only mark this monitor instead of
    // deleting it.
    activeMonitor_ = nullptr;
    if (dropAll_) RemoveAllLocked();
    if (terminate_) break;
  }
  PurgeFinishedLocked();
}

void CCrvFileMonitorManager::Poll(CCrvFileMonitor* monitor) {
  // This is what makes a final status reported once: 1000 or 10000 is skipped on later passes
  // until the monitor is marked.
  if (monitor->GetMonitorStatus() >= MONITOR_STATUS_CLOSED_UNCHANGED) return;
  int result = monitor->PollStatus();
  IMonitorManagerFileStatusCallback* callback = callback_.load();
  switch (result) {
    case MONITOR_STATUS_UNKNOWN:
      if (callback) callback->OnFileStatusUnknown(monitor);
      break;
    case MONITOR_STATUS_OPEN_UNCHANGED:
      if (callback) callback->OnFileOpenUnchanged(monitor);
      break;
    case MONITOR_STATUS_OPEN_MODIFIED:
      if (callback) callback->OnFileOpenModified(monitor);
      break;
    case MONITOR_STATUS_CLOSED_UNCHANGED:
      if (callback)
        callback->OnFileClosedUnchanged(monitor);
      else
        monitor->MarkFinished();
      break;
    case MONITOR_STATUS_CLOSED_MODIFIED:
      if (callback)
        callback->OnFileClosedModified(monitor);
      else
        monitor->MarkFinished();
      break;
    default:
      // Reached with 100000 when the monitor was marked during the poll; nothing is reported then.
      break;
  }
}
