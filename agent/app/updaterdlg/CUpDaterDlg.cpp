/*
 * Asks the user about an offered update, then downloads and starts it behind a progress dialog.
 * Run checks and asks on the calling thread; after a yes, a worker thread downloads and hands its
 * result back through CallAfter, so that widgets and flow_ are touched only on the dialog's
 * thread. A package installation gets a second worker, whose report ends the dialog. flow_ decides
 * which step follows and what Run returns, while the atomic stop_ carries a cancel to the worker.
 */
#include "agent/app/updaterdlg/CUpDaterDlg.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <utility>

#include "agent/server/core/AgentLog.h"
#include "agent/settings/SettingsRecord.h"
#include "common/update/UpdateCore.h"
#include "platform/fs/Locations.h"
#include "platform/ui/MessageBox.h"

namespace {

wxString Wx(const std::string& text) { return wxString::FromUTF8(text); }

constexpr int kBarRange = 1000;

}  // namespace

CUpDaterDlg::CUpDaterDlg(wxWindow* parent, agentupdate::UpdaterConfig config,
                         std::function<bool(const std::string&)> ask,
                         std::function<void(const std::string&)> tell)
    : wxDialog(parent, wxID_ANY, Wx(UpDaterText(IDS_UPDATER_TITLE)), wxDefaultPosition, wxDefaultSize,
               wxCAPTION),
      ask_(std::move(ask)),
      tell_(std::move(tell)) {
  // Must be set before the config is moved into the Updater. It replaces any abort callback the
  // caller supplied.
  config.abortRequested = [this] { return stop_.load(); };
  updater_ = std::make_unique<agentupdate::Updater>(std::move(config));
  updater_->progressBar = [this](uint64_t done, uint64_t total) { ReportProgress(done, total); };

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  text_ = new wxStaticText(this, IDC_TEXT, Wx(UpDaterText(IDS_UPDATER_CHECKING)));
  sizer->Add(text_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
  bar_ = new wxGauge(this, IDC_PROGRESS, kBarRange, wxDefaultPosition, wxSize(360, 14));
  sizer->Add(bar_, 0, wxEXPAND | wxALL, 12);
  cancel_ = new wxButton(this, wxID_CANCEL, Wx(UpDaterText(IDS_UPDATER_CANCEL)));
  sizer->Add(cancel_, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
  SetSizerAndFit(sizer);
  CentreOnScreen();
  SetEscapeId(wxID_CANCEL);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancel(); }, wxID_CANCEL);
  // Closing the window is turned into a cancel: the dialog stays until the worker's report
  // arrives, because that report calls EndModal.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    if (event.CanVeto()) event.Veto();
    OnCancel();
  });
}

// The worker uses updater_ and other members, so it has to be joined before they are destroyed.
CUpDaterDlg::~CUpDaterDlg() { StopWorker(); }

void CUpDaterDlg::StopWorker() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

int CUpDaterDlg::Run() {
  // Nothing shows unless an update is offered.
  const bool local = updater_->ReadLocalVersion();
  // The published version is fetched only when the local file names an address. This happens
  // before the window is shown, so the caller waits for it.
  if (!flow_.OnCheck(local, local && updater_->CheckForUpdate())) return flow_.result();
  bool yes;
  // A supplied callback answers in place of the message box, just as tell_ does for the error
  // messages.
  if (ask_) {
    yes = ask_(UpDaterText(IDS_UPDATER_QUESTION));
  } else {
    yes = platform::ui::MessageBox(Wx(UpDaterText(IDS_UPDATER_QUESTION)), Wx(UpDaterText(IDS_UPDATER_TITLE)),
                                   wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION, GetParent()) == wxYES;
  }
  if (!flow_.OnAnswer(yes)) return flow_.result();
  stop_ = false;
  // The worker starts from the modal loop, so its report finds it running.
  CallAfter([this] { worker_ = std::thread([this] { UpdaterThread(); }); });
  ShowModal();
  StopWorker();
  return flow_.result();
}

void CUpDaterDlg::UpdaterThread() {
  const bool downloaded = updater_->DownloadInstaller();
  CallAfter([this, downloaded] { OnUpdaterDone(downloaded); });
}

