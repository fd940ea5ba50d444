/*
 * Decides by polling whether a local copy is still being edited and whether it was changed. The
 * constructor takes a snapshot of the copy's times; each poll compares fresh times with it, asks
 * whether the process has ended and folds both into one status. Polls stop looking at 1000 or
 * above, until MarkFinished either retires the monitor or, for a handed-over copy, renews the
 * snapshot and lets them resume. The status is atomic because a mark may arrive during a poll.
 */
#include "shell/storage/engine/CrvFileMonitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

namespace {

timespec FromStatx(const statx_timestamp& t) {
  timespec out{};
  out.tv_sec = static_cast<time_t>(t.tv_sec);
  out.tv_nsec = static_cast<long>(t.tv_nsec);
  return out;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Size, access time and mode bits take no part, so merely reading the copy does not count as a
// change.
bool SameTimes(const CrvFileStatus& a, const CrvFileStatus& b) {
  return SameTime(a.creationTime, b.creationTime) && SameTime(a.modificationTime, b.modificationTime);
}

}  // namespace

// Process ids below 1 become 0, because waitpid and kill would take them for a process group or
// any child.
CCrvFileMonitor::CCrvFileMonitor(const CNodeItem* node, const std::string& localPath,
                                 const std::string& remotePath, pid_t process, platform::Clock& clock)
    : localPath_(localPath), remotePath_(remotePath), process_(process > 0 ? process : 0), clock_(clock) {
  if (node) node_ = *node;
  created_ = clock_.Now();
  bool read = GetFileStatus(localPath_, snapshot_);
  status_ = read && process_ != 0 ? MONITOR_STATUS_OPEN_UNCHANGED : MONITOR_STATUS_UNKNOWN;
}

CCrvFileMonitor::~CCrvFileMonitor() {
  if (process_ == 0 || processEnded_) return;
  // A child still running is reaped when it ends; the editor is never stopped.
  if (waitpid(process_, nullptr, WNOHANG) == 0) {
    pid_t pid = process_;
    // The thread gets the id by value, since the monitor is gone by the time the blocking wait
    // returns.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
}

void CCrvFileMonitor::SetEnabled() { enabled_ = 1; }

void CCrvFileMonitor::MarkFinished() {
  int status = status_.load();
  bool final = status >= MONITOR_STATUS_CLOSED_UNCHANGED && status != MONITOR_STATUS_FINISHED;
  if (!handedOver_ || !final) {
    status_ = MONITOR_STATUS_FINISHED;
    return;
  }
  // A final status is no longer polled, so the snapshot is ours to renew.
  CrvFileStatus fresh;
  bool read = GetFileStatus(localPath_, fresh);
  if (read) snapshot_ = fresh;
  sawChange_ = false;
  LogText(SL_INFO, FormatText("CCrvFileMonitor::MarkFinished(): still watching the handed-over copy: \"%s\"",
                              localPath_.c_str()));
  // Stored last: from here on a poll may use the snapshot again, so it has to be complete.
  status_ = read ? MONITOR_STATUS_OPEN_UNCHANGED : MONITOR_STATUS_UNKNOWN;
}

CNodeItem* CCrvFileMonitor::GetNode() { return &node_; }
std::string CCrvFileMonitor::GetLocalPath() const { return localPath_; }
std::string CCrvFileMonitor::GetRemotePath() const { return remotePath_; }
int CCrvFileMonitor::GetMonitorStatus() const { return status_.load(); }

bool CCrvFileMonitor::GetFileStatus(const std::string& path, CrvFileStatus& status) {
  struct statx sx {};
  if (path.empty() ||
      statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    LogText(SL_ERROR,
            FormatText("CCrvFileMonitor::GetFileStatus(): CFile::GetStatus() failed with arg: \"%s\"",
                       path.c_str()));
    return false;
  }
  status.modificationTime = FromStatx(sx.stx_mtime);
  status.accessTime = FromStatx(sx.stx_atime);
  // Not every file system reports a birth time; the mask bit says whether the field was filled.
  status.creationTime = (sx.stx_mask & STATX_BTIME) ? FromStatx(sx.stx_btime) : status.modificationTime;
  status.size = sx.stx_size;
  status.attributes = sx.stx_mode;
  status.fullName = path;
  return true;
}

bool CCrvFileMonitor::ProcessEnded() {
  // The answer is kept, because a reaped process id can be given to an unrelated process.
  if (processEnded_) return true;
  pid_t r = waitpid(process_, nullptr, WNOHANG);
  if (r == process_) {
    processEnded_ = true;
  } else if (r < 0 && errno == ECHILD) {
    // Not our child: it has ended when it no longer exists.
    processEnded_ = kill(process_, 0) != 0 && errno == ESRCH;
  }
  return processEnded_;
}

// With changed times 105, 107, 107 on three polls, the first two return false and the third true.
bool CCrvFileMonitor::SettledChange(const CrvFileStatus& now) {
  if (sawChange_ && SameTimes(now, lastChange_)) return true;
  sawChange_ = true;
  lastChange_ = now;
  return false;
}

int CCrvFileMonitor::PollStatus() {
  int old = status_.load();
  if (old >= MONITOR_STATUS_CLOSED_UNCHANGED) return old;

  int next = MONITOR_STATUS_UNKNOWN;
  CrvFileStatus now;
  if (GetFileStatus(localPath_, now)) {
    bool changed = !SameTimes(now, snapshot_);
    // Tested before the process, which has already ended for a handed-over copy and says nothing
    // more about the editing.
    if (handedOver_) {
      if (!changed) sawChange_ = false;
      next = !changed             ? MONITOR_STATUS_OPEN_UNCHANGED
             : SettledChange(now) ? MONITOR_STATUS_CLOSED_MODIFIED
                                  : MONITOR_STATUS_OPEN_MODIFIED;
    } else if (process_ == 0) {
      next = MONITOR_STATUS_UNKNOWN;
    } else if (!ProcessEnded()) {
      // Measured when a poll notices the end: with the default window, an unchanged copy gives 10
      // and a hand-over at 3 s, but 1000 at 12 s.
      next = changed ? MONITOR_STATUS_OPEN_MODIFIED : MONITOR_STATUS_OPEN_UNCHANGED;
    } else if (!changed && clock_.Now() - created_ < handOverWindow_) {
      handedOver_ = true;
      LogText(SL_INFO,
              FormatText("CCrvFileMonitor::PollStatus(): the program ended at once, the copy is watched "
                         "on its own: \"%s\"",
                         localPath_.c_str()));
      next = MONITOR_STATUS_OPEN_UNCHANGED;
    } else {
      next = changed ? MONITOR_STATUS_CLOSED_MODIFIED : MONITOR_STATUS_CLOSED_UNCHANGED;
    }
  }
  // The user interface may have marked the monitor meanwhile; its mark stays.
  if (status_.compare_exchange_strong(old, next)) return next;
  // The failed exchange has loaded the current status into old, so the caller sees the mark.
  return old;
}
