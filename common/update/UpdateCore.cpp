/*
 * Decides whether a published version should be offered, fetches the installer over https, checks
 * its signature and starts it. The download ends in an open read-only descriptor, and the
 * signature check and the start both work from that descriptor rather than from the file's name. A
 * package goes to dpkg, through pkexec when not root, and its end can be waited for and turned
 * into an outcome and a text; other files are started directly as programs. Failures come back as
 * status values, false or empty results, some with an error text. The publisher key is loaded
 * separately and passed in by the caller.
 */
#include "common/update/UpdateCore.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/codesign/CodeSignature.h"
#include "platform/fs/Files.h"
#include "platform/fs/Locations.h"
#include "platform/http/HttpClient.h"
#include "platform/ini/IniFile.h"

extern char** environ;

namespace update {

namespace {

// One dot-separated field: its leading number and the text after it.
struct Field {
  uint64_t number = 0;
  bool overflow = false;
  std::string_view rest;
};

// Splits "12rc1" into 12 and "rc1". A field without leading digits gets the number 0, so an empty
// field equals "0".
Field ParseField(std::string_view text) {
  Field f;
  size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far, a
    // further 5 just fits in 64 bits and a further 6 sets the flag.
    if (f.number > (UINT64_MAX - digit) / 10) f.overflow = true;
    if (!f.overflow) f.number = f.number * 10 + digit;
    ++i;
  }
  f.rest = text.substr(i);
  return f;
}

// Cuts the first field off `text`: "1.2" returns "1" and leaves "2". After the last field `text`
// is empty, and further calls give empty fields.
std::string_view NextField(std::string_view& text) {
  const size_t dot = text.find('.');
  std::string_view field = text.substr(0, dot);
  text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  return field;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Accepts a name only if it stays a single component of a path. A zero byte is refused because it
// would cut the name short in the C calls.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

DownloadStatus FromHttpError(platform::HttpError error) {
  switch (error) {
    case platform::HttpError::kShortBody:
      return DownloadStatus::kShortBody;
    case platform::HttpError::kAborted:
      return DownloadStatus::kAborted;
    case platform::HttpError::kBadUrl:
      return DownloadStatus::kBadUrl;
    default:
      return DownloadStatus::kNetwork;
  }
}

// Together with the first request this allows six requests. A redirect in the sixth answer is not
// followed and ends as kHttpStatus.
constexpr int kMaxRedirects = 5;

}  // namespace

// Compares field by field as numbers, so "1.10" is above "1.9". The shorter version is filled up
// with empty fields that count as 0, which makes "1.2" equal to "1.2.0".
int CompareDottedVersions(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  while (!a.empty() || !b.empty()) {
    const Field fa = ParseField(NextField(a));
    const Field fb = ParseField(NextField(b));
    // A number too large for 64 bits ranks above one that fits.
    if (fa.overflow != fb.overflow) return fa.overflow ? 1 : -1;
    if (fa.number != fb.number) return fa.number < fb.number ? -1 : 1;
    // With equal numbers the text after them decides, byte by byte. "1.0" is thus below "1.0rc1",
    // since the empty text sorts first.
    const int rest = fa.rest.compare(fb.rest);
    if (rest != 0) return rest < 0 ? -1 : 1;
  }
  return 0;
}

// Installed "1.9" and published "1.10" give kNewer. The reverse gives kOlder, but only if
// downgrades are allowed. A blank published version is no offer, where the comparison alone would
// read it as 0.
Offer DecideOffer(std::string_view installed, std::string_view published, bool allowDowngrade) {
  if (Trim(published).empty()) return Offer::kNone;
  const int order = CompareDottedVersions(installed, published);
  if (order < 0) return Offer::kNewer;
  if (order > 0 && allowDowngrade) return Offer::kOlder;
  return Offer::kNone;
}

const char* DownloadStatusName(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::kOk:
      return "downloaded";
    case DownloadStatus::kNotHttps:
      return "not an https address";
    case DownloadStatus::kBadUrl:
      return "address does not parse";
    case DownloadStatus::kBadName:
      return "bad file name";
    case DownloadStatus::kNoFolder:
      return "no private download folder";
    case DownloadStatus::kFileError:
      return "file error";
    case DownloadStatus::kHttpStatus:
      return "answer other than 200";
    case DownloadStatus::kShortBody:
      return "answer ended short";
    case DownloadStatus::kTooLarge:
      return "file too large";
    case DownloadStatus::kNetwork:
      return "network error";
    case DownloadStatus::kAborted:
      return "cancelled";
  }
  return "?";
}

