/*
 * Finds, downloads, verifies and starts a newer release of the shell. CheckNewerVersion compares
 * the installed profile with the server's and keeps the latter in new_ only when there is
 * something to offer. DownloadNewerVersion works from new_ and leaves the installer, an optional
 * updater and their signatures in members; InstallNewerVersion verifies these and starts one of
 * them, and WaitForInstall follows the process recorded in started_. The calls depend on that
 * order, because each uses what the one before it left behind.
 */
#include "shell/ui/selfupdate/KFUpdater.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "common/Utils.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/fs/Locations.h"
#include "platform/ini/IniFile.h"
#include "shell/storage/backend/CrvFileTransferInterface.h"
#include "shell/storage/log/SessionLog.h"

namespace {

constexpr size_t kVersionChars = 64;
constexpr size_t kUrlChars = 512;
constexpr size_t kBlock = 20000;

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  // A line longer than 2047 characters is cut off. The arguments go to snprintf unchanged, so
  // strings must be passed as c_str().
  char line[2048];
  std::snprintf(line, sizeof line, format, args...);
  LogText(level, line);
}

// The query and fragment are cut off before the kind is judged, so a URL ending in ".deb?x=1"
// counts as one ending in ".deb"; without either, the whole URL is used. The suffix matters later,
// when InstallNewerVersion derives the kind again from the local file name.
std::string NameFor(const std::string& base, const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  return update::InstallerKindOf(path) == update::InstallerKind::kPackage ? base + ".deb" : base;
}

// The file's signature, read whole from its descriptor.
bool ReadSignature(const update::DownloadedFile& file, std::string& out) {
  // pread takes its offset as an argument and leaves the descriptor's position alone. A short read
  // or an error (-1) differs from the expected size and returns false.
  out.assign(static_cast<size_t>(file.size()), '\0');
  return pread(file.fd(), out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
}

}  // namespace

// A missing file is only logged and leaves the fields as they were, so callers recognise it by an
// empty currentVersion. With sync the running program's version takes precedence over the one in
// the file; without it the file is taken at its word.
void CKFUpdateProfile::ReadProfile(bool sync) {
  std::error_code ec;
  if (!std::filesystem::exists(iniPath_, ec)) {
    LogText(SL_ERROR, "CKFUpdateProfile::ReadProfile(): PathFileExists() failed!");
    return;
  }
  platform::IniDocument ini = platform::IniDocument::Load(iniPath_);
  currentVersion = ini.GetString("VersionInfo", "CurrentVersion", "", kVersionChars);
  // Only the value 1 permits a downgrade; a missing entry reads as 0.
  allowDowngrade = ini.GetInt("VersionInfo", "AllowDowngrade", 0) == 1;
  if (sync) {
    std::string own;
    if (!Version::GetProductVersion(own)) {
      LogText(SL_ERROR, "CKFUpdateProfile::ReadProfile(): Version::GetProductVersion() failed!");
    } else if (own != currentVersion) {
      Log(SL_WARNING, "CKFUpdateProfile::ReadProfile(): versions from ini file (%s) and exe resource (%s) are different!",
          currentVersion.c_str(), own.c_str());
      // If the file says 1.0 and the program is 1.1, the file is rewritten and the comparison with
      // the server uses 1.1. When the program's version cannot be read, the file's value stays.
      platform::WriteProfileString(iniPath_, "VersionInfo", "CurrentVersion", own);
      currentVersion = own;
    }
  }
  server.versionUrl = ini.GetString("UpdateServerInfo", "VersionUrl", "", kUrlChars);
  server.updaterUrl = ini.GetString("UpdateServerInfo", "UpdaterUrl", "", kUrlChars);
  server.installerUrl = ini.GetString("UpdateServerInfo", "InstallerUrl", "", kUrlChars);
}

CKFUpdater::CKFUpdater(KFUpdaterConfig config) : config_(std::move(config)) {
  // Defaults replace only empty settings. The program folder and the publisher key get none, so
  // the caller has to supply them.
  if (config_.downloadFolder.empty()) config_.downloadFolder = update::PrivateDownloadFolder("CorvaneShell");
  if (config_.backupFolder.empty()) config_.backupFolder = platform::Locations::DataHome() / "CorvaneShell";
}

