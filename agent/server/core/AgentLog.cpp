/*
 * Formats a message, then appends it as one line to a file that is opened and closed for each
 * write. Path and clock are shared by all threads under one mutex, which is held through the write
 * so that lines stay whole. Until InitLog has given a path, messages are dropped.
 */
#include "agent/server/core/AgentLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "agent/server/core/LiveFiles.h"
#include "platform/text/Text.h"

std::atomic<uint32_t> LogMask{LOG_EVENT};

namespace {

// The log's state lives for the whole process, so a thread that logs late in
// shutdown never finds it gone.
struct AgentLogState {
  std::mutex mutex;
  std::filesystem::path path;
  platform::Clock* clock = &platform::Clock::System();
};

AgentLogState& State() {
  static auto* state = new AgentLogState;
  return *state;
}

constexpr size_t kMessageUnits = 511;

}  // namespace

void InitLog(const std::filesystem::path& path, platform::Clock& clock) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  // The old path must be unmarked before it is overwritten, or it would stay live for good. On the
  // first call it is empty, which the unmarking ignores.
  UnmarkLiveFile(s.path.string());
  s.path = path;
  s.clock = &clock;
  MarkLiveFile(s.path.string());
}

void WriteLog(uint32_t level, const char* format, ...) {
  if ((level & LogMask.load()) == 0) return;
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it gets a copy and `args` stays fresh for the
  // real pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is the string's own terminator, where vsnprintf puts its final zero.
  if (n > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
  va_end(args);
  message.resize(platform::TruncateUtf16Units(message, kMessageUnits).size());

  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (s.path.empty()) return;
  // The log names the files people fetched: only the agent's user reads it.
  int fd = ::open(s.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  FILE* f = fdopen(fd, "a");
  if (!f) {
    ::close(fd);
    return;
  }
  std::time_t t = std::chrono::system_clock::to_time_t(s.clock->WallNow());
  std::tm tm {};
  localtime_r(&t, &tm);
  std::fprintf(f, "%04d/%02d/%02d %02d:%02d:%02d %#08x [Corvane@Windows] %s\n", tm.tm_year + 1900, tm.tm_mon + 1,
               tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, level, message.c_str());
  // Closes the descriptor too, which belongs to `f` once fdopen has succeeded.
  std::fclose(f);
}
