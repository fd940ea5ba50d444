// The shell's self-update: the update profile "CorvaneShellVersion.ini" in the
// program folder names the installed version and where the newest profile is
// published; a newer published version (or an older one where the installed
// profile allows going back) is downloaded with its installer and optional
// updater program, each checked against its detached signature (the file's
// address + ".sig") under the publisher key of the settings, and only
// verified files are started. The updater dialog drives this class on its
// worker threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/update/UpdateCore.h"

struct UpdateServerInfo {
  std::string versionUrl;    // [UpdateServerInfo] VersionUrl
  std::string updaterUrl;    // [UpdateServerInfo] UpdaterUrl (may be empty)
  std::string installerUrl;  // [UpdateServerInfo] InstallerUrl
};

class CKFUpdateProfile {
 public:
  explicit CKFUpdateProfile(std::filesystem::path iniPath) : iniPath_(std::move(iniPath)) {}
  // With `sync`, the program's own version replaces a different one in the file.
  void ReadProfile(bool sync);

  const std::filesystem::path& iniPath() const { return iniPath_; }
  std::string currentVersion;
  // [VersionInfo] AllowDowngrade=1 in the installed profile: an older
  // published version is offered too.
  bool allowDowngrade = false;
  UpdateServerInfo server;

 private:
  std::filesystem::path iniPath_;
};

struct KFUpdaterConfig {
  std::filesystem::path programFolder;
  // Downloads (the published profile too); empty: the private temporary
  // folder's "CorvaneShell".
  std::filesystem::path downloadFolder;
  std::string publisherKeyPem;  // empty: nothing downloaded is ever started
  std::string caFile;           // empty: the system's trust
  // Where the updater program keeps its backup; empty: <data>/CorvaneShell.
  std::filesystem::path backupFolder;
  std::function<bool()> abortRequested;
  // Whether the shell runs as root (a package goes to dpkg directly, else
  // through pkexec); unset: the effective user is root.
  std::function<bool()> runningAsRoot;
};

class CKFUpdater {
 public:
  inline static const char* const kProfileName = "CorvaneShellVersion.ini";
  inline static const char* const kNewProfileName = "NewCorvaneShellVersion.ini";
  inline static const char* const kInstallerName = "CorvaneShell-update";
  inline static const char* const kUpdaterName = "CorvaneShell-updater";

  explicit CKFUpdater(KFUpdaterConfig config);

  // (bytes done, total) after every block: the dialog's progress bar.
  std::function<void(uint64_t, uint64_t)> progress;

  bool CheckNewerVersion();
  bool DownloadNewerVersion();
  // Started process ids go to *process (0 when none).
  bool InstallNewerVersion(pid_t* process = nullptr);
  // Whether what InstallNewerVersion started is a package, installed while
  // the shell waits (WaitForInstall); a program runs on by itself.
  bool installingPackage() const { return started_.kind == update::InstallerKind::kPackage && started_.pid > 0; }
  // Waits for the package's installation to end (on a worker thread: it
  // blocks); `stopRequested` gives the wait up.
  update::InstallOutcome WaitForInstall(const std::function<bool()>& stopRequested);

  bool CreateIniFilepath(const std::string& fileName, std::filesystem::path& out) const;
  static bool LoadUpdateProfile(std::unique_ptr<CKFUpdateProfile>& profile, const std::filesystem::path& path,
                                bool sync);
  // Downloads `url` and its signature into the download folder as `name`.
  bool DownloadFile(const std::string& url, const std::string& name, update::DownloadedFile& out,
                    std::string& signature);

  class CGetFile {
   public:
    static bool DownloadFile(const std::filesystem::path& destination, const std::string& source,
                             const KFUpdaterConfig& config, const std::function<void(uint64_t, uint64_t)>& progress,
                             update::DownloadedFile& out);
  };

  const CKFUpdateProfile* installedProfile() const { return installed_.get(); }
  const CKFUpdateProfile* newProfile() const { return new_.get(); }
  const std::filesystem::path& installerPath() const { return installerPath_; }
  const std::filesystem::path& updaterPath() const { return updaterPath_; }

 private:
  KFUpdaterConfig config_;
  std::unique_ptr<CKFUpdateProfile> installed_;
  std::unique_ptr<CKFUpdateProfile> new_;
  std::filesystem::path installerPath_;
  std::filesystem::path updaterPath_;
  update::DownloadedFile installer_;
  update::DownloadedFile updater_;
  std::string installerSignature_;
  std::string updaterSignature_;
  update::StartedInstaller started_;
};
