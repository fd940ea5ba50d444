// What the agent's updater and the shell's self-updater share: comparing
// dotted versions, downloading an update file over https into the user's
// private temporary folder under a name the program chooses, checking its
// detached signature on the descriptor that is kept open, and starting
// exactly that file (a program with an argument vector, a package through
// the system's package installer).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

// Compares two versions number by number ("10.0" is newer than "9.9"):
// dot-separated fields, each a number (compared by value) optionally
// followed by text (compared code unit by code unit); a missing field counts
// as 0 ("2.0" equals "2.0.0"). <0, 0, >0 as a is older, the same, newer.
int CompareDottedVersions(std::string_view a, std::string_view b);

enum class Offer { kNone, kNewer, kOlder };
// What an updater offers for the installed and the published version: a
// newer version always, an older one only when `allowDowngrade`.
Offer DecideOffer(std::string_view installed, std::string_view published, bool allowDowngrade);

enum class DownloadStatus {
  kOk,
  kNotHttps,    // updates come only over https
  kBadUrl,
  kBadName,     // the file name the program chose is not a plain name
  kNoFolder,    // no private folder for downloads
  kFileError,   // the file could not be created or written
  kHttpStatus,  // the answer was not 200
  kShortBody,   // the answer ended before its declared length
  kTooLarge,
  kNetwork,
  kAborted,
};
const char* DownloadStatusName(DownloadStatus status);

struct DownloadOptions {
  std::string userAgent;
  std::string caFile;  // empty: the HTTP client's default trust
  std::chrono::milliseconds timeout{60000};
  size_t blockSize = 8192;
  uint64_t maxBytes = uint64_t{4} << 30;
  // (bytes done, expected length or 0): after every block.
  std::function<void(uint64_t, uint64_t)> progress;
  // Asked between blocks and while waiting on the network.
  std::function<bool()> abortRequested;
};

// A downloaded file, held open read-only (so it can be checked and started
// through the same descriptor). Destroying it closes the descriptor; Discard
// also removes the file.
class DownloadedFile {
 public:
  DownloadedFile() = default;
  ~DownloadedFile();
  DownloadedFile(DownloadedFile&& other) noexcept;
  DownloadedFile& operator=(DownloadedFile&& other) noexcept;
  DownloadedFile(const DownloadedFile&) = delete;
  DownloadedFile& operator=(const DownloadedFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  uint64_t size() const { return size_; }
  void Discard();

 private:
  friend DownloadStatus DownloadUpdateFile(const std::string&, const std::filesystem::path&,
                                           const std::string&, const DownloadOptions&, DownloadedFile&,
                                           long&, std::string&);
  int fd_ = -1;
  std::filesystem::path path_;
  uint64_t size_ = 0;
};

// The folder for an application's downloads: <private temporary folder>/<app>,
// 0700, owned by the user; empty when it cannot be made safely.
std::filesystem::path PrivateDownloadFolder(const std::string& application);

// GET `url` (https only) into folder/name. Whatever was there under that name
// is removed first, and a download that fails in any way leaves no file. `status` is the HTTP status (0 when none), `errorText` a
// text for the log.
DownloadStatus DownloadUpdateFile(const std::string& url, const std::filesystem::path& folder,
                                  const std::string& name, const DownloadOptions& options, DownloadedFile& out,
                                  long& status, std::string& errorText);

// An installer is a Debian package (".deb") or a program.
enum class InstallerKind { kProgram, kPackage };
InstallerKind InstallerKindOf(std::string_view fileName);

// A package is handed to dpkg as its standard input and named by this path:
// pkexec passes only the standard descriptors on to the program it runs.
inline constexpr const char* kPackageInputPath = "/proc/self/fd/0";

// The argument vector that starts `file` (open as descriptor `fd`): a program
// runs itself through its descriptor; a package goes to dpkg (reading it as
// its standard input), directly as root, else through pkexec.
std::vector<std::string> InstallerCommand(InstallerKind kind, int fd, const std::vector<std::string>& arguments,
                                          bool runningAsRoot);

// How an installer is started besides its file.
struct StartRequest {
  InstallerKind kind = InstallerKind::kProgram;
  std::vector<std::string> arguments;  // a program's
  // Whether this program runs as root (a package then goes to dpkg directly,
  // else through pkexec); unset: the effective user is root.
  std::function<bool()> runningAsRoot;
};

// A started installer. A program runs on by itself; a package is installed
// while the program waits for it (WaitForPackageInstall).
struct StartedInstaller {
  pid_t pid = 0;
  InstallerKind kind = InstallerKind::kProgram;
  bool throughPkexec = false;
};

// Checks the file's signature (the bytes of `signature`) against the
// publisher key and, only when it verifies, starts it. False, with a reason
// in `errorText`, when the check fails or nothing could be started.
bool VerifyAndStart(const DownloadedFile& file, std::string_view signature, std::string_view publisherKeyPem,
                    const StartRequest& request, StartedInstaller& started, std::string& errorText);

// How a package installation ended.
enum class InstallStatus {
  kInstalled,
  kRefused,  // pkexec got no authorisation (the user dismissed or failed it)
  kFailed,   // dpkg failed (or ended by a signal, or could not be waited for)
  kStopped,  // the wait was given up; the installation goes on by itself
};
struct InstallOutcome {
  InstallStatus status = InstallStatus::kFailed;
  int exitCode = -1;  // the exit code; -1 when there is none
  std::string text;   // for the log
};
// The outcome of the wait status of `pkexec dpkg -i` (throughPkexec) or `dpkg -i`.
InstallOutcome PackageOutcome(int waitStatus, bool throughPkexec);
// Waits for a started package installation to end. Asks `stopRequested`
// every 50 ms; when it says so, the wait ends with kStopped.
InstallOutcome WaitForPackageInstall(const StartedInstaller& started, const std::function<bool()>& stopRequested);
// What the user is told of a package that was not installed: `refused`, or
// `failed` with its "%d" replaced by the exit code.
std::string InstallFailureText(const InstallOutcome& outcome, const std::string& refused, std::string failed);

// The publisher key of a program's settings: [Update] PublisherKeyFile names
// a PEM public key file. No setting (the default), a file that cannot be read
// or one that holds no PEM key: "" (and then nothing downloaded is started).
inline constexpr const char* kPublisherKeySection = "Update";
inline constexpr const char* kPublisherKeyKey = "PublisherKeyFile";
std::string LoadPublisherKey(const std::filesystem::path& settingsFile);

}  // namespace update
