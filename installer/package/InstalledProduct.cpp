/*
 * Answers where the product is installed, builds and runs the package tool's commands, and finds
 * and ends processes by their program file. Environment variables are read at each call, so a
 * changed setting takes effect at the next one. Installing goes through one decision, whether an
 * apt-get is usable, and both the command and the failure text ask it, so they agree on the tool.
 * Ending a process rests on a chain of checks: owner first, then program file, with a pidfd held
 * around both and the signals. Failures come back as empty values, false, 0 or -1.
 */
#include "installer/package/InstalledProduct.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace installer {

namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset and gives the fallback.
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
    // Skips the four characters of "Uid:"; the extraction passes over the tabs. A set-uid root
    // program started by user 1000 can read "1000 0 0 0" and is turned down at the second number.
    std::istringstream ids(line.substr(4));
    unsigned long id = 0;
    int count = 0;
    while (ids >> id) {
      if (id != uid) return false;
      ++count;
    }
    return count > 0;
  }
  // Reached when the status file can't be opened, as when the process has gone, so an unknown
  // owner counts as a foreign one.
  return false;
}

// Owns a descriptor that refers to one process and not to its number, so a later process with the
// same pid can't be meant. Copying is deleted because two owners would close the same descriptor
// twice. Check valid() before use: opening fails when the process doesn't exist or the kernel has
// no pidfd support.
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
    // A pidfd becomes readable when its process ends, even while it is an unreaped zombie, so this
    // works for processes that aren't our children. A wait of 0 only looks.
    return poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

 private:
  int fd_;
};

// SHA-256 (FIPS 180-4), so the helpers start on a system that has only the
// base packages: they link no cryptographic library.
class Sha256 {
 public:
  // Takes pieces of any size and compresses whenever 64 bytes are together. On return used_ is
  // below 64, which HexDigest needs to have room for its marker byte. For example, 100 bytes into
  // an empty block compress once and leave used_ at 36.
  void Update(const unsigned char* data, size_t size) {
    length_ += size;
    while (size > 0) {
      const size_t take = std::min(size, sizeof block_ - used_);
      std::memcpy(block_ + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ == sizeof block_) {
        Compress();
        used_ = 0;
      }
    }
  }
  // Pads and finishes the hash in place, so it may be called once per object, after the last
  // Update.
  std::string HexDigest() {
    // The length is taken in bits and counts the message alone; the padding below bypasses Update
    // and so doesn't change it.
    const uint64_t bits = length_ * 8;
    block_[used_++] = 0x80;
    // The last 8 bytes of the final block hold the length. A message of 55 bytes reaches 56 with
    // the marker and still fits; one of 56 bytes reaches 57, so this block is filled with zeros
    // and compressed, and the length goes into another.
    if (used_ > 56) {
      std::memset(block_ + used_, 0, sizeof block_ - used_);
      Compress();
      used_ = 0;
    }
    std::memset(block_ + used_, 0, 56 - used_);
    // Most significant byte first: a message of 3 bytes has 24 bits, so block_[63] becomes 24 and
    // the seven bytes before it 0.
    for (int i = 0; i < 8; ++i) block_[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    Compress();
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The highest four bits of each word come first, giving 8 digits per word and 64 in all.
    for (uint32_t word : state_)
      for (int shift = 28; shift >= 0; shift -= 4) out += hex[(word >> shift) & 15];
    return out;
  }

 private:
  // n must lie between 1 and 31, since a shift by 32 is undefined for a 32-bit value.
  static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  // Mixes the full block_ into state_. It reads all 64 bytes, so callers fill or pad the block
  // first and reset used_ themselves.
  void Compress() {
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    // Builds the words byte by byte, so the result doesn't depend on the machine's byte order.
    for (int i = 0; i < 16; ++i)
      w[i] = static_cast<uint32_t>(block_[4 * i]) << 24 | static_cast<uint32_t>(block_[4 * i + 1]) << 16 |
             static_cast<uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
    // Each further word depends on words up to 16 places back, so they have to be made in rising
    // order. The sums wrap modulo 2^32, as the algorithm requires.
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The result is added to the old state, not stored over it, which chains each block to those
    // before it.
    const uint32_t add[8] = {a, b, c, d, e, f, g, h};
    for (int i = 0; i < 8; ++i) state_[i] += add[i];
  }

  std::array<uint32_t, 8> state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

}  // namespace

std::string_view PackageName() { return CORVANE_PACKAGE_NAME; }
std::string_view PackageVersion() { return CORVANE_PACKAGE_VERSION; }
std::string_view PackageFileName() { return CORVANE_PACKAGE_FILE_NAME; }

// Compares the whole name with its case, so a name with an option attached, such as "NAME
// --purge", isn't known and can't reach the package tool.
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
  // Set but empty: dpkg alone.
  const char* apt = std::getenv("CORVANE_APT");
  tool.apt = apt ? std::string(apt) : "apt-get";
  tool.root = EnvOr("CORVANE_DPKG_ROOT", "");
  tool.elevate = geteuid() != 0;
  return tool;
}

