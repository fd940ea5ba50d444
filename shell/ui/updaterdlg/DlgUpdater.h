// The shell's updater dialog: it runs the update check and then the
// download on two worker threads, one after the other, and shows their
// progress; the user confirms the offered version, and may cancel the check
// or the download (Escape or Cancel) at any time. Every decision is
// CUpdaterFlow's. The workers only post to the dialog; they are told to stop
// and joined before the dialog ends its run, and again before it is freed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/ui/app/SkyfoldApp.h"
#include "shell/ui/dialogs/DlgModalDialog.h"
#include "shell/ui/selfupdate/KFUpdater.h"
#include "shell/ui/updaterdlg/UpdaterFlow.h"

class wxGauge;
class wxStaticText;

class CDlgUpdater : public CDlgModalDialog {
 public:
  static constexpr int IDD = 143;
  static constexpr int IDC_PROGRESS = 1011;
  static constexpr int IDC_TEXT = 1012;

  // What the dialog asks of the program, on the user-interface thread.
  struct Host {
    // Whether any frame runs a transfer (the update is refused then).
    std::function<bool()> transfersRunning;
    // The update was confirmed: the owning frame becomes the main window
    // and every other frame is asked to close.
    std::function<void()> handOver;
    // The question (true: Yes) and the messages; unset: message boxes over
    // the dialog's parent.
    std::function<bool(const std::string&)> ask;
    std::function<void(const std::string&, MessageIcon)> tell;
  };

  CDlgUpdater(wxWindow* parent, KFUpdaterConfig config, Host host = {});
  ~CDlgUpdater() override;

  // 2 at once while a run goes on; otherwise the check, the question and
  // the download: 1 when the installer was started (the shell then closes),
  // 2 when not, or the result a frame ended the dialog with.
  int Run();
  // WM_END_MODAL: the workers are told to stop; the run ends with `result`.
  int OnEndModal(int result) override;

  const CUpdaterFlow& flow() const { return flow_; }
  wxGauge* progressBar() const { return bar_; }
  wxStaticText* text() const { return text_; }
  pid_t startedProcess() const { return started_; }

 private:
  void StartCheck();
  void StartDownload();
  void OnCheckFinish(bool newer);
  void OnDownloadFinish(bool downloaded);
  void StartInstallWait();
  void OnInstallFinish(const update::InstallOutcome& outcome);
  void OnCancel();
  void Apply(CUpdaterFlow::Action action);
  void Finish();
  void StopWorkers();
  bool Ask(const std::string& text);
  void Tell(const std::string& text, MessageIcon icon);
  // Posted by the workers: the bar in thousandths.
  void ReportProgress(uint64_t done, uint64_t total);

  Host host_;
  CUpdaterFlow flow_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<CKFUpdater> updater_;
  std::thread check_;
  std::thread download_;
  std::thread install_;
  update::InstallOutcome installOutcome_;
  std::atomic<int> shownPermille_{-1};
  wxStaticText* text_ = nullptr;
  wxGauge* bar_ = nullptr;
  wxWindow* cancel_ = nullptr;
  bool upToDate_ = false;
  int endedWith_ = 0;  // a result from outside (WM_END_MODAL), else 0
  pid_t started_ = 0;
};

// The message for a package that was not installed.
std::string UpdaterInstallFailureText(const update::InstallOutcome& outcome);

// Command 32980 "Check for Updates" of a frame: the dialog over `frame`,
// with the update profile of the program folder and the publisher key of
// the shell's settings. When the installer started, every frame is asked to
// close so that the shell ends while the installer runs. `config` fields
// left empty come from the program (its folder, its settings).
int RunShellUpdater(wxWindow* frame, ITopLevelFrame* owner, CSkyfoldApp& app, KFUpdaterConfig config = {},
                    CDlgUpdater::Host host = {});
