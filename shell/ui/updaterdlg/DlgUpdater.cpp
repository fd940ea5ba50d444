/*
 * Runs the self-update as a modal dialog: check, question, download, start of the installer and,
 * for a package, the wait for its installation. The check, the download and the wait each run on a
 * thread of their own, one after the other, and post their outcome to the interface thread. There
 * a handler joins the thread and passes the outcome to flow_, and Apply carries out the action
 * that comes back. The threads share stop_, which has to be set before joining one that is still
 * working, or the join lasts as long as the work.
 */
#include "shell/ui/updaterdlg/DlgUpdater.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <utility>

#include "common/update/UpdateCore.h"
#include "platform/fs/Locations.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/ui/app/ShellStrings.h"

namespace {

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }

constexpr int kBarRange = 1000;

}  // namespace

CDlgUpdater::CDlgUpdater(wxWindow* parent, KFUpdaterConfig config, Host host)
    : CDlgModalDialog(parent, Wx(ShellString(144)), wxCAPTION), host_(std::move(host)) {
  // Replaces whatever the caller set, and has to happen before config is moved into the updater.
  // Worker threads reach it, hence the atomic stop_.
  config.abortRequested = [this] { return stop_.load(); };
  updater_ = std::make_unique<CKFUpdater>(std::move(config));
  updater_->progress = [this](uint64_t done, uint64_t total) { ReportProgress(done, total); };

  // 243 x 39 dialog units: the text above the bar, and Cancel.
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  text_ = new wxStaticText(this, IDC_TEXT, Wx(UpdaterText(IDS_UPDATE_CONNECTING)));
  sizer->Add(text_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  bar_ = new wxGauge(this, IDC_PROGRESS, kBarRange, wxDefaultPosition, ConvertDialogToPixels(wxSize(231, 10)));
  sizer->Add(bar_, 0, wxEXPAND | wxALL, 12);
  cancel_ = new wxButton(this, wxID_CANCEL, Wx(ShellString(1009)));
  sizer->Add(cancel_, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizerAndFit(sizer);
  CentreOnParent();
  SetEscapeId(wxID_CANCEL);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
  // Closing the window counts as Cancel; the veto keeps the dialog alive until the worker has
  // ended.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    if (event.CanVeto()) event.Veto();
    OnCancel();
  });
}

CDlgUpdater::~CDlgUpdater() { StopWorkers(); }

void CDlgUpdater::StopWorkers() {
  stop_ = true;
  if (check_.joinable()) check_.join();
  if (download_.joinable()) download_.join();
  if (install_.joinable()) install_.join();
}

int CDlgUpdater::Run() {
  if (!flow_.Begin()) return CUpdaterFlow::kResultNotStarted;
  // Each run clears what the last one left: stop_ above all, which StopWorkers leaves true and
  // which would abort the new check at once.
  stop_ = false;
  upToDate_ = false;
  endedWith_ = 0;
  started_ = 0;
  cancel_->Enable();
  // The check starts from the modal loop, so whatever it posts finds the
  // dialog running.
  CallAfter([this] { StartCheck(); });
  ShowModal();
  StopWorkers();
  const int result = flow_.Finish();
  if (upToDate_) Tell(UpdaterText(IDS_UPDATE_UP_TO_DATE), MessageIcon::Information);
  // Finish bypasses this class's OnEndModal, so endedWith_ is non-zero only when something outside
  // ended the dialog, and that result wins.
  return endedWith_ ? endedWith_ : result;
}

void CDlgUpdater::ReportProgress(uint64_t done, uint64_t total) {
  // 512 of 2048 bytes give 250. An unknown total of 0 gives 0, and a count beyond the total is
  // capped, so the bar's range is never exceeded.
  const int permille = total ? static_cast<int>(std::min<uint64_t>(done, total) * kBarRange / total) : 0;
  // Reports come after every block; posting only when the thousandth changes keeps the interface's
  // queue short.
  if (shownPermille_.exchange(permille) == permille) return;
  CallAfter([this, permille] { bar_->SetValue(permille); });
}