// With elevate set and the root /tmp/r, {"-r", "NAME"} becomes pkexec dpkg --root=/tmp/r
// --force-depends -r NAME. Each argument stays an element of its own and no shell splits it.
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

std::string PackageTool::AptProgram() const {
  // An empty result is what sends InstallCommand to dpkg and changes the wording of
  // InstallFailure.
  if (!root.empty() || apt.empty()) return {};
  return FindProgram(apt);
}

std::vector<std::string> PackageTool::InstallCommand(const fs::path& file) const {
  const std::string aptProgram = AptProgram();
  if (aptProgram.empty()) return Command({"-i", file.string()});
  std::vector<std::string> argv;
  if (elevate) argv.push_back("pkexec");
  // apt-get takes an argument for a package file only when it reads as a
  // path; --no-remove: rather fail than take anything away to make room.
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  // When the absolute path can't be formed, the path is passed as it was given.
  argv.insert(argv.end(), {aptProgram, "install", "--yes", "--no-remove", (ec ? file : absolute).string()});
  return argv;
}

std::string PackageTool::InstallFailure(const fs::path& file, int exitCode) const {
  const bool viaApt = !AptProgram().empty();
  std::string text = std::string(viaApt ? "apt-get install" : "dpkg -i") + " of " + file.string();
  // Asked first because pkexec is then the program that gets started; without it, neither package
  // tool had a chance to run.
  if (elevate && FindProgram("pkexec").empty())
    return text + " could not start: pkexec is missing (install it, or run as root)";
  if (exitCode < 0) {
    const std::string program = viaApt ? AptProgram() : dpkg;
    return text + (FindProgram(program).empty() ? " could not start: " + program + " is missing"
                                                : " could not start or was ended by a signal");
  }
  text += " failed (exit code " + std::to_string(exitCode) + ")";
  if (!viaApt) {
    // With a root set, dpkg was chosen on purpose, so a missing apt-get isn't given as the reason.
    if (root.empty()) text += "; apt-get is missing, so what the package depends on is not installed with it";
    const std::vector<std::string> missing = MissingDependencies(file, root);
    if (!missing.empty()) {
      text += "; not installed:";
      for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : " ") + missing[i];
    }
  }
  return text;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  // A name with a slash is a path already and PATH plays no part.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path && *path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry is passed over, so it doesn't bring in the current directory.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    // The file type is checked too, because a folder can also pass the X_OK test.
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// "name:any (>= 1.2)" -> "name".
std::string DependencyName(const std::string& alternative) {
  const std::string trimmed = Trim(alternative);
  return trimmed.substr(0, trimmed.find_first_of(" (:"));
}

// Asks for the status and not just for an entry, since a removed package can leave its
// configuration and its entry behind. The answer may have several lines, as for several
// architectures, and one "installed" is enough. A failing query counts as not installed.
bool PackageInstalled(const std::string& name, const fs::path& root) {
  std::vector<std::string> argv{"dpkg-query"};
  if (!root.empty()) argv.push_back("--root=" + root.string());
  argv.insert(argv.end(), {"-W", "-f=${db:Status-Status}\n", name});
  std::string out;
  if (RunProgramOutput(argv, out) != 0) return false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line == "installed") return true;
  return false;
}

}  // namespace

