// Helpers every test shares: a scratch folder, a free loopback port, and
// child processes (real peers) that are started with an argument vector and
// stopped by their pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "corvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int FreePort();

// A TCP connection from the local address `from` (127.0.0.2, say) to
// 127.0.0.1:port whose reads give up after 20 s; -1 when refused.
int ConnectFrom(int port, const char* from);

// True once something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True once `done()` holds, asked every `step` until `limit` has passed (then
// false): a wait that ends as soon as the condition is there.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds limit,
               std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

std::string ReadFile(const std::filesystem::path& path);

// Lines of a log file that begin with `prefix`.
std::vector<std::string> LogLines(const std::filesystem::path& log, const std::string& prefix);
// The first line (after `skip` earlier matches) that begins with `prefix`,
// once it has been written.
std::optional<std::string> WaitForLogLine(const std::filesystem::path& log, const std::string& prefix,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                          size_t skip = 0);
void WriteFile(const std::filesystem::path& path, const std::string& data);

struct RunResult {
  int exitCode = -1;  // -1 when it did not end by itself in time
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs a program to its end (killed after the time-out), feeding `input` on
// standard input; no shell is involved.
RunResult Run(const std::vector<std::string>& argv, const std::string& input = "",
              std::chrono::milliseconds timeout = std::chrono::seconds(120),
              const std::map<std::string, std::string>& env = {});

// A background process that is stopped (SIGTERM, then SIGKILL) and reaped
// when the object goes. Output goes to the given log file (or /dev/null).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log = {},
               const std::map<std::string, std::string>& env = {});
  ~ChildProcess() { Stop(); }
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = 0; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  pid_t pid() const { return pid_; }
  bool Running();
  // Waits for the process to end by itself; its exit code or -1.
  int Wait(std::chrono::milliseconds timeout);
  void Stop();

 private:
  pid_t pid_ = 0;
};

// True when the program can be found on PATH.
bool HaveProgram(const std::string& name);

// `n` bytes of test data that differ from block to block (and with `seed`),
// so a block sent twice, dropped or out of order shows.
std::string PatternBytes(size_t n, unsigned seed);

// Makes this process's desktop a private one below `dir` (the XDG
// variables): the system's data (content types, icons), and as the only program the
// default handler of `mimeType`, which runs the script `handler` with the
// file as its one argument. Set before the process's first GIO call.
void UsePrivateDesktop(const std::filesystem::path& dir, const std::string& handler,
                       const std::string& mimeType);

// The processes `pid` started, and theirs (by any of their threads), from
// the parents that /proc gives.
std::vector<pid_t> Descendants(pid_t pid);

}  // namespace testsupport
