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
  std::filesystem::path path;
  uintmax_t written = 0;
  uintmax_t maxBytes = 4u << 20;
  int keep = 3;
};

SessionLogState& State() {
  static SessionLogState state;
  return state;
}

const char* Prefix(int level) {
  switch (level) {
    case SL_DEBUG:
      return "DEBUG: ";
    case SL_INFO:
      return "INFO: ";
    case SL_WARNING:
      return "WARNING: ";
    case SL_ERROR:
      return "ERROR: ";
    case SL_FATAL:
      return "FATAL: ";
    default:
      return "";
  }
}

// Opens `path` empty and locked (held by the caller's lock); null when
// another shell holds it or it cannot be made.
FILE* OpenLocked(const std::filesystem::path& path) {
  // Open without truncating first, so a second shell that cannot take the
  // lock leaves the running shell's log as it is.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "w");
  if (!file) close(fd);
  return file;
}

std::filesystem::path Older(const std::filesystem::path& path, int n) {
  return path.parent_path() / (path.stem().string() + "." + std::to_string(n) + path.extension().string());
}

// The full file moves aside and a new one takes the entries (the mutex held).
void Rotate(SessionLogState& s) {
  std::error_code ec;
  std::filesystem::remove(Older(s.path, s.keep), ec);
  for (int n = s.keep - 1; n >= 1; --n) std::filesystem::rename(Older(s.path, n), Older(s.path, n + 1), ec);
  std::filesystem::rename(s.path, Older(s.path, 1), ec);
  fclose(s.file);
  s.file = OpenLocked(s.path);
  s.written = 0;
}

}  // namespace

void OpenSessionLog(const std::filesystem::path& path) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (s.file) return;
  s.file = OpenLocked(path);
  if (!s.file) return;
  s.path = path;
  s.written = 0;
  s.minLevel = 0;
  s.opened = 1;
}

void SetSessionLogLimit(uintmax_t maxBytes, int keep) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.maxBytes = maxBytes;
  s.keep = keep < 1 ? 1 : keep;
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
  if (s.written > 0 && s.written + text.size() > s.maxBytes) {
    Rotate(s);
    if (!s.file) return;
  }
  // A failed write or flush loses this entry only.
  if (fwrite(text.data(), 1, text.size(), s.file) == text.size()) fflush(s.file);
  s.written += text.size();
  clearerr(s.file);
}

void LogString(std::string&& text, int level) { LogString(text, level); }

void LogText(int level, std::string_view text) { LogString(std::string(text), level); }
