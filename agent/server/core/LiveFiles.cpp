/*
 * Keeps a process-wide set of canonical paths that other code asks about before it changes files.
 * Marking, unmarking and asking all bring the path to the same form first, so different spellings
 * of one file meet. That step may touch the disk and is done before the mutex is taken.
 */
#include "agent/server/core/LiveFiles.h"

#include <filesystem>
#include <mutex>
#include <set>

namespace {

struct LiveSet {
  std::mutex mutex;
  // A path marked twice needs two unmarkings, so one user ending does not expose the other's file.
  std::multiset<std::string> paths;
};

LiveSet& Live() {
  static auto* live = new LiveSet;  // used by threads that may log at exit
  return *live;
}

std::string Canonical(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  // When the file system cannot resolve the path, cleaning up its text still gives a usable key.
  return error ? std::filesystem::path(path).lexically_normal().string() : canonical.string();
}

}  // namespace

void MarkLiveFile(const std::string& path) {
  if (path.empty()) return;
  LiveSet& live = Live();
  std::string canonical = Canonical(path);
  std::lock_guard lock(live.mutex);
  live.paths.insert(std::move(canonical));
}

void UnmarkLiveFile(const std::string& path) {
  if (path.empty()) return;
  LiveSet& live = Live();
  std::string canonical = Canonical(path);
  std::lock_guard lock(live.mutex);
  auto it = live.paths.find(canonical);
  // Erasing by iterator drops one entry; erasing by value would drop every equal one.
  if (it != live.paths.end()) live.paths.erase(it);
}

bool TouchesLiveFile(const std::string& localPath) {
  if (localPath.empty()) return false;
  std::string path = Canonical(localPath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  LiveSet& live = Live();
  std::lock_guard lock(live.mutex);
  for (const std::string& file : live.paths) {
    if (path == file) return true;
    for (const char* suffix : {"-journal", "-wal", "-shm"})
      if (path == file + suffix) return true;
    // The "/" after the prefix matters: "/a/b" holds "/a/b/x.log" but not "/a/bc/x.log".
    if (file.size() > path.size() && file.compare(0, path.size(), path) == 0 &&
        (file[path.size()] == '/' || path == "/"))
      return true;
  }
  return false;
}
