#include "installer/package/InstalledProduct.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

extern char** environ;

namespace installer {

namespace fs = std::filesystem;

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

// Every id on the "Uid:" line of /proc/<pid>/status (real, effective, saved,
// file system) must be the user's own.
bool OwnedBy(pid_t pid, uid_t uid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream ids(line.substr(4));
    unsigned long id = 0;
    int count = 0;
    while (ids >> id) {
      if (id != uid) return false;
      ++count;
    }
    return count > 0;
  }
  return false;
}

class PidFd {
 public:
  explicit PidFd(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
  ~PidFd() {
    if (fd_ >= 0) close(fd_);
  }
  PidFd(const PidFd&) = delete;
  PidFd& operator=(const PidFd&) = delete;
  bool valid() const { return fd_ >= 0; }
  bool Signal(int sig) const { return syscall(SYS_pidfd_send_signal, fd_, sig, nullptr, 0) == 0; }
  // True once the process has ended (or within `wait`).
  bool Ended(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  int fd_;
};

}  // namespace

std::string_view PackageName() { return CORVANE_PACKAGE_NAME; }
std::string_view PackageVersion() { return CORVANE_PACKAGE_VERSION; }
std::string_view PackageFileName() { return CORVANE_PACKAGE_FILE_NAME; }

bool IsKnownProduct(std::string_view name) { return name == PackageName(); }

fs::path InstalledProgramDir() { return CORVANE_INSTALLED_PROGRAM_DIR; }

fs::path AgentProgramFile() {
  return EnvOr("CORVANE_AGENT_PROGRAM_FILE", (InstalledProgramDir() / "Corvane").string());
}

fs::path AutostartTemplateFile() {
  return EnvOr("CORVANE_AUTOSTART_TEMPLATE", std::string(CORVANE_INSTALLED_DATA_DIR) + "/user@example.com.desktop");
}

PackageTool PackageTool::FromEnvironment() {
  PackageTool tool;
  tool.dpkg = EnvOr("CORVANE_DPKG", "dpkg");
  tool.root = EnvOr("CORVANE_DPKG_ROOT", "");
  tool.elevate = geteuid() != 0;
  return tool;
}

std::vector<std::string> PackageTool::Command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv;
  if (elevate) argv.push_back("pkexec");
  argv.push_back(dpkg);
  if (!root.empty()) {
    argv.push_back("--root=" + root.string());
    // A scratch root holds only what was installed there.
    argv.push_back("--force-depends");
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

int RunProgram(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgramOutput(const std::vector<std::string>& args, std::string& out) {
  out.clear();
  if (args.empty()) return -1;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return -1;
  }
  char block[4096];
  for (;;) {
    ssize_t got = read(pipeFds[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (out.size() < (1u << 20)) out.append(block, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t LaunchDetached(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> copy{program.string()};
  copy.insert(copy.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // The program outlives its starter: it keeps none of the starter's
  // standard streams, so whoever reads the installer's output sees it end.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : 0;
}

std::string Sha256OfDescriptor(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  char block[65536];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block, static_cast<size_t>(got)) != 1) return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

bool IsProcessOf(pid_t pid, const fs::path& programFile, uid_t uid) {
  if (pid <= 0 || programFile.empty() || !OwnedBy(pid, uid)) return false;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  fs::path wanted = fs::weakly_canonical(programFile, ec);
  if (ec) wanted = programFile;
  return exe == wanted || exe.native() == wanted.native() + " (deleted)";
}

std::vector<pid_t> FindProcessesOf(const fs::path& programFile, uid_t uid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid != getpid() && IsProcessOf(pid, programFile, uid)) found.push_back(pid);
  }
  return found;
}

bool EndProcess(pid_t pid, const fs::path& programFile, uid_t uid, std::chrono::milliseconds grace) {
  PidFd process(pid);
  if (!process.valid()) return false;
  // Checked after the pidfd is held: from here on `process` is this process.
  if (!IsProcessOf(pid, programFile, uid) || process.Ended(std::chrono::milliseconds(0))) return false;
  if (!process.Signal(SIGTERM)) return false;
  if (process.Ended(grace)) return true;
  process.Signal(SIGKILL);
  return process.Ended(std::chrono::seconds(5));
}

}  // namespace installer