void CUpDaterDlg::ReportProgress(uint64_t done, uint64_t total) {
  // The share is in thousandths: 3 MB of 12 MB gives 250. An unknown total of 0 shows an empty
  // bar, and the cap keeps the value within the gauge's range.
  const int permille = total ? static_cast<int>(std::min<uint64_t>(done, total) * kBarRange / total) : 0;
  // Called on the worker thread for the downloads. Posting only when the value changes keeps a
  // long download from flooding the event queue with identical updates.
  if (shownPermille_.exchange(permille) == permille) return;
  CallAfter([this, permille] { bar_->SetValue(permille); });
}

void CUpDaterDlg::Tell(const std::string& text) {
  if (tell_) {
    tell_(text);
    return;
  }
  platform::ui::MessageBox(Wx(text), Wx(UpDaterText(IDS_UPDATER_TITLE)), wxOK | wxICON_ERROR, this);
}

void CUpDaterDlg::OnUpdaterDone(bool downloaded) {
  // The thread has posted its report and is about to end. It must be joined before worker_ is
  // assigned again below, since assigning to a joinable std::thread ends the program.
  if (worker_.joinable()) worker_.join();
  // After a cancel the failed download is what the user asked for, so neither a message nor a log
  // entry follows.
  if (!downloaded && !flow_.cancelled()) {
    // Nothing was started; the user learns why, the log keeps the detail.
    WriteLog(LOG_EVENT, "Update not installed: %s", updater_->lastError().c_str());
    Tell(UpDaterText(updater_->signatureRefused() ? IDS_UPDATER_UNVERIFIED : IDS_UPDATER_DOWNLOAD_FAILED));
  }
  if (flow_.OnUpdaterDone(downloaded, !updater_->installerPath().empty())) {
    pid_t process = 0;
    std::string error;
    const bool started = updater_->StartInstaller(&process, error);
    if (started) started_ = process;
    if (!started) {
      WriteLog(LOG_EVENT, "Update installer not started: %s", error.c_str());
      Tell(UpDaterText(IDS_UPDATER_START_FAILED));
    }
    if (flow_.OnInstallerStart(started, started && updater_->installingPackage())) {
      // dpkg installs the package (after pkexec's authentication when not
      // root): the dialog stays responsive and says so, but a half-installed
      // package is never the result of a cancel.
      text_->SetLabel(Wx(UpDaterText(IDS_UPDATER_INSTALLING)));
      bar_->SetValue(kBarRange);
      cancel_->Disable();
      // The wait blocks, so it gets its own thread. The return below leaves the dialog open, and
      // OnInstallDone closes it.
      worker_ = std::thread([this] {
        const update::InstallOutcome outcome = updater_->WaitForInstall([this] { return stop_.load(); });
        CallAfter([this, outcome] { OnInstallDone(outcome); });
      });
      return;
    }
  }
  EndModal(flow_.result() == CUpDaterFlow::kResultInstallerStarted ? wxID_CANCEL : wxID_OK);
}

void CUpDaterDlg::OnInstallDone(const update::InstallOutcome& outcome) {
  if (worker_.joinable()) worker_.join();
  const bool installed = outcome.status == update::InstallStatus::kInstalled;
  flow_.OnInstallEnd(installed);
  // A stopped wait is not a failed installation, so it brings no error message.
  if (!installed && outcome.status != update::InstallStatus::kStopped) {
    Tell(UpDaterInstallFailureText(outcome));
  }
  EndModal(flow_.result() == CUpDaterFlow::kResultInstallerStarted ? wxID_CANCEL : wxID_OK);
}

void CUpDaterDlg::OnCancel() {
  // The worker sees the stop between blocks and while it waits on the
  // network; its report then ends the dialog.
  if (flow_.OnCancel()) stop_ = true;
}

std::string UpDaterInstallFailureText(const update::InstallOutcome& outcome) {
  return update::InstallFailureText(outcome, UpDaterText(IDS_UPDATER_REFUSED),
                                    UpDaterText(IDS_UPDATER_INSTALL_FAILED));
}

int RunAgentUpdateCheck(SettingsRecord& settings, const AgentUpdateOptions& options) {
  agentupdate::UpdaterConfig config;
  // An empty option selects the program's own folder, where version.ini is looked for.
  config.programFolder = options.programDir.empty() ? platform::Locations::ProgramDir() : options.programDir;
  config.downloadFolder = options.downloadFolder;
  config.caFile = options.caFile;
  // The key is loaded afresh for each check, so a changed setting applies from the next run.
  config.publisherKeyPem = agentupdate::LoadAgentPublisherKey(settings.profilePath);
  config.runningAsRoot = options.runningAsRoot;
  CUpDaterDlg dialog(nullptr, std::move(config), options.ask, options.tell);
  return dialog.Run();
}
