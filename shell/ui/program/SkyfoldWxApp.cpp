#include "shell/ui/program/SkyfoldWxApp.h"

#include <wx/log.h>
#include <wx/msgdlg.h>

#include <cstdlib>
#include <memory>

#include "platform/fs/Locations.h"
#include "platform/ui/ToolkitAssertions.h"
#include "shell/storage/engine/CrvComnActionTransfer.h"
#include "shell/storage/engine/CrvFileMonitor.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/ui/app/ShellStrings.h"
#include "shell/ui/desktop/DesktopOpener.h"
#include "shell/ui/desktop/EditCopies.h"
#include "shell/ui/dnd/DragSource.h"
#include "shell/ui/frame/MainFrame.h"
#include "shell/ui/frame/SkyfoldView.h"
#include "shell/ui/nodedialogs/DlgNewItem.h"
#include "shell/ui/program/StartupReport.h"
#include "shell/ui/updaterdlg/DlgUpdater.h"

namespace {

// wx's own messages go to the session log, never to a box at exit.
class SessionLogTarget : public wxLog {
 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override {
    ::LogText(level <= wxLOG_Error     ? SL_ERROR
              : level == wxLOG_Warning ? SL_WARNING
                                       : SL_DEBUG,
              "wx: " + text.utf8_string());
  }
};

}  // namespace

bool CSkyfoldWxApp::OnInit() {
  delete wxLog::SetActiveTarget(new SessionLogTarget);
  LogToolkitAssertions([](const std::string& line) { ::LogText(SL_ERROR, line); });
  // Staged copies that a killed run of this program left behind.
  RemoveLeftoverStagedCopies();
  // "Add Node" and "Add Shared Folder": the HTML node dialogs over the
  // program's node list; a saved configuration refreshes every frame. The
  // dialogs are modal to their frame, which therefore cannot close under them.
  CMainFrame::SetNodeDialogHooks({[](CMainFrame& frame, CMainFrame::NodeDialog which) {
                                    CSkyfoldApp& app = frame.app();
                                    auto save = [&app] { return app.SaveNodeList(); };
                                    const NodeDialogResult result =
                                        which == CMainFrame::kNewNode
                                            ? RunNewNodeDialog(&frame, app.nodeList(), 0, nullptr, save)
                                            : RunNewSharedFolderDialog(&frame, app.nodeList(), 0, nullptr,
                                                                       save);
                                    if (result.saved) app.RefreshAllFrames();
                                  },
                                  {},
                                  [](CMainFrame& frame, const std::string& title) -> std::pair<int, bool> {
                                    CSkyfoldApp& app = frame.app();
                                    CNodeItem* node = app.nodeList().lookup(title);
                                    if (!node) return {kDialogCancel, false};
                                    auto save = [&app] { return app.SaveNodeList(); };
                                    const NodeDialogResult result =
                                        NodeNumber(node->nodeType) == 1
                                            ? RunNewNodeDialog(&frame, app.nodeList(), 1, node, save)
                                            : RunNewSharedFolderDialog(&frame, app.nodeList(), 1, node, save);
                                    return {result.result, result.saved};
                                  }});
  // Downloaded files open with the desktop's handler for their type.
  SetDownloadedFileOpener([](const std::string& path, pid_t* process) {
    std::string error;
    if (OpenWithDesktopHandler(path, process, &error)) return true;
    LogText(SL_ERROR, "OpenWithDesktopHandler(): \"" + path + "\": " + error);
    return false;
  });
  // An edit that ends while the frame is busy is asked about a second later.
  fileRetry_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    if (app_) app_->DeliverPendingFileMonitors();
  });
  CMainFrame::SetCheckUpdatesHook([](CMainFrame& frame) { RunShellUpdater(&frame, &frame, frame.app()); });
  SetAppName(kShellProgram);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(argv[i].utf8_string());
  app_ = std::make_unique<CSkyfoldApp>();
  if (!app_->InitInstance(args, *this)) {
    app_->ExitInstance();
    // A refused start ends with the toolkit's failure status; a hand-over
    // is a success (OnRun then returns 0 at once).
    handedOver_ = app_->HandedOver();
    return handedOver_;
  }
  ReportFirstPaint();
  return true;
}

