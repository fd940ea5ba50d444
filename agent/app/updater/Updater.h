// The agent's update check: "version.ini" in the program folder names this
// installation's version and where the newest "version.ini" is published;
// when the published version is newer (or older, where the local file allows
// going back), the installer and an optional second file are downloaded into
// the user's private temporary folder under names the agent chooses, each is
// checked against its detached signature (the file's address + ".sig") and
// the publisher key of the settings, and only a verified installer is
// started. The updater dialog and the maintenance thread drive this class.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/update/UpdateCore.h"

namespace agentupdate {

inline constexpr const char* kVersionFileName = "version.ini";
inline constexpr const char* kDownloadedVersionPrefix = "new-";
inline constexpr const char* kInstallerName = "Corvane-update";
inline constexpr const char* kSecondFileName = "Corvane-update-data";

struct UpdateVersionFile {
  std::string currentVersion;  // [Version] CurrentVersion
  std::string versionUrl;      // [UpDate] VersionURL
  std::string installerUrl;    // [UpDate] ExecDLURL
  std::string secondUrl;       // [UpDate] DLURL
  // [UpDate] AllowDowngrade=1: an older published version is offered too.
  bool allowDowngrade = false;
  std::filesystem::path filePath;

  UpdateVersionFile(const std::filesystem::path& folder, const std::string& fileName)
      : filePath(folder / fileName) {}
  // Missing keys (and a missing file) read as empty texts.
  void Read();
};

// The publisher key that checks downloads: the one the settings name
// ([Update] PublisherKeyFile of `profile`), else the installation's own,
// `systemKeyFile` (/etc/corvane/publisher-key.pem, which the administrator
// places; the package ships none), taken only when it is a regular file of
// root that no one else may write. "" when there is neither: then nothing
// downloaded is ever started.
inline constexpr const char* kSystemPublisherKeyFile = "/etc/corvane/publisher-key.pem";
std::string LoadAgentPublisherKey(const std::filesystem::path& profile,
                                  const std::filesystem::path& systemKeyFile = kSystemPublisherKeyFile);

// HttpFileDownload::Get's codes.
enum : int {
  kDownloadOk = 0,
  kDownloadBadUrl = -1,
  kDownloadHttpStatus = -2,
  kDownloadFileError = -4,
  kDownloadNetwork = -99,
};

// One GET into a file of the private download folder.
class HttpFileDownload {
 public:
  std::string caFile;
  std::function<void(uint64_t, uint64_t)> progressBar;
  std::function<bool()> abortRequested;
  long statusCode = 0;
  update::DownloadedFile file;

  // 0 on success, else one of the codes above; `result` gets the error's text.
  int Get(std::string& result, const std::string& address, const std::filesystem::path& folder,
          const std::string& name);
};

struct UpdaterConfig {
  std::filesystem::path programFolder;
  // Where downloads go; empty: the private temporary folder's "Corvane".
  std::filesystem::path downloadFolder;
  std::string publisherKeyPem;  // empty: nothing downloaded is ever started
  std::string caFile;           // empty: the system's trust
  std::function<bool()> abortRequested;
  // Whether the agent runs as root (a package goes to dpkg directly, else
  // through pkexec); unset: the effective user is root.
  std::function<bool()> runningAsRoot;
};

class Updater {
 public:
  explicit Updater(UpdaterConfig config);

  // (bytes done, total): the dialog's progress bar, set by the worker thread.
  std::function<void(uint64_t, uint64_t)> progressBar;

  // Reads the local "version.ini"; true when it names a version address.
  bool ReadLocalVersion();
  // Fetches the published "version.ini" (read, then deleted); true when its
  // version is to be offered.
  bool CheckForUpdate();
  // Downloads the installer and the second file; both must verify.
  bool DownloadInstaller();
  // Checks the installer's signature again on the kept descriptor and starts
  // it; false when nothing was started.
  bool StartInstaller(pid_t* process, std::string& errorText);
  // Whether the started installer is a package, installed while the agent
  // waits (WaitForInstall); a program runs on by itself.
  bool installingPackage() const {
    return started_.kind == update::InstallerKind::kPackage && started_.pid > 0;
  }
  // Waits for the started package's installation to end (on a worker
  // thread: it blocks); `stopRequested` gives the wait up.
  update::InstallOutcome WaitForInstall(const std::function<bool()>& stopRequested);

  const UpdateVersionFile* localVersion() const { return local_.get(); }
  const UpdateVersionFile* downloadedVersion() const { return downloaded_.get(); }
  const std::filesystem::path& installerPath() const { return installerPath_; }
  const std::string& lastError() const { return lastError_; }
  // The last download was refused because its signature did not verify.
  bool signatureRefused() const { return signatureRefused_; }

 private:
  bool Fetch(const std::string& url, const std::string& name, bool withProgress, update::DownloadedFile& out);
  bool FetchVerified(const std::string& url, const std::string& name, bool withProgress,
                     update::DownloadedFile& out, std::string& signature);

  UpdaterConfig config_;
  std::unique_ptr<UpdateVersionFile> local_;
  std::unique_ptr<UpdateVersionFile> downloaded_;
  std::filesystem::path installerPath_;
  update::DownloadedFile installer_;
  std::string installerSignature_;
  update::StartedInstaller started_;
  update::DownloadedFile second_;
  std::string lastError_;
  bool signatureRefused_ = false;
};

}  // namespace agentupdate
