/*
 * Starts programs for tests, feeds them input, watches their ports and logs, and cleans up after
 * them. Run and ChildProcess both launch through Spawn, which lays extra variables over the
 * current environment and makes the child leader of its own process group, so timeouts and stops
 * can signal the group by negative pid. A ChildProcess owns its child while pid_ is above zero,
 * and the method that reaps the child resets pid_ to 0. UsePrivateDesktop changes this process's
 * own environment, so it must come before starting the programs meant to see it.
 */
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// Builds the child's "key=value" list through a map, so a variable in `extra` replaces the
// inherited one instead of appearing twice. Splitting at the first '=' keeps later ones in the
// value.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

// The pointers lead into `strings`, which must outlive them unchanged. The closing nullptr is how
// exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions,
            const std::map<std::string, std::string>& env) {
  std::vector<std::string> args = argv, envs = Environment(env);
  auto a = Pointers(args), e = Pointers(envs);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a stop reaches the children it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid, which is what makes kill(-pid, ...)
  // work later.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, a[0], actions, &attr, a.data(), e.data());
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error code rather than setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so `tmpl` holds the real path
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports failures there instead of throwing a filesystem error
  // out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// The kernel hands out ports of its ephemeral range to every bind to port 0
// and every outgoing connection, of all the tests running at once. A port
// taken from that range can be given to another test's listener before the
// program meant to listen on it has started. Ports come from just below the
// range, which only other callers of this function pick from, at random.
int ConnectFrom(int port, const char* from) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
    return fd;
  close(fd);
  return -1;
}

int FreePort() {
  int low = 32768;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> low;
  // With the range starting at 32768, first is 20768 and count is 12000, giving ports 20768 to
  // 32767. If count is not positive, port 0 is bound instead and getsockname tells which port the
  // kernel chose.
  const int first = std::max(1024, low - 12000), count = low - first;
  thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int port = count > 0 ? first + static_cast<int>(random() % static_cast<unsigned>(count)) : 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    close(fd);
    if (bound) return ntohs(a.sin_port);
  }
  throw std::runtime_error("no free loopback port");
}

// Each try uses a fresh socket. A successful try is a real connection, so the server sees one
// client that connects and leaves at once.
bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> LogLines(const std::filesystem::path& log, const std::string& prefix) {
  std::vector<std::string> lines;
  std::error_code ec;
  if (!std::filesystem::exists(log, ec)) return lines;
  std::istringstream in(testsupport::ReadFile(log));
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
  return lines;
}

// `skip` passes over that many matches from the start of the log: with 2, the third matching line
// is returned. The log is read before the deadline is checked, so even a zero timeout looks once.
std::optional<std::string> WaitForLogLine(const std::filesystem::path& log, const std::string& prefix,
                                          std::chrono::milliseconds timeout, size_t skip) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto lines = LogLines(log, prefix);
    if (lines.size() > skip) return lines[skip];
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void WriteFile(const std::filesystem::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& input,
              std::chrono::milliseconds timeout, const std::map<std::string, std::string>& env) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; a child holding the write end of
  // its own stdin would never see end of file. The copies dup2 makes on 0, 1 and 2 stay open.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid = Spawn(argv, &fa, env);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop the child's ends, or reading the outputs would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Input is written from a separate thread because a large one can fill the pipe while the child
  // is itself blocked on output nobody reads yet.
  std::thread feeder([fd = in[1], input] {
    // Lets write fail with an error when the child has closed its stdin, instead of the signal
    // ending the test. The setting applies to the whole process.
    signal(SIGPIPE, SIG_IGN);
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(fd, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fd);
  });
  RunResult r;
  auto end = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  // Runs until both outputs reach end of file, not until the child exits: a grandchild that keeps
  // an inherited pipe open holds the loop until the timeout.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        // poll skips entries with a negative descriptor, so the finished pipe no longer wakes it.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(out[0]);
  close(err[0]);
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // After a timeout or death by a signal, exitCode keeps its initial value.
  if (!killed && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
                           const std::map<std::string, std::string>& env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string target = log.empty() ? "/dev/null" : log.string();
  // Descriptor 1 is opened first because the next action copies it to 2. Appending keeps what
  // earlier processes wrote to the same log.
  posix_spawn_file_actions_addopen(&fa, 1, target.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_ = Spawn(argv, &fa, env);
  posix_spawn_file_actions_destroy(&fa);
}

// Stops the child already held before taking over the other one, then clears the source so that
// only one object signals and reaps it.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = other.pid_;
    other.pid_ = 0;
  }
  return *this;
}