std::vector<std::string> MissingDependencies(const fs::path& file, const fs::path& root) {
  std::string fields;
  // If the file can't be read there is no list to check, so the result is empty; an empty result
  // therefore doesn't prove that all is present.
  if (RunProgramOutput({"dpkg-deb", "--showformat=${Pre-Depends}, ${Depends}", "--show", file.string()},
                       fields) != 0)
    return {};
  std::vector<std::string> missing;
  std::istringstream groups(fields);
  std::string group;
  while (std::getline(groups, group, ',')) {
    // A package without Pre-Depends gives text such as ", libc6", whose first group is blank.
    if (Trim(group).empty()) continue;
    std::istringstream alternatives(group);
    std::string alternative, shown;
    bool satisfied = false;
    // One installed alternative satisfies the group. From "a (>= 1) | b" the names a and b are
    // asked for; if neither is installed, "a | b" is added as one entry. Versions are dropped, so
    // an installed package that is too old still counts.
    while (std::getline(alternatives, alternative, '|')) {
      const std::string name = DependencyName(alternative);
      if (name.empty()) continue;
      shown += (shown.empty() ? "" : " | ") + name;
      satisfied = satisfied || PackageInstalled(name, root);
    }
    if (!satisfied && !shown.empty()) missing.push_back(shown);
  }
  return missing;
}

int RunProgram(const std::vector<std::string>& args) {
  if (args.empty()) return -1;
  // The spawn call takes pointers to writable characters, so the strings are copied; the copy must
  // live until the call returns.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A signal to this process can interrupt the wait, which is then simply repeated.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgramOutput(const std::vector<std::string>& args, std::string& out) {
  out.clear();
  if (args.empty()) return -1;
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child; the duplicate on its standard output
  // doesn't carry the flag and stays open.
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
  // Our write end has to be closed before reading, or the loop below would never see the end of
  // the output.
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
    // Past 1 MiB the output is still read but dropped. Stopping the reading instead could leave
    // the child blocked on a full pipe or end it with SIGPIPE. The last block is kept whole, so
    // out can pass the limit by up to 4095 bytes.
    if (out.size() < (1u << 20)) out.append(block, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  // Waiting comes after the reading, because a child with much output can't end until someone
  // empties the pipe.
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
  // Unlike the run functions, this doesn't search PATH, so program has to be a usable path. The
  // pid says that the start worked, not that the program keeps running.
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : 0;
}

std::string Sha256OfDescriptor(int fd) {
  // The descriptor may have been read before, so it is set back to the start; one that can't seek,
  // such as a pipe, gives an empty result. The position is left at the end of the file.
  if (lseek(fd, 0, SEEK_SET) != 0) return {};
  Sha256 sha;
  unsigned char block[65536];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;
    sha.Update(block, static_cast<size_t>(got));
  }
  return sha.HexDigest();
}

bool IsProcessOf(pid_t pid, const fs::path& programFile, uid_t uid) {
  if (pid <= 0 || programFile.empty() || !OwnedBy(pid, uid)) return false;
  std::error_code ec;
  // The kernel gives the resolved path of the running file, so the wanted path is resolved too;
  // otherwise a symbolic link in it would prevent a match. The weak form also accepts a file that
  // no longer exists.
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
    // Folders named by digits alone are processes; entries such as "self" are passed over.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    // The calling process is left out, so it can't be told to end itself.
    if (pid != getpid() && IsProcessOf(pid, programFile, uid)) found.push_back(pid);
  }
  return found;
}

// False also covers a process that had already ended before the first signal, so true means that
// it ended after being signalled here.
bool EndProcess(pid_t pid, const fs::path& programFile, uid_t uid, std::chrono::milliseconds grace) {
  PidFd process(pid);
  if (!process.valid()) return false;
  // Checked after the pidfd is held: from here on `process` is this process.
  if (!IsProcessOf(pid, programFile, uid) || process.Ended(std::chrono::milliseconds(0))) return false;
  if (!process.Signal(SIGTERM)) return false;
  if (process.Ended(grace)) return true;
  // The result of this signal isn't looked at: the process may have ended just before, and the
  // wait of up to 5 s below decides.
  process.Signal(SIGKILL);
  return process.Ended(std::chrono::seconds(5));
}

}  // namespace installer