bool CKFUpdater::CreateIniFilepath(const std::string& fileName, std::filesystem::path& out) const {
  if (config_.programFolder.empty()) {
    LogText(SL_ERROR, "CKFUpdater::CreateIniFilepath(): GetModuleFileName() failed!");
    return false;
  }
  out = config_.programFolder / fileName;
  return true;
}

// Replaces whatever profile was held and returns true even if the file is missing; whether the
// content is usable shows only in the fields, which CheckNewerVersion tests afterwards.
bool CKFUpdater::LoadUpdateProfile(std::unique_ptr<CKFUpdateProfile>& profile, const std::filesystem::path& path,
                                   bool sync) {
  profile = std::make_unique<CKFUpdateProfile>(path);
  profile->ReadProfile(sync);
  return true;
}

// Returns true only for kOk. The destination is split into folder and file name for the download,
// and a source that does not parse as an HTTP URL is refused before anything is requested.
bool CKFUpdater::CGetFile::DownloadFile(const std::filesystem::path& destination, const std::string& source,
                                        const KFUpdaterConfig& config,
                                        const std::function<void(uint64_t, uint64_t)>& progress,
                                        update::DownloadedFile& out) {
  Log(SL_INFO, "CKFUpdater::CGetFile::DownloadFile() with src arg: \"%s\", with dst arg: \"%s\" invoked...",
      source.c_str(), destination.c_str());
  const auto url = platform::ParseHttpUrl(source);
  if (!url) {
    Log(SL_ERROR, "CKFUpdater::CGetFile::DownloadFile(): AfxParseURL() failed with arg: \"%s\"", source.c_str());
    return false;
  }
  update::DownloadOptions options;
  options.userAgent = "CorvaneShell@Windows Updater";
  options.caFile = config.caFile;
  options.blockSize = kBlock;
  options.abortRequested = config.abortRequested;
  // The speed is measured over windows of at least 500 ms.
  auto windowStart = std::chrono::steady_clock::now();
  uint64_t windowBytes = 0, lastDone = 0;
  // The callback gets the running total, so the bytes since the last call are the difference from
  // lastDone. It refers to locals of this function, which is sound because options does not
  // outlive the call.
  options.progress = [&](uint64_t done, uint64_t total) {
    windowBytes += done - lastDone;
    lastDone = done;
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - windowStart).count();
    std::string speed;
    FormatTransferSpeed(speed, seconds > 0 ? static_cast<float>(windowBytes / seconds) : 0.0f);
    // The speed is computed before the window is reset. With 200000 bytes after 400 ms it shows
    // 500000 bytes per second and the window goes on; the first call at 500 ms or later reports
    // once more and then starts a new window from zero.
    if (now - windowStart >= std::chrono::milliseconds(500)) {
      windowStart = now;
      windowBytes = 0;
    }
    Log(SL_DEBUG, "CKFUpdater::CGetFile::DownloadFile(): Downloaded: %llu / %llu Speed: %s",
        static_cast<unsigned long long>(done), static_cast<unsigned long long>(total), speed.c_str());
    if (progress) progress(done, total);
  };
  long status = 0;
  std::string error;
  const update::DownloadStatus result =
      update::DownloadUpdateFile(source, destination.parent_path(), destination.filename().string(), options, out,
                                 status, error);
  switch (result) {
    case update::DownloadStatus::kOk:
      return true;
    case update::DownloadStatus::kHttpStatus:
      Log(SL_ERROR, "CKFUpdater::CGetFile::DownloadFile(): CHttpFile::SendRequest() failed with error: \"%d\"",
          static_cast<int>(status));
      return false;
    // These three outcomes concern the local file and share one message. All others but an HTTP
    // status go to the default branch, which logs the error text or, if that is empty, the name of
    // the status.
    case update::DownloadStatus::kFileError:
    case update::DownloadStatus::kNoFolder:
    case update::DownloadStatus::kBadName:
      Log(SL_ERROR, "CKFUpdater::CGetFile::DownloadFile(): CFile::Open() failed with arg: \"%s\"",
          destination.c_str());
      return false;
    default:
      Log(SL_ERROR, "CKFUpdater::CGetFile::DownloadFile() failed with error msg: \"%s\"",
          (error.empty() ? update::DownloadStatusName(result) : error.c_str()));
      return false;
  }
}