// A finished child is reaped here and its status dropped, so a later Wait returns -1. Clearing
// pid_ matters because the system may reuse a reaped pid.
bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = 0;
    return false;
  }
  return true;
}

// Returns -1 for a timeout, a death by signal and no child alike. After a timeout pid_ is still
// set, which Stop uses to tell the cases apart.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void ChildProcess::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  kill(pid_, SIGTERM);
  // A child ended by SIGTERM also gives -1, but Wait has then cleared pid_; only one still running
  // gets SIGKILL.
  if (Wait(std::chrono::seconds(5)) == -1 && pid_ > 0) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  pid_ = 0;
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(ss, dir, ':');)
    if (access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
  return false;
}

// Byte i depends only on i and the seed, so a shorter result is a prefix of a longer one. i * 131
// alone would repeat every 256 bytes; the divisions shift it. With seed 1, byte 0 is 7 and byte
// 256 is 8.
std::string PatternBytes(size_t n, unsigned seed) {
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i)
    data[i] = static_cast<char>((i * 131 + seed * 7 + i / 100000 * 17 + i / 251) & 0xFF);
  return data;
}

void UsePrivateDesktop(const std::filesystem::path& dir, const std::string& handler,
                       const std::string& mimeType) {
  std::filesystem::create_directories(dir / "data/applications");
  std::filesystem::create_directories(dir / "config");
  // Everything the system's data folder holds (content types, icons,
  // themes) but its programs.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share", ec))
    if (entry.path().filename() != "applications")
      std::filesystem::create_directory_symlink(entry.path(), dir / "data" / entry.path().filename(), ec);
  WriteFile(dir / "handler.sh", handler);
  // WriteFile creates the script without execute permission.
  chmod((dir / "handler.sh").c_str(), 0755);
  WriteFile(dir / "data/applications/standin-handler.desktop",
            "[Desktop Entry]\nType=Application\nName=Stand-in handler\nExec=" +
                (dir / "handler.sh").string() + " %f\nMimeType=" + mimeType + ";\n");
  WriteFile(dir / "config/mimeapps.list",
            "[Default Applications]\n" + mimeType + "=standin-handler.desktop\n");
  // Setting the search lists as well as the home folders keeps lookups from falling back to the
  // system's defaults.
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir / "config").c_str(), 1);
}

std::vector<pid_t> Descendants(pid_t pid) {
  // The descendants of 0 would be every process.
  if (pid <= 0) return {};
  std::multimap<pid_t, pid_t> children;  // by parent
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string number = entry.path().filename().string();
    if (number.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = ReadFile(entry.path() / "stat");
    // The program name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last one: "42 (a) b) S 7" yields state S and parent 7. A process gone since
    // the listing reads as empty and is skipped.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children.emplace(parent, static_cast<pid_t>(std::stoi(number)));
  }
  std::vector<pid_t> found;
  // Walks down from `pid`, which is not itself in the result; a parent is listed before its
  // children. It is a snapshot: a process whose parent has exited hangs under its new parent.
  std::vector<pid_t> todo = {pid};
  while (!todo.empty()) {
    const pid_t parent = todo.back();
    todo.pop_back();
    for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
      found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

}  // namespace testsupport