// Closes the descriptor but leaves the file on disk; deleting it takes a call to Discard.
DownloadedFile::~DownloadedFile() {
  if (fd_ >= 0) close(fd_);
}

// The source is left with -1, so the descriptor has one owner and is closed once.
DownloadedFile::DownloadedFile(DownloadedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

DownloadedFile& DownloadedFile::operator=(DownloadedFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is closed but not deleted.
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    size_ = other.size_;
  }
  return *this;
}

// Deletes the file by its path and closes it. The fields are reset, so a second call does nothing.
void DownloadedFile::Discard() {
  if (!path_.empty()) unlink(path_.c_str());
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  path_.clear();
  size_ = 0;
}

// An empty path means there is no usable folder; DownloadUpdateFile turns that into kNoFolder.
std::filesystem::path PrivateDownloadFolder(const std::string& application) {
  const std::filesystem::path base = platform::Locations::PrivateTempDir();
  if (base.empty() || !IsPlainName(application)) return {};
  const std::filesystem::path folder = base / application;
  if (!platform::EnsureDirectory(folder, true)) return {};
  return folder;
}

// On success `out` owns the open file and its size. On failure it stays empty, `status` holds the
// last HTTP status received, or 0 if there was none, and `errorText` is filled only for some of
// the errors.
DownloadStatus DownloadUpdateFile(const std::string& url, const std::filesystem::path& folder,
                                  const std::string& name, const DownloadOptions& options, DownloadedFile& out,
                                  long& status, std::string& errorText) {
  status = 0;
  errorText.clear();
  // Comes before the checks, so a file from an earlier call is gone even when this call is refused
  // at once.
  out.Discard();
  if (!IsPlainName(name)) return DownloadStatus::kBadName;
  if (folder.empty()) return DownloadStatus::kNoFolder;
  // An earlier download under this name goes first: a failed download leaves
  // nothing that could be taken for its result.
  const std::filesystem::path path = folder / name;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return DownloadStatus::kFileError;

  platform::HttpOptions http;
  http.userAgent = options.userAgent;
  http.caFile = options.caFile;
  http.timeouts.connect = http.timeouts.send = http.timeouts.receive = options.timeout;
  http.abortRequested = options.abortRequested;

  // Redirects are followed by hand so that every hop is https.
  std::string address = url;
  std::unique_ptr<platform::HttpTransfer> transfer;
  for (int hop = 0;; ++hop) {
    const auto parsed = platform::ParseHttpUrl(address);
    if (!parsed) return DownloadStatus::kBadUrl;
    if (parsed->scheme != "https") return DownloadStatus::kNotHttps;
    transfer = std::make_unique<platform::HttpTransfer>("GET", address, http);
    transfer->AddHeader("Cache-Control", "no-cache");
    const platform::HttpError started = transfer->Start();
    if (started != platform::HttpError::kNone) {
      errorText = transfer->ErrorText();
      return FromHttpError(started);
    }
    status = transfer->Reply().status;
    const auto location = transfer->Reply().Header("Location");
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A redirect without a Location also leaves the loop, and the status test after it reports it
    // as kHttpStatus.
    if (!redirect || !location || hop == kMaxRedirects) break;
    address = *location;
    if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) {
      // A relative Location: resolve it against the current server.
      if (address.empty() || address[0] != '/') return DownloadStatus::kBadUrl;
      address = "https://" + parsed->host + ":" + std::to_string(parsed->port) + address;
    }
  }
  if (status != 200) return DownloadStatus::kHttpStatus;
  // 0 stands for an unannounced length. The early size test then passes, and the count kept while
  // reading enforces the limit.
  const uint64_t expected = transfer->Reply().ContentLength().value_or(0);
  if (expected > options.maxBytes) return DownloadStatus::kTooLarge;

  // O_EXCL insists on a new file, which is why the old one was removed above. The owner's execute
  // bit is needed because the file may be started as a program.
  const int wfd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (wfd < 0) {
    errorText = std::strerror(errno);
    return DownloadStatus::kFileError;
  }
  // Every failure after the file is created has to go through here, or a partial file and an open
  // descriptor would stay behind.
  auto fail = [&](DownloadStatus why) {
    close(wfd);
    unlink(path.c_str());
    return why;
  };

  std::vector<char> block(options.blockSize ? options.blockSize : 8192);
  uint64_t done = 0;
  for (;;) {
    if (options.abortRequested && options.abortRequested()) return fail(DownloadStatus::kAborted);
    size_t got = 0;
    const platform::HttpError read = transfer->Read(block.data(), block.size(), got);
    if (read != platform::HttpError::kNone) {
      errorText = transfer->ErrorText();
      return fail(FromHttpError(read));
    }
    if (got > 0) {
      if (!platform::WriteAll(wfd, block.data(), got)) return fail(DownloadStatus::kFileError);
      done += got;
      // Tested after the write, so the file can exceed the limit by up to one block before it is
      // deleted.
      if (done > options.maxBytes) return fail(DownloadStatus::kTooLarge);
      if (options.progress) options.progress(done, expected);
    }
    // A block that is not filled is taken as the end of the answer, so this relies on Read filling
    // the block while data remains.
    if (got < block.size()) break;
  }
  if (expected != 0 && done != expected) return fail(DownloadStatus::kShortBody);
  if (fsync(wfd) != 0) return fail(DownloadStatus::kFileError);

  // Keep the file open read-only: a program cannot be started while a
  // descriptor writes to it, and the check and the start use this one.
  const std::string self = "/proc/self/fd/" + std::to_string(wfd);
  // Opening through /proc reaches the very file just written, whatever its name points to by now.
  // It needs `wfd` still open, so that is closed afterwards.
  const int rfd = open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (rfd < 0) return fail(DownloadStatus::kFileError);
  close(wfd);
  out.fd_ = rfd;
  out.path_ = path;
  out.size_ = done;
  return DownloadStatus::kOk;
}

