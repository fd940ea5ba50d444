/*
 * Finds out whether another version is to be offered, downloads its files and starts the installer
 * once its signature holds. Updater works in steps that feed each other: the local version file
 * gives the address of the published one, comparing the two decides the offer, and the published
 * one gives the download addresses. The verified installer then stays open in installer_ with its
 * signature until StartInstaller uses both. Failed fetches, refused signatures and failed package
 * installations leave their reason in lastError_.
 */
#include "agent/app/updater/Updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/codesign/CodeSignature.h"
#include "platform/ini/IniFile.h"

namespace agentupdate {

std::string LoadAgentPublisherKey(const std::filesystem::path& profile,
                                  const std::filesystem::path& systemKeyFile) {
  // A key file named in the settings settles the matter, even when it yields no key: the result is
  // then empty and the system key is not tried in its place.
  if (!platform::GetProfileString(profile, update::kPublisherKeySection, update::kPublisherKeyKey, "", 4096)
           .empty())
    return update::LoadPublisherKey(profile);
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The checks
  // below use the descriptor, so the file examined is the same one that is read.
  const int fd = open(systemKeyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  struct stat st {};
  std::string pem;
  // Group and others must lack write permission, so mode 0644 passes and 0666 does not. The size
  // must lie between 1 and 65536 bytes, which also bounds the allocation below.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size > 0 && st.st_size <= (1 << 16)) {
    pem.resize(static_cast<size_t>(st.st_size));
    // A short read empties the text, so a partly read key is not returned.
    if (pread(fd, pem.data(), pem.size(), 0) != st.st_size) pem.clear();
  }
  close(fd);
  return pem.find("-----BEGIN PUBLIC KEY-----") == std::string::npos ? std::string() : pem;
}

namespace {

constexpr size_t kVersionChars = 64;
constexpr size_t kUrlChars = 1024;

// Folds the detailed download statuses into the few codes of Get; a status without its own case
// counts as a network error.
int CodeOf(update::DownloadStatus status) {
  switch (status) {
    case update::DownloadStatus::kOk:
      return kDownloadOk;
    case update::DownloadStatus::kBadUrl:
    case update::DownloadStatus::kNotHttps:
    case update::DownloadStatus::kBadName:
      return kDownloadBadUrl;
    case update::DownloadStatus::kHttpStatus:
      return kDownloadHttpStatus;
    case update::DownloadStatus::kFileError:
    case update::DownloadStatus::kNoFolder:
      return kDownloadFileError;
    default:
      return kDownloadNetwork;
  }
}

// The name of the installer keeps only the kind the address names.
std::string InstallerFileName(const std::string& url) {
  // The query and fragment go first so that the kind is judged by the path: from "/a.deb?v=2" only
  // "/a.deb" is looked at.
  const std::string path = url.substr(0, url.find_first_of("?#"));
  // The suffix has to survive in the local name, because StartInstaller works out the kind again
  // from the saved file's name.
  return update::InstallerKindOf(path) == update::InstallerKind::kPackage
             ? std::string(kInstallerName) + ".deb"
             : kInstallerName;
}

}  // namespace

void UpdateVersionFile::Read() {
  const platform::IniDocument ini = platform::IniDocument::Load(filePath);
  currentVersion = ini.GetString("Version", "CurrentVersion", "", kVersionChars);
  versionUrl = ini.GetString("UpDate", "VersionURL", "", kUrlChars);
  installerUrl = ini.GetString("UpDate", "ExecDLURL", "", kUrlChars);
  secondUrl = ini.GetString("UpDate", "DLURL", "", kUrlChars);
  // Only the value 1 permits going back; a missing key reads as 0.
  allowDowngrade = ini.GetInt("UpDate", "AllowDowngrade", 0) == 1;
}

int HttpFileDownload::Get(std::string& result, const std::string& address,
                          const std::filesystem::path& folder, const std::string& name) {
  result.clear();
  update::DownloadOptions options;
  options.userAgent = "Corvane";
  options.caFile = caFile;
  options.progress = progressBar;
  options.abortRequested = abortRequested;
  const update::DownloadStatus status =
      update::DownloadUpdateFile(address, folder, name, options, file, statusCode, result);
  // A failure without a text of its own gets the name of its status, so that lastError_ can say
  // more than the address.
  if (status != update::DownloadStatus::kOk && result.empty()) result = update::DownloadStatusName(status);
  return CodeOf(status);
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  if (config_.downloadFolder.empty()) config_.downloadFolder = update::PrivateDownloadFolder("Corvane");
}

bool Updater::ReadLocalVersion() {
  local_ = std::make_unique<UpdateVersionFile>(config_.programFolder, kVersionFileName);
  local_->Read();
  return !local_->versionUrl.empty();
}

// Hands the file to `out` only on success; on failure `out` keeps what it held and lastError_ gets
// the address and the reason.
bool Updater::Fetch(const std::string& url, const std::string& name, bool withProgress,
                    update::DownloadedFile& out) {
  HttpFileDownload download;
  download.caFile = config_.caFile;
  download.abortRequested = config_.abortRequested;
  if (withProgress) download.progressBar = progressBar;
  std::string result;
  if (download.Get(result, url, config_.downloadFolder, name) != kDownloadOk) {
    lastError_ = url + ": " + result;
    return false;
  }
  out = std::move(download.file);
  return true;
}

// Fetches a file together with its ".sig" and returns the signature's bytes. The signature is not
// checked against the key here: the caller must do that before using `out`.
bool Updater::FetchVerified(const std::string& url, const std::string& name, bool withProgress,
                            update::DownloadedFile& out, std::string& signature) {
  update::DownloadedFile sig;
  if (!Fetch(url, name, withProgress, out) || !Fetch(url + ".sig", name + ".sig", false, sig)) {
    // The file itself may have arrived when its signature did not, so it is dropped here as well.
    out.Discard();
    return false;
  }
  signature.assign(static_cast<size_t>(sig.size()), '\0');
  // Reading at offset 0 does not depend on where the download left the descriptor's file position.
  const bool read =
      pread(sig.fd(), signature.data(), signature.size(), 0) == static_cast<ssize_t>(sig.size());
  sig.Discard();
  if (!read) {
    out.Discard();
    lastError_ = url + ".sig: unreadable";
    return false;
  }
  return true;
}

bool Updater::CheckForUpdate() {
  if (!local_ && !ReadLocalVersion()) return false;
  // Reached with local_ already set, for example when an earlier ReadLocalVersion loaded a file
  // without an address and returned false.
  if (local_->versionUrl.empty()) return false;
  update::DownloadedFile copy;
  const std::string name = std::string(kDownloadedVersionPrefix) + kVersionFileName;
  if (!Fetch(local_->versionUrl, name, false, copy)) return false;
  // The published file is read back by its path, so `copy` must not be discarded until Read has
  // finished.
  downloaded_ = std::make_unique<UpdateVersionFile>(config_.downloadFolder, name);
  downloaded_->Read();
  copy.Discard();
  // Permission to go back comes from the local file; an AllowDowngrade in the published one has no
  // influence.
  return update::DecideOffer(local_->currentVersion, downloaded_->currentVersion, local_->allowDowngrade) !=
         update::Offer::kNone;
}

bool Updater::DownloadInstaller() {
  // Results of an earlier attempt are cleared first. Otherwise a failed retry would leave an old
  // installer open for StartInstaller to pick up.
  installer_.Discard();
  second_.Discard();
  installerPath_.clear();
  signatureRefused_ = false;
  if (!local_ || !downloaded_ || downloaded_->installerUrl.empty()) return false;
  // The offer is decided again here, so calling this method without regard to CheckForUpdate's
  // answer still downloads nothing unless a version is on offer.
  if (update::DecideOffer(local_->currentVersion, downloaded_->currentVersion, local_->allowDowngrade) ==
      update::Offer::kNone) {
    return false;
  }
  const std::string name = InstallerFileName(downloaded_->installerUrl);
  // The installer shows its progress too (the bar would stand still otherwise).
  if (!FetchVerified(downloaded_->installerUrl, name, true, installer_, installerSignature_)) return false;
  // A publisher key that is missing or wrong fails here already, before the
  // second download.
  const platform::SignatureCheck check =
      platform::VerifyDetachedSignature(installer_.fd(), installerSignature_, config_.publisherKeyPem);
  if (check != platform::SignatureCheck::kValid) {
    lastError_ = downloaded_->installerUrl + ": " + platform::SignatureCheckName(check);
    signatureRefused_ = true;
    installer_.Discard();
    return false;
  }
  // The path is set only after the signature has held, so a non-empty installerPath() means that a
  // verified installer is at hand.
  installerPath_ = installer_.path();
  if (downloaded_->secondUrl.empty()) return true;
  std::string secondSignature;
  if (!FetchVerified(downloaded_->secondUrl, kSecondFileName, true, second_, secondSignature)) {
    // The two files count as a pair: when the second one fails, the installer that already
    // verified is given up too.
    installer_.Discard();
    installerPath_.clear();
    return false;
  }
  const platform::SignatureCheck secondCheck =
      platform::VerifyDetachedSignature(second_.fd(), secondSignature, config_.publisherKeyPem);
  if (secondCheck != platform::SignatureCheck::kValid) {
    lastError_ = downloaded_->secondUrl + ": " + platform::SignatureCheckName(secondCheck);
    signatureRefused_ = true;
    second_.Discard();
    installer_.Discard();
    installerPath_.clear();
    return false;
  }
  return true;
}

bool Updater::StartInstaller(pid_t* process, std::string& errorText) {
  if (process) *process = 0;
  started_ = {};
  if (!installer_.IsOpen()) {
    errorText = "no installer downloaded";
    return false;
  }
  update::StartRequest request;
  request.kind = update::InstallerKindOf(installer_.path().filename().string());
  request.runningAsRoot = config_.runningAsRoot;
  // On failure the installer is discarded, so another start needs a new DownloadInstaller.
  if (!update::VerifyAndStart(installer_, installerSignature_, config_.publisherKeyPem, request, started_,
                              errorText)) {
    installer_.Discard();
    installerPath_.clear();
    return false;
  }
  if (process) *process = started_.pid;
  return true;
}

update::InstallOutcome Updater::WaitForInstall(const std::function<bool()>& stopRequested) {
  update::InstallOutcome outcome = update::WaitForPackageInstall(started_, stopRequested);
  // A wait that was given up says nothing about the installation itself, so started_ and the
  // package file stay in place for a process that may still be running.
  if (outcome.status == update::InstallStatus::kStopped) return outcome;
  // The package is no longer needed, installed or not.
  started_ = {};
  installer_.Discard();
  installerPath_.clear();
  if (outcome.status != update::InstallStatus::kInstalled) lastError_ = outcome.text;
  return outcome;
}

}  // namespace agentupdate