void CDlgUpdater::StartCheck() {
  // The call was posted before the modal loop began, so a cancel or an outside end may have been
  // handled first; then no thread starts.
  if (flow_.step() != CUpdaterFlow::Step::Checking) return;
  text_->SetLabel(Wx(UpdaterText(IDS_UPDATE_CHECKING)));
  bar_->SetValue(0);
  // No real value is -1, so the first report is posted even when it is 0.
  shownPermille_ = -1;
  check_ = std::thread([this] {
    const bool newer = updater_->CheckNewerVersion();
    LogText(SL_INFO, newer ? "CDlgUpdater::DoCheckNewVersion(): CKFUpdater::CheckNewerVersion() returned true!"
                           : "CDlgUpdater::DoCheckNewVersion(): CKFUpdater::CheckNewerVersion() returned false!");
    CallAfter([this, newer] { OnCheckFinish(newer); });
  });
}

void CDlgUpdater::OnCheckFinish(bool newer) {
  // Posting was the thread's last act, so this join is short. It must come before the member gets
  // a new thread: assigning over a joinable std::thread ends the program.
  if (check_.joinable()) check_.join();
  const CUpdaterFlow::Action action = flow_.OnCheckFinish(newer);
  if (action != CUpdaterFlow::Action::Ask) return Apply(action);
  const bool yes = Ask(UpdaterText(IDS_UPDATE_AVAILABLE));
  if (!yes) LogText(SL_INFO, "CDlgUpdater::OnCheckFinish(): update not confirmed!");
  // Asked after the Yes, so a transfer begun while the question stood open counts; an unset
  // callback means none runs.
  const bool transfers = yes && host_.transfersRunning && host_.transfersRunning();
  Apply(flow_.OnAnswer(yes, transfers));
}

void CDlgUpdater::StartDownload() {
  text_->SetLabel(Wx(UpdaterText(IDS_UPDATE_DOWNLOADING)));
  bar_->SetValue(0);
  shownPermille_ = -1;
  download_ = std::thread([this] {
    const bool downloaded = updater_->DownloadNewerVersion();
    LogText(SL_INFO, downloaded
                         ? "CDlgUpdater::DoDownloadNewVersion(): CKFUpdater::DownloadNewerVersion() finished!"
                         : "CDlgUpdater::DoDownloadNewVersion(): CKFUpdater::DownloadNewerVersion() failed or cancelled!");
    CallAfter([this, downloaded] { OnDownloadFinish(downloaded); });
  });
}

void CDlgUpdater::OnDownloadFinish(bool downloaded) {
  if (download_.joinable()) download_.join();
  Apply(flow_.OnDownloadFinish(downloaded));
}

void CDlgUpdater::StartInstallWait() {
  // dpkg installs the package (after pkexec's authentication when not
  // root): the dialog stays responsive and says so, but a half-installed
  // package is never the result of a cancel.
  text_->SetLabel(Wx(UpdaterText(IDS_UPDATE_INSTALLING)));
  bar_->SetValue(kBarRange);
  cancel_->Disable();
  install_ = std::thread([this] {
    const update::InstallOutcome outcome = updater_->WaitForInstall([this] { return stop_.load(); });
    CallAfter([this, outcome] { OnInstallFinish(outcome); });
  });
}

void CDlgUpdater::OnInstallFinish(const update::InstallOutcome& outcome) {
  if (install_.joinable()) install_.join();
  // Kept for Apply, which receives only an action and needs the details for the failure message.
  installOutcome_ = outcome;
  Apply(flow_.OnPackageInstalled(outcome.status == update::InstallStatus::kInstalled));
}

void CDlgUpdater::Apply(CUpdaterFlow::Action action) {
  using Action = CUpdaterFlow::Action;
  switch (action) {
    // Nothing to do for Ask: OnCheckFinish puts the question itself and applies the action that
    // follows the answer.
    case Action::None:
    case Action::Ask:
      return;
    case Action::StartDownload:
      if (host_.handOver) host_.handOver();
      return StartDownload();
    case Action::RefuseWhileTransfers:
      Tell(ShellString(211), MessageIcon::Information);
      return Finish();
    case Action::Install: {
      pid_t process = 0;
      // The download thread was joined before this, so the updater's files and signatures are
      // settled. The outcome goes back to flow_ and the next action is applied by recursion; the
      // second argument tells a package, which is waited for, from a program that runs on by
      // itself.
      const bool started = updater_->InstallNewerVersion(&process);
      if (started) started_ = process;
      return Apply(flow_.OnInstallResult(started, started && updater_->installingPackage()));
    }
    case Action::WaitForInstall:
      return StartInstallWait();
    case Action::EndPackageFailed:
      Tell(UpdaterInstallFailureText(installOutcome_), MessageIcon::Stop);
      return Finish();
    case Action::EndStarted:
      LogText(SL_INFO, "CDlgUpdater::OnDownloadStart(): update process started. exiting...");
      return Finish();
    case Action::EndInstallFailed:
      Tell(UpdaterText(IDS_UPDATE_LAUNCH_FAILED), MessageIcon::Stop);
      return Finish();
    case Action::EndUpToDate:
      upToDate_ = true;
      return Finish();
    case Action::EndNotStarted:
      return Finish();
  }
}

