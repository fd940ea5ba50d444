// What the shell's updater dialog decides, without a window: the steps from
// the check to the installer's start, what each worker's end leads to, what
// a cancel does, and the dialog's texts. The dialog (CDlgUpdater) runs the
// workers and shows what this class says.
#pragma once

#include <string>

class CUpdaterFlow {
 public:
  enum class Step { Idle, Checking, Asking, Downloading, Installing, Ended };
  enum class Action {
    None,
    Ask,                   // message 219 with Yes and No
    StartDownload,         // the frames were handed over; the download thread starts
    RefuseWhileTransfers,  // message 211, then the end
    Install,               // CKFUpdater::InstallNewerVersion
    EndStarted,            // the installer runs: result 1, the shell closes
    EndNotStarted,         // result 2, nothing more to show
    EndUpToDate,           // result 2, message 221 after the dialog
    EndInstallFailed,      // message 220, result 2
    WaitForInstall,        // a package is being installed: wait for its end
    EndPackageFailed,      // the package was not installed: the reason, result 2
  };
  static constexpr int kResultStarted = 1;
  static constexpr int kResultNotStarted = 2;

  // False while a run is going on (busy).
  bool Begin();
  // The check thread ended; `newer`: a version to offer was found.
  Action OnCheckFinish(bool newer);
  // The user's answer to 219.
  Action OnAnswer(bool yes, bool transfersRunning);
  // The download thread ended.
  Action OnDownloadFinish(bool downloaded);
  // `package`: the started installer is a package, installed while the
  // dialog waits (no cancel then).
  Action OnInstallResult(bool started, bool package = false);
  // The package's installation ended.
  Action OnPackageInstalled(bool installed);
  // Escape, Cancel or the close box: true when a worker runs and must be
  // told to stop; the dialog then ends, never with "started".
  bool OnCancel();
  // WM_END_MODAL from the frame (or any end from outside): the run ends.
  void OnEnd();
  // The dialog's end: its result, and the run is over (busy cleared).
  int Finish();

  Step step() const { return step_; }
  bool busy() const { return busy_; }
  bool cancelled() const { return cancelled_; }
  int result() const { return result_; }

 private:
  Action End(Action action, int result);
  Step step_ = Step::Idle;
  bool busy_ = false;
  bool cancelled_ = false;
  bool waitingForPackage_ = false;
  int result_ = kResultNotStarted;
};

// The texts of the updater, in the language of the environment.
enum UpdaterTextId {
  IDS_UPDATE_AVAILABLE = 219,
  IDS_UPDATE_LAUNCH_FAILED = 220,
  IDS_UPDATE_UP_TO_DATE = 221,
  IDS_UPDATE_DOWNLOADING = 775,
  IDS_UPDATE_CHECKING = 776,
  IDS_UPDATE_CONNECTING = 1012,
  IDS_UPDATE_INSTALLING = 9101,
  IDS_UPDATE_REFUSED = 9102,
  IDS_UPDATE_INSTALL_FAILED = 9103,  // one %d: dpkg's exit code
};
std::string UpdaterText(int id);
