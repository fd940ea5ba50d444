// What the agent's updater dialog decides, without a window: whether the
// dialog shows at all, what the user's answer and the download's end lead
// to, and what a cancel does. The dialog's result is the one the agent's
// start-up reads: kResultInstallerStarted (the agent ends) or kResultGoOn.
#pragma once

#include <string>

class CUpDaterFlow {
 public:
  static constexpr int kResultGoOn = 1;              // IDOK
  static constexpr int kResultInstallerStarted = 2;  // IDCANCEL
  enum class Step { Checking, Asking, Downloading, Installing, Ended };

  // The check before the dialog shows: a local "version.ini" with an
  // address, and an offer. False: the dialog ends at once, never seen.
  bool OnCheck(bool haveLocalVersion, bool offered);
  // The answer to 129; true: the download starts and the dialog shows.
  bool OnAnswer(bool yes);
  // Escape or Cancel: true when the download must be told to stop. A
  // package being installed is not stopped.
  bool OnCancel();
  // The download ended (WM_UPDATER_DONE): true when the installer is to be
  // started now (downloaded, not cancelled, with an installer).
  bool OnUpdaterDone(bool downloaded, bool haveInstaller);
  // The installer's start; `package`: it is installed while the dialog
  // waits, and true is returned (the wait starts). A program that started
  // ends the agent.
  bool OnInstallerStart(bool started, bool package = false);
  // The package's installation ended: only an installed package ends the
  // agent; a failure (reported to the user) lets it go on.
  void OnInstallEnd(bool installed);

  Step step() const { return step_; }
  bool cancelled() const { return cancelled_; }
  int result() const { return result_; }

 private:
  void End(int result);
  Step step_ = Step::Checking;
  bool cancelled_ = false;
  int result_ = kResultGoOn;
};

// The dialog's texts in the language of the environment (English or
// Japanese).
enum UpDaterTextId {
  IDS_UPDATER_CHECKING = 117,
  IDS_UPDATER_TITLE = 118,
  IDS_UPDATER_QUESTION = 129,
  IDS_UPDATER_CANCEL = 9001,
  IDS_UPDATER_INSTALLING = 9002,
  IDS_UPDATER_REFUSED = 9003,
  IDS_UPDATER_INSTALL_FAILED = 9004,  // one %d: dpkg's exit code
  IDS_UPDATER_UNVERIFIED = 9005,
  IDS_UPDATER_DOWNLOAD_FAILED = 9006,
  IDS_UPDATER_START_FAILED = 9007,
};
std::string UpDaterText(int id);
