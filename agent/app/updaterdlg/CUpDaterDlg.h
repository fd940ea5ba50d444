// The agent's updater dialog, run once at start-up before the main window:
// it compares the local "version.ini" with the published one and, when the
// user agrees to the offered version, downloads the installer (and its
// second file) on a worker thread with progress and starts the verified
// installer; the agent then ends. Escape or Cancel ends the download and the
// agent goes on. Every decision is CUpDaterFlow's; the worker only posts to
// the dialog and is told to stop and joined before the dialog is freed.
#pragma once

#include <wx/dialog.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "agent/app/updater/Updater.h"
#include "agent/app/updaterdlg/UpDaterFlow.h"

class SettingsRecord;
class wxGauge;
class wxStaticText;

class CUpDaterDlg : public wxDialog {
 public:
  static constexpr int IDD = 134;
  static constexpr int IDC_PROGRESS = 1000;
  static constexpr int IDC_TEXT = 1002;

  // `ask` puts the question (true: Yes), `tell` shows why a package was not
  // installed; unset: message boxes.
  CUpDaterDlg(wxWindow* parent, agentupdate::UpdaterConfig config,
              std::function<bool(const std::string&)> ask = {},
              std::function<void(const std::string&)> tell = {});
  ~CUpDaterDlg() override;

  // The check, the question, the download and the installer's start:
  // CUpDaterFlow::kResultInstallerStarted when the installer runs.
  int Run();

  const CUpDaterFlow& flow() const { return flow_; }
  wxGauge* progressBar() const { return bar_; }
  wxStaticText* text() const { return text_; }
  pid_t startedProcess() const { return started_; }
  const agentupdate::Updater& updater() const { return *updater_; }

 private:
  void UpdaterThread();
  void OnUpdaterDone(bool downloaded);
  // A failure the user is told of (the tell seam, else a message box).
  void Tell(const std::string& text);
  void OnInstallDone(const update::InstallOutcome& outcome);
  void OnCancel();
  void StopWorker();
  void ReportProgress(uint64_t done, uint64_t total);

  std::function<bool(const std::string&)> ask_;
  std::function<void(const std::string&)> tell_;
  CUpDaterFlow flow_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<agentupdate::Updater> updater_;
  std::thread worker_;
  std::atomic<int> shownPermille_{-1};
  wxStaticText* text_ = nullptr;
  wxGauge* bar_ = nullptr;
  wxWindow* cancel_ = nullptr;
  pid_t started_ = 0;
};

// The agent's update check at start-up, for AgentAppSeams::updateCheck:
// the publisher key is the settings' [Update] PublisherKeyFile. Fields left
// empty: the running program's folder, the private download folder, the
// system's trust (or CORVANE_CA_FILE), message boxes, root or not as the
// effective user is.
struct AgentUpdateOptions {
  std::filesystem::path programDir;
  std::filesystem::path downloadFolder;
  std::string caFile;
  std::function<bool(const std::string&)> ask;
  std::function<void(const std::string&)> tell;
  std::function<bool()> runningAsRoot;
};

// The message for a package that was not installed.
std::string UpDaterInstallFailureText(const update::InstallOutcome& outcome);
int RunAgentUpdateCheck(SettingsRecord& settings, const AgentUpdateOptions& options = {});