void CSkyfoldWxApp::ReportFirstPaint() {
  // CORVANE_SHELL_PAINT_REPORT=FILE (bench/shell-start): once the main
  // frame's view has painted, the time since the process started and the
  // resident memory go to FILE and the program ends.
  const char* report = std::getenv("CORVANE_SHELL_PAINT_REPORT");
  CMainFrame* frame = MainFrame();
  if (!report || !*report || !frame) return;
  std::string path = report;
  auto done = std::make_shared<bool>(false);
  frame->view()->RowWindow()->Bind(wxEVT_PAINT, [this, path, done](wxPaintEvent& event) {
    event.Skip();
    if (*done) return;
    *done = true;
    CallAfter([this, path] {
      shellbench::WriteReport(path.c_str());
      app_->OnAppExit();
    });
  });
}

int CSkyfoldWxApp::OnRun() { return handedOver_ ? 0 : wxApp::OnRun(); }

int CSkyfoldWxApp::OnExit() {
  if (app_ && !handedOver_) {
    // What this run made in the temporary folder goes, but a copy an editor
    // still has open, or whose edit was not handled, stays.
    const int removed = RemoveEditCopies(platform::Locations::PrivateTempDir().string() + "/",
                                         app_->monitorManager().UnfinishedLocalPaths());
    LogText(SL_INFO,
            "CSkyfoldWxApp::OnExit(): " + std::to_string(removed) + " copies of opened files removed");
    RemoveStagedCopies();
    app_->SaveNodeList();
    app_->ExitInstance();
  }
  return wxApp::OnExit();
}

CMainFrame* CSkyfoldWxApp::MainFrame() { return dynamic_cast<CMainFrame*>(app_->GetMainWindow()); }

void CSkyfoldWxApp::ShowMessage(const std::string& text, MessageIcon icon) {
  long style = wxOK | (icon == MessageIcon::Stop          ? wxICON_ERROR
                       : icon == MessageIcon::Exclamation ? wxICON_EXCLAMATION
                                                          : wxICON_INFORMATION);
  wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(ShellString(800)), style,
               MainFrame() ? static_cast<wxWindow*>(MainFrame()) : nullptr);
}

bool CSkyfoldWxApp::CreateMainFrame() {
  auto* frame = new CMainFrame(*app_);
  SetTopWindow(frame);
  frame->Show();
  return true;
}

void CSkyfoldWxApp::ShowNodeListInMainFrame() {
  if (CMainFrame* frame = MainFrame()) frame->ShowNodeListRoot();
}

bool CSkyfoldWxApp::OpenNodeInMainFrame(const std::string& title, const std::string& path) {
  CMainFrame* frame = MainFrame();
  if (!frame) return false;
  frame->Refresh();
  if (frame->view()->OpenNode(title, path)) return true;
  frame->ShowNodeListRoot();
  return false;
}

void CSkyfoldWxApp::DestroyMainFrame() {
  if (CMainFrame* frame = MainFrame()) {
    app_->RemoveFrame(frame);
    frame->Destroy();
  }
}

void CSkyfoldWxApp::OpenNodeInNewFrame(const std::string* title, const std::string& path) {
  auto* frame = new CMainFrame(*app_);
  app_->SetMainWindow(frame);
  frame->Show();
  if (title && frame->view()->OpenNode(*title, path)) return;
  frame->ShowNodeListRoot();
  frame->Raise();
}

void CSkyfoldWxApp::PostToUi(std::function<void()> work) { CallAfter(std::move(work)); }

bool CSkyfoldWxApp::DeliverFileMonitor(int message, CCrvFileMonitor* monitor) {
  CMainFrame* frame = MainFrame();
  if (!frame || !monitor) return false;
  LogText(SL_INFO, "CSkyfoldWxApp::DeliverFileMonitor(): " + std::to_string(message) + " for \"" +
                       monitor->GetLocalPath() + "\"");
  if (message == WM_FILE_CLOSED_MODIFIED) {
    // The question waits until the frame is in front (its activation hands
    // the edit over again) and not busy (asked again after 1000 ms).
    if (!frame->IsActive()) return false;
    if (frame->view()->IsBusy()) {
      if (!fileRetry_.IsRunning()) fileRetry_.StartOnce(1000);
      return false;
    }
  }
  frame->view()->OnFileMonitorClosed(message, monitor);
  return true;
}
