/*
 * Takes a package from the program's folder to a running agent. RunUnfurl reads the expected hash
 * once and uses it for both the delivered file and its copy, so the two must hold the same bytes.
 * A copy that cannot be made or does not pass is no error; the delivered file is installed
 * instead. Only after the package tool exits with 0 does the code poll for the agent's program
 * file, launch it and refresh the logon entry.
 */
#include "installer/unfurl/Unfurl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/startup/StartupShortcut.h"
#include "platform/fs/Locations.h"

namespace installer {

namespace fs = std::filesystem;

namespace {

// Owns a descriptor and closes it when the scope ends, so early returns leak nothing. The -1 of a
// failed open may be held and is not closed. Copying is deleted because two owners would close the
// same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void Sleep(const UnfurlOptions& options, std::chrono::milliseconds wait) {
  // Calling an empty std::function throws, so the thread itself sleeps when none is set.
  if (options.sleep)
    options.sleep(wait);
  else
    std::this_thread::sleep_for(wait);
}

// "<64 hex digits>  <file name>" as `make package` writes it beside the package.
std::string ExpectedSha256(const fs::path& sumFile, const std::string& fileName) {
  std::ifstream in(sumFile);
  std::string sum, name;
  // A missing file, a short line, a wrong length or another file name all give an empty string,
  // which CheckPackage turns into a refusal.
  if (!(in >> sum >> name) || sum.size() != 64 || name != fileName) return {};
  for (char& c : sum) {
    // Lower case, because CheckPackage compares the hash as plain text: "AB" becomes "ab".
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return sum;
}

// The control fields "Package" and "Version" of the package file.
bool ControlFields(const fs::path& file, std::string& package, std::string& version) {
  std::string out;
  // The doubled backslash hands a literal \n to dpkg-deb, which expands it, so each field comes
  // out on a line of its own.
  if (RunProgramOutput({"dpkg-deb", "--showformat=${Package}\\n${Version}\\n", "--show", file.string()}, out) != 0)
    return false;
  std::istringstream lines(out);
  return std::getline(lines, package) && std::getline(lines, version);
}

// A folder whose files only its owner (or root) can swap.
bool FolderKeptByOwner(const fs::path& dir) {
  struct stat st {};
  // Mode 0755 passes; 0775 and 0777 do not, nor does a shared folder with the sticky bit such as
  // 1777.
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
         (st.st_uid == geteuid() || st.st_uid == 0);
}

// Uses lstat, so a link does not count as a package. The version is read but not compared, which
// lets an older package be replaced.
bool IsProjectPackage(const fs::path& file, const UnfurlOptions& options) {
  struct stat st {};
  std::string package, version;
  return lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ControlFields(file, package, version) &&
         package == options.packageName;
}

// Copies the package to a new file beside `target` and renames it into place.
bool CopyPackage(const fs::path& source, const fs::path& target) {
  Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return false;
  fs::path temp = target;
  temp += ".part-" + std::to_string(getpid());
  bool ok = false;
  {
    // O_EXCL fails when the temporary name is taken. That return comes before the unlink below, so
    // a file that was there already stays.
    Fd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (out.get() < 0) return false;
    char block[65536];
    for (;;) {
      ssize_t got = read(in.get(), block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // Only a read of 0 bytes, the end of the file, counts as success. A read error or a short
        // write leaves ok false.
        ok = got == 0;
        break;
      }
      if (write(out.get(), block, static_cast<size_t>(got)) != got) break;
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    ok = ok && fsync(out.get()) == 0;
  }
  // Both names lie in one folder, so the rename swaps the file in one step and nobody sees a
  // half-written package under the final name.
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}

}  // namespace

UnfurlOptions UnfurlOptions::Defaults() {
  UnfurlOptions options;
  options.programDir = platform::Locations::ProgramDir();
  options.packageFileName = PackageFileName();
  options.packageName = PackageName();
  options.packageVersion = PackageVersion();
  options.agentProgramFile = AgentProgramFile();
  options.autostartTemplate = AutostartTemplateFile();
  options.packageTool = PackageTool::FromEnvironment();
  return options;
}

std::string CheckPackage(const fs::path& file, const std::string& expectedSha256, const UnfurlOptions& options) {
  if (file.filename() != options.packageFileName) return "not the expected file name";
  if (!FolderKeptByOwner(file.parent_path())) return "others may change files in " + file.parent_path().string();
  // The type and hash are taken from this one descriptor, while ControlFields opens the path
  // again.
  Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
  // Comes after the file check, so a folder with neither package nor checksum reports the package.
  if (expectedSha256.empty()) return "no checksum for " + options.packageFileName;
  if (Sha256OfDescriptor(fd.get()) != expectedSha256) return "checksum does not match";
  std::string package, version;
  if (!ControlFields(file, package, version)) return "not a Debian package";
  if (package != options.packageName || version != options.packageVersion)
    return "package " + package + " " + version + " is not " + options.packageName + " " + options.packageVersion;
  return {};
}

UnfurlResult RunUnfurl(const UnfurlOptions& options) {
  UnfurlResult result;
  // 1. The package beside the program, checked against its checksum file.
  const fs::path source = options.programDir / options.packageFileName;
  fs::path sumFile = source;
  sumFile += ".sha256";
  const std::string sha = ExpectedSha256(sumFile, options.packageFileName);
  result.reason = CheckPackage(source, sha, options);
  // The status is still its default, kRefused, so only the reason has to be filled in.
  if (!result.reason.empty()) return result;

  // 2. Its copy in the parent folder, where an older copy of the package may
  // be replaced but nothing else.
  fs::path install = source;
  const fs::path target = options.programDir.parent_path() / options.packageFileName;
  struct stat st {};
  // lstat also sees a dangling link, which then counts as taken. For a program in delivery/bundle
  // the target lies in delivery.
  bool targetFree = lstat(target.c_str(), &st) != 0 || IsProjectPackage(target, options);
  // The copy is checked under its own folder's rules: if others may write to the parent folder,
  // the copy stays there but the delivered file is installed.
  if (target != source && targetFree && CopyPackage(source, target) && CheckPackage(target, sha, options).empty())
    install = target;

  // 3. The installation, with what the package depends on.
  result.installed = install;
  const int code = RunProgram(options.packageTool.InstallCommand(install));
  if (code != 0) {
    result.status = UnfurlStatus::kInstallFailed;
    result.reason = options.packageTool.InstallFailure(install, code);
    return result;
  }

  // 4. Wait for the agent's program file, start it, put the logon entry in place.
  result.status = UnfurlStatus::kAgentNotFound;
  for (int round = 0; round < options.waitRounds; ++round) {
    if (access(options.agentProgramFile.c_str(), X_OK) == 0) {
      result.agent = LaunchDetached(options.agentProgramFile);
      result.status = result.agent > 0 ? UnfurlStatus::kStarted : UnfurlStatus::kStartFailed;
      // Runs whether or not the launch worked.
      startup::RefreshStartupShortcut(true, options.autostartTemplate);
      break;
    }
    Sleep(options, options.waitInterval);
  }
  return result;
}

}  // namespace installer