// Fetches a file and its detached signature as a pair: the file first, then the same URL with
// ".sig", then the signature's bytes. If one step fails both files are discarded, so a caller
// never holds a file without its signature. The signature gets an empty progress callback, so the
// caller's progress covers only the file itself.
bool CKFUpdater::DownloadFile(const std::string& url, const std::string& name, update::DownloadedFile& out,
                              std::string& signature) {
  update::DownloadedFile sig;
  if (!CGetFile::DownloadFile(config_.downloadFolder / name, url, config_, progress, out) ||
      !CGetFile::DownloadFile(config_.downloadFolder / (name + ".sig"), url + ".sig", config_, {}, sig) ||
      !ReadSignature(sig, signature)) {
    out.Discard();
    sig.Discard();
    return false;
  }
  // The signature is in memory by now, so its file is no longer needed.
  sig.Discard();
  return true;
}

// False means either that the installed version is current or that the check failed; only the log
// tells them apart. True leaves new_ filled for DownloadNewerVersion.
bool CKFUpdater::CheckNewerVersion() {
  std::filesystem::path installedPath;
  if (!CreateIniFilepath(kProfileName, installedPath)) {
    LogText(SL_ERROR, "CKFUpdater::CheckNewerVersion(): CreateIniFilepath() failed!");
    return false;
  }
  if (!LoadUpdateProfile(installed_, installedPath, true)) {
    LogText(SL_ERROR, "CKFUpdater::CheckNewerVersion(): LoadUpdateProfile() failed!");
    return false;
  }
  if (installed_->currentVersion.empty() || installed_->server.versionUrl.empty()) {
    LogText(SL_ERROR, "CKFUpdater::CheckNewerVersion(): lacking current version info!");
    return false;
  }
  update::DownloadedFile copy;
  if (!CGetFile::DownloadFile(config_.downloadFolder / kNewProfileName, installed_->server.versionUrl, config_,
                              progress, copy)) {
    LogText(SL_ERROR, "CKFUpdater::CheckNewerVersion(): DownloadFile() failed!");
    return false;
  }
  // Read without sync: this profile describes the server's release, and syncing would overwrite
  // its version with that of the running program.
  LoadUpdateProfile(new_, copy.path(), false);
  // A version and an installer URL are required; an updater URL may be missing, and then the
  // installer is started directly.
  if (new_->currentVersion.empty() || new_->server.installerUrl.empty()) {
    LogText(SL_ERROR, "CKFUpdater::CheckNewerVersion(): lacking current version info!");
    copy.Discard();
    new_.reset();
    return false;
  }
  // The permission to downgrade comes from the installed profile, not from the one just
  // downloaded.
  if (update::DecideOffer(installed_->currentVersion, new_->currentVersion, installed_->allowDowngrade) !=
      update::Offer::kNone) {
    LogText(SL_INFO, "CKFUpdater::CheckNewerVersion(): current version needs updating!");
    return true;
  }
  LogText(SL_INFO, "CKFUpdater::CheckNewerVersion(): current version is up to date!");
  copy.Discard();
  // With new_ empty, a later DownloadNewerVersion returns false at once.
  new_.reset();
  return false;
}

bool CKFUpdater::DownloadNewerVersion() {
  // Results of an earlier call are dropped first, so that InstallNewerVersion cannot pick up an
  // old file if this download fails.
  installer_.Discard();
  updater_.Discard();
  installerPath_.clear();
  updaterPath_.clear();
  if (!new_ || new_->server.installerUrl.empty()) return false;
  if (config_.downloadFolder.empty()) {
    LogText(SL_ERROR, "CKFUpdater::DownloadNewerVersion(): CreateTmpFilepath() failed!");
    return false;
  }
  const std::string& installerUrl = new_->server.installerUrl;
  if (!DownloadFile(installerUrl, NameFor(kInstallerName, installerUrl), installer_, installerSignature_)) {
    LogText(SL_ERROR, "CKFUpdater::DownloadNewerVersion(): DownloadFile() failed!");
    return false;
  }
  installerPath_ = installer_.path();
  if (!new_->server.updaterUrl.empty()) {
    if (!DownloadFile(new_->server.updaterUrl, kUpdaterName, updater_, updaterSignature_)) {
      LogText(SL_ERROR, "CKFUpdater::DownloadNewerVersion(): DownloadFile() failed!");
      // The installer has to go as well: InstallNewerVersion falls back to it when no updater is
      // open, and would then run the update without the updater that the server asked for.
      installer_.Discard();
      installerPath_.clear();
      return false;
    }
    updaterPath_ = updater_.path();
  }
  return true;
}

