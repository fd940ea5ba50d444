/*
 * Ages out cached thumbnails and runs the timed rounds on a thread of its own. Work sleeps on the
 * condition variable, then calls the hooks with the mutex released, because the stopping callback
 * handed to the check locks it again. Stop sets the flag both places read.
 */
#include "agent/app/window/AgentMaintenance.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <system_error>
#include <utility>

#include "agent/app/updater/UpdateReminder.h"

namespace {

using Clock = std::chrono::system_clock;

Clock::time_point TimeOf(const statx_timestamp& t) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                        std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

int CleanImageCache(const std::filesystem::path& folder, Clock::time_point now) {
  std::error_code error;
  int deleted = 0;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (path.extension() != ".jpg") continue;
    struct statx st {};
    // Links are not followed, so a link named "x.jpg" fails the regular-file test and stays.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_ATIME | STATX_BTIME | STATX_CTIME | STATX_TYPE,
              &st) != 0 ||
        !S_ISREG(st.stx_mode))
      continue;
    const auto accessAge = now - TimeOf(st.stx_atime);
    const auto made = (st.stx_mask & STATX_BTIME) ? TimeOf(st.stx_btime) : TimeOf(st.stx_ctime);
    // Either age is enough: a file read an hour ago but made 73 hours ago goes.
    if (accessAge > std::chrono::hours(12) || now - made > std::chrono::hours(72)) {
      std::error_code ignored;
      if (std::filesystem::remove(path, ignored)) ++deleted;
    }
  }
  return deleted;
}

std::filesystem::path CacheFolderOf(const std::string& rootPath) {
  std::string folder = rootPath;
  // The search resumes behind the five letters just written: "/RootDir/RootDir" matches at 1, then
  // at 7.
  for (size_t at = folder.find("RootDir"); at != std::string::npos; at = folder.find("RootDir", at + 5))
    folder.replace(at, 7, "cache");
  return folder;
}

AgentMaintenance::AgentMaintenance(std::filesystem::path cacheFolder, Hooks hooks)
    : cacheFolder_(std::move(cacheFolder)), hooks_(std::move(hooks)) {
  thread_ = std::thread([this] { Work(); });
}

AgentMaintenance::~AgentMaintenance() { Stop(); }

void AgentMaintenance::Stop() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the worker's test
    // and its sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // The destructor's second call finds nothing to join. A hook must not call Stop: the thread
  // would join itself.
  if (thread_.joinable()) thread_.join();
}

bool AgentMaintenance::Stopping() {
  std::lock_guard lock(mutex_);
  return stop_;
}

void AgentMaintenance::Work() {
  agentupdate::UpdateReminder reminder;
  const std::function<bool()> stopping = [this] { return Stopping(); };
  for (;;) {
    const auto interval = reminder.interval();
    const auto wait = hooks_.waitFor ? hooks_.waitFor(interval) : interval;
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, wait, [this] { return stop_; })) return;
    }
    const auto round =
        reminder.OnWaitTimedOut([&] { return hooks_.checkForUpdate && hooks_.checkForUpdate(stopping); });
    // A stop during a slow check skips this round's reminder and clean-up.
    if (Stopping()) return;
    if (round.remind && hooks_.remind) hooks_.remind();
    if (round.cleanCache) {
      if (hooks_.cleanCache)
        hooks_.cleanCache();
      else
        CleanImageCache(cacheFolder_, Clock::now());
    }
  }
}