void CDlgUpdater::Finish() { CDlgModalDialog::OnEndModal(flow_.result()); }

void CDlgUpdater::OnCancel() {
  // The worker sees the stop between blocks and while it waits on the
  // network; its end then ends the dialog.
  if (flow_.OnCancel()) stop_ = true;
}

int CDlgUpdater::OnEndModal(int result) {
  stop_ = true;
  flow_.OnEnd();
  // The first non-zero result stays; a later call still ends the dialog but cannot change what Run
  // returns.
  if (!endedWith_) endedWith_ = result;
  return CDlgModalDialog::OnEndModal(result);
}

bool CDlgUpdater::Ask(const std::string& text) {
  if (host_.ask) return host_.ask(text);
  wxMessageDialog box(GetParent() ? GetParent() : this, Wx(text), Wx(kShellProgram),
                      wxYES_NO | wxYES_DEFAULT | wxICON_INFORMATION);
  return box.ShowModal() == wxID_YES;
}

void CDlgUpdater::Tell(const std::string& text, MessageIcon icon) {
  if (host_.tell) return host_.tell(text, icon);
  const long style = icon == MessageIcon::Stop ? wxICON_ERROR : icon == MessageIcon::Exclamation ? wxICON_EXCLAMATION
                                                                                                 : wxICON_INFORMATION;
  wxMessageBox(Wx(text), Wx(kShellProgram), wxOK | style, GetParent() ? GetParent() : this);
}

std::string UpdaterInstallFailureText(const update::InstallOutcome& outcome) {
  return update::InstallFailureText(outcome, UpdaterText(IDS_UPDATE_REFUSED),
                                    UpdaterText(IDS_UPDATE_INSTALL_FAILED));
}

int RunShellUpdater(wxWindow* frame, ITopLevelFrame* owner, CSkyfoldApp& app, KFUpdaterConfig config,
                    CDlgUpdater::Host host) {
  // One run at a time: a second command while the dialog is up does nothing.
  static bool running = false;
  if (running) return CUpdaterFlow::kResultNotStarted;
  running = true;
  // Clears the flag on every way out from here, an exception included. The early return above must
  // leave it set, as it then belongs to the run still going on.
  struct Reset {
    ~Reset() { running = false; }
  } reset;
  if (config.programFolder.empty()) config.programFolder = platform::Locations::ProgramDir();
  if (config.publisherKeyPem.empty()) config.publisherKeyPem = update::LoadPublisherKey(app.paths().settings);
  // Only a warning: the check and the download still run, and the start is what fails.
  if (config.publisherKeyPem.empty())
    LogText(SL_WARNING, "RunShellUpdater(): no publisher key in the settings: nothing downloaded will be started.");
  if (!host.transfersRunning) host.transfersRunning = [&app] { return app.IsAsyncTransferRunning(); };
  if (!host.handOver) {
    host.handOver = [&app, owner] {
      app.SetMainWindow(owner);
      app.CloseOtherFrames();
    };
  }
  CDlgUpdater dialog(frame, std::move(config), std::move(host));
  const int result = dialog.Run();
  if (result == CUpdaterFlow::kResultStarted) {
    // The shell ends while the installer runs.
    app.CloseOtherFrames();
    if (owner) owner->PostClose();
  } else if (result == kEndModalCloseFrameAfter && owner) {
    // Here the dialog was ended from outside with a request to close the frame; that waits until
    // Run has joined the workers and returned.
    owner->PostClose();
  }
  return result;
}