bool CKFUpdater::InstallNewerVersion(pid_t* process) {
  // Zeroed at the start, so the caller finds 0 after every failure and a process id only after a
  // successful start.
  if (process) *process = 0;
  started_ = {};
  // Every file that was downloaded must verify, the one that is not started too.
  for (const auto* file : {&installer_, &updater_}) {
    // A file that is not open was not downloaded, which is normal for the updater; there is
    // nothing to verify then.
    if (!file->IsOpen()) continue;
    const std::string& signature = file == &installer_ ? installerSignature_ : updaterSignature_;
    // The check reads through the open descriptor, not by path, so it applies to the very file
    // that was downloaded.
    const auto check = platform::VerifyDetachedSignature(file->fd(), signature, config_.publisherKeyPem);
    if (check != platform::SignatureCheck::kValid) {
      Log(SL_ERROR, "CKFUpdater::InstallNewerVersion(): code signature of \"%s\" not valid: %s",
          file->path().c_str(), platform::SignatureCheckName(check));
      return false;
    }
  }
  std::string error;
  update::StartRequest request;
  request.runningAsRoot = config_.runningAsRoot;
  // Starts `file` with `request` if it verifies once more as it is started.
  auto start = [&](const update::DownloadedFile& file, const std::string& signature) {
    if (!update::VerifyAndStart(file, signature, config_.publisherKeyPem, request, started_, error)) {
      Log(SL_ERROR, "CKFUpdater::InstallNewerVersion(): Utils::ShellExecuteCommand() failed with arg: \"%s\"",
          file.path().c_str());
      return false;
    }
    if (process) *process = started_.pid;
    return true;
  };
  // The updater has precedence when there is one. It receives the installer's path after
  // "/install" and runs it itself, so the installer is not started here.
  if (updater_.IsOpen()) {
    request.arguments = {"/install", installer_.path().string()};
    if (!config_.backupFolder.empty()) {
      request.arguments.push_back("/backupdir");
      // The folder is passed with a slash at its end, for example ".../CorvaneShell/".
      request.arguments.push_back(config_.backupFolder.string() + "/");
    }
    return start(updater_, updaterSignature_);
  }
  if (installer_.IsOpen()) {
    // The kind is set only when the installer is started directly. It depends on the local name,
    // which NameFor gave the suffix ".deb" for a package.
    request.kind = update::InstallerKindOf(installer_.path().filename().string());
    return start(installer_, installerSignature_);
  }
  LogText(SL_ERROR, "CKFUpdater::InstallNewerVersion(): neither Updater nor Installer found!");
  return false;
}

update::InstallOutcome CKFUpdater::WaitForInstall(const std::function<bool()>& stopRequested) {
  const update::InstallOutcome outcome = update::WaitForPackageInstall(started_, stopRequested);
  // A stopped wait returns before the cleanup: the installation is still running, so its package
  // file and started_ must stay. Both other endings, installed or failed, go on to discard them.
  if (outcome.status == update::InstallStatus::kStopped) {
    LogText(SL_WARNING, "CKFUpdater::WaitForInstall(): the package installation goes on unobserved.");
    return outcome;
  }
  Log(outcome.status == update::InstallStatus::kInstalled ? SL_INFO : SL_ERROR,
      "CKFUpdater::WaitForInstall(): %s", outcome.text.c_str());
  // The package is no longer needed, installed or not.
  started_ = {};
  installer_.Discard();
  installerPath_.clear();
  return outcome;
}
