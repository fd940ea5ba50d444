#include "shell/storage/log/SessionLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

// The process-wide log state. The mutex keeps each entry whole and makes sure
// the stream is never closed while another thread writes to it.
struct SessionLogState {
  std::mutex mutex;
  FILE* file = nullptr;
  int opened = 0;
  std::atomic<int> minLevel{0};
};

SessionLogState& State() {
  static SessionLogState state;
  return state;
}

const char* Prefix(int level) {
  switch (level) {
    case SL_DEBUG: return "DEBUG: ";
    case SL_INFO: return "INFO: ";
    case SL_WARNING: return "WARNING: ";
    case SL_ERROR: return "ERROR: ";
    case SL_FATAL: return "FATAL: ";
    default: return "";
  }
}

}  // namespace

void OpenSessionLog(const std::filesystem::path& path) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (s.file) return;
  // Open without truncating first, so a second shell that cannot take the
  // lock leaves the running shell's log as it is.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return;
  }
  s.file = fdopen(fd, "w");
  if (!s.file) {
    close(fd);
    return;
  }
  s.minLevel = 0;
  s.opened = 1;
}

void CloseSessionLog() {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.file) return;
  fflush(s.file);
  fclose(s.file);
  s.file = nullptr;
}

void LogString(std::string& text, int level) {
  auto& s = State();
  if (level < s.minLevel) return;
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  text.insert(0, Prefix(level));
  std::lock_guard lock(s.mutex);
  if (s.opened != 1 || !s.file) return;
  // A failed write or flush loses this entry only.
  if (fwrite(text.data(), 1, text.size(), s.file) == text.size()) fflush(s.file);
  clearerr(s.file);
}

void LogString(std::string&& text, int level) { LogString(text, level); }

void LogText(int level, std::string_view text) { LogString(std::string(text), level); }
