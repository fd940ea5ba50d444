// One watched local copy of a remote file opened for editing: the copy's
// times and the process of the program the shell opened it with tell whether
// the editing still goes on and whether the copy changed.
//
// Status: 0 undetermined (the copy cannot be read, or no process), 10 editor
// running and copy unchanged, 100 running and changed, 1000 ended and
// unchanged, 10000 ended and changed (final), 100000 handled by the user
// interface, to be deleted.
//
// A program that hands the file to an editor that is already running ends
// at once and the copy stays open elsewhere. A process that ends within the
// hand-over window with the copy unchanged is taken for such a hand-over: the
// monitor then watches the copy alone. Once a change has settled (the same
// times on two polls in a row) it reports 10000, and marking it finished
// takes a fresh snapshot and watches on, so every later save is offered for
// upload too; such a monitor lives until the application ends.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/sync/Clock.h"
#include "shell/storage/nodes/NodeItem.h"

enum CrvFileMonitorStatus {
  MONITOR_STATUS_UNKNOWN = 0,
  MONITOR_STATUS_OPEN_UNCHANGED = 10,
  MONITOR_STATUS_OPEN_MODIFIED = 100,
  MONITOR_STATUS_CLOSED_UNCHANGED = 1000,
  MONITOR_STATUS_CLOSED_MODIFIED = 10000,
  MONITOR_STATUS_FINISHED = 100000,
};

// A file's status as the monitor compares it. The creation time is the
// birth time where the file system keeps one, else the modification time.
struct CrvFileStatus {
  timespec creationTime{};
  timespec modificationTime{};
  timespec accessTime{};
  uint64_t size = 0;
  uint32_t attributes = 0;  // the mode bits
  std::string fullName;
};

class CCrvFileMonitor {
 public:
  // `process` 0: no process to watch. The monitor reaps the process when it
  // is its child.
  CCrvFileMonitor(const CNodeItem* node, const std::string& localPath, const std::string& remotePath,
                  pid_t process, platform::Clock& clock = platform::Clock::System());
  virtual ~CCrvFileMonitor();
  CCrvFileMonitor(const CCrvFileMonitor&) = delete;
  CCrvFileMonitor& operator=(const CCrvFileMonitor&) = delete;

  virtual void SetEnabled();
  // The user interface has handled a final status.
  virtual void MarkFinished();
  virtual CNodeItem* GetNode();
  virtual std::string GetLocalPath() const;
  virtual std::string GetRemotePath() const;
  virtual int GetMonitorStatus() const;
  // The monitor thread's poll; a final status is returned unchanged.
  virtual int PollStatus();

  // false (logged) when the file's status cannot be read.
  static bool GetFileStatus(const std::string& path, CrvFileStatus& status);

  static constexpr std::chrono::milliseconds kHandOverWindow{10000};
  void SetHandOverWindow(std::chrono::milliseconds window) { handOverWindow_ = window; }
  bool IsHandedOver() const { return handedOver_.load(); }
  pid_t GetProcess() const { return process_; }

 private:
  bool ProcessEnded();
  bool SettledChange(const CrvFileStatus& now);

  std::atomic<int> enabled_{1};
  std::atomic<int> status_{MONITOR_STATUS_UNKNOWN};
  CrvFileStatus snapshot_;
  CNodeItem node_;
  std::string localPath_;
  std::string remotePath_;
  pid_t process_ = 0;
  bool processEnded_ = false;

  platform::Clock& clock_;
  platform::Clock::SteadyTime created_;
  std::chrono::milliseconds handOverWindow_ = kHandOverWindow;
  std::atomic<bool> handedOver_{false};
  // Hand-over: the times of the last poll that saw the copy changed.
  bool sawChange_ = false;
  CrvFileStatus lastChange_;
};