// The ending is compared exactly: "a.deb" is a package, while "a.DEB" and a bare ".deb" count as
// programs.
InstallerKind InstallerKindOf(std::string_view fileName) {
  return fileName.size() > 4 && fileName.substr(fileName.size() - 4) == ".deb" ? InstallerKind::kPackage
                                                                               : InstallerKind::kProgram;
}

// The extra arguments go to a program only; for a package they are ignored.
std::vector<std::string> InstallerCommand(InstallerKind kind, int fd, const std::vector<std::string>& arguments,
                                          bool runningAsRoot) {
  std::vector<std::string> argv;
  if (kind == InstallerKind::kPackage) {
    if (!runningAsRoot) argv.push_back("pkexec");
    argv.insert(argv.end(), {"dpkg", "-i", kPackageInputPath});
    return argv;
  }
  // The started process inherits the descriptor under the same number.
  argv.push_back("/proc/self/fd/" + std::to_string(fd));
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

bool VerifyAndStart(const DownloadedFile& file, std::string_view signature, std::string_view publisherKeyPem,
                    const StartRequest& request, StartedInstaller& started, std::string& errorText) {
  started = {};
  if (!file.IsOpen()) {
    errorText = "no downloaded file";
    return false;
  }
  // The check reads the same descriptor the start uses, so a different file put under the name in
  // between is not what gets started.
  const platform::SignatureCheck check = platform::VerifyDetachedSignature(file.fd(), signature, publisherKeyPem);
  if (check != platform::SignatureCheck::kValid) {
    errorText = platform::SignatureCheckName(check);
    return false;
  }
  const bool package = request.kind == InstallerKind::kPackage;
  const bool root = request.runningAsRoot ? request.runningAsRoot() : geteuid() == 0;
  const std::vector<std::string> command = InstallerCommand(request.kind, file.fd(), request.arguments, root);
  std::vector<char*> argv;
  // The pointers lead into the strings of `command`, which must stay unchanged until the spawn is
  // done.
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A package is the standard input of dpkg: a description of its own, at
  // the end of the file, so that a question dpkg asks on its standard input
  // reads the end of input, while dpkg opens the file afresh by its path.
  int input = -1;
  if (package) {
    // Opened anew rather than duplicated: a duplicate would share its offset with `file`, and the
    // seek to the end would move that one too.
    input = open(("/proc/self/fd/" + std::to_string(file.fd())).c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0 || lseek(input, 0, SEEK_END) < 0) {
      errorText = std::strerror(errno);
      if (input >= 0) close(input);
      return false;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  if (package) {
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  } else {
    // Same number on both sides: the child keeps the descriptor open.
    posix_spawn_file_actions_adddup2(&actions, file.fd(), file.fd());
  }
  // The installer outlives the program that started it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // pkexec and dpkg are looked up in PATH, while a program already has its full /proc path. The
  // result is an error number returned directly, not through errno.
  const int rc = package ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                         : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child has its own copy by now, so the parent's can go whether or not the start worked.
  if (input >= 0) close(input);
  if (rc != 0) {
    errorText = command[0] + ": " + std::strerror(rc);
    return false;
  }
  started.pid = pid;
  started.kind = request.kind;
  started.throughPkexec = package && !root;
  return true;
}

// Turns the raw status from waitpid into an outcome. Codes 126 and 127 count as a refusal only
// when pkexec was in front; from dpkg itself they keep the default status, like other non-zero
// codes.
InstallOutcome PackageOutcome(int waitStatus, bool throughPkexec) {
  InstallOutcome outcome;
  const std::string who = throughPkexec ? "pkexec dpkg -i" : "dpkg -i";
  if (WIFSIGNALED(waitStatus)) {
    outcome.text = who + " ended by signal " + std::to_string(WTERMSIG(waitStatus));
    return outcome;
  }
  if (!WIFEXITED(waitStatus)) {
    outcome.text = who + " ended in an unknown way";
    return outcome;
  }
  outcome.exitCode = WEXITSTATUS(waitStatus);
  outcome.text = who + " exited with " + std::to_string(outcome.exitCode);
  if (outcome.exitCode == 0) {
    outcome.status = InstallStatus::kInstalled;
  } else if (throughPkexec && (outcome.exitCode == 126 || outcome.exitCode == 127)) {
    // pkexec's own codes: the authentication was dismissed (126) or the
    // user is not authorised (127); dpkg never ran.
    outcome.status = InstallStatus::kRefused;
  }
  return outcome;
}

// Polls every 50 milliseconds so that a stop request is noticed while dpkg runs. Stopping ends the
// wait, not the installation, and the process is then left unreaped.
InstallOutcome WaitForPackageInstall(const StartedInstaller& started, const std::function<bool()>& stopRequested) {
  InstallOutcome outcome;
  if (started.pid <= 0 || started.kind != InstallerKind::kPackage) {
    outcome.text = "no package installation was started";
    return outcome;
  }
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(started.pid, &status, WNOHANG);
    // Looked at before the stop request, so an installation that has already ended is reported
    // with its real result.
    if (ended == started.pid) return PackageOutcome(status, started.throughPkexec);
    if (ended < 0 && errno != EINTR) {
      outcome.text = std::string("waitpid: ") + std::strerror(errno);
      return outcome;
    }
    if (stopRequested && stopRequested()) {
      outcome.status = InstallStatus::kStopped;
      outcome.text = "no longer waited for";
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Puts the exit code in place of the first "%d", so "code %d" with exit code 1 becomes "code 1".
// This is a plain text replacement, so other percent signs do no harm.
std::string InstallFailureText(const InstallOutcome& outcome, const std::string& refused, std::string failed) {
  if (outcome.status == InstallStatus::kRefused) return refused;
  const size_t at = failed.find("%d");
  if (at != std::string::npos) failed.replace(at, 2, std::to_string(outcome.exitCode));
  return failed;
}

// The setting holds the path of a key file, not the key. An absent setting, an unreadable file,
// one above 65536 bytes or one without the PEM header all give an empty string.
std::string LoadPublisherKey(const std::filesystem::path& settingsFile) {
  const std::string keyFile =
      platform::GetProfileString(settingsFile, kPublisherKeySection, kPublisherKeyKey, "", 4096);
  if (keyFile.empty()) return {};
  const std::optional<std::string> pem = platform::ReadWholeFile(keyFile);
  if (!pem || pem->size() > (1 << 16) || pem->find("-----BEGIN PUBLIC KEY-----") == std::string::npos) return {};
  return *pem;
}

}  // namespace update
