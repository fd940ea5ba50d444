#include "agent/app/program/CCVAgentWxApp.h"

#include <glob.h>
#include <wx/log.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "agent/app/signup/CSignup.h"
#include "agent/app/startup/CCVAgentApp.h"
#include "agent/app/updaterdlg/CUpDaterDlg.h"
#include "agent/app/window/CCVAgentDlg.h"
#include "agent/app/window/CInfoDlg.h"
#include "agent/app/window/OpenDialogs.h"
#include "agent/server/access/Session.h"
#include "agent/server/actions/Thumbnail.h"
#include "agent/server/core/AgentLog.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/fs/Locations.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ToolkitAssertions.h"
#include "platform/ui/WebPane.h"

namespace {

// wx's own messages go to the agent log, never to a box at exit.
class AgentLogTarget : public wxLog {
 protected:
  void DoLogTextAtLevel(wxLogLevel, const wxString& text) override {
    WriteLog(LOG_EVENT, "wx: %s", text.utf8_str().data());
  }
};

// Before its first page the browser asks the GL stack for the machine's GPU
// render node, for its page process. On a machine without one (a virtual
// display, a computer without a GPU) that loads and starts the whole
// software GL stack only to learn that there is none: some 200 ms of the
// start, before the window shows. Told at once that there is none, it
// skips the question; the page process paints without a GPU either way.
// A value the user set is kept. Set before any thread runs that could read
// the environment.
void TellTheBrowserThereIsNoGpu() {
  if (std::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE")) return;
  glob_t nodes{};
  const bool found = glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &nodes) == 0 && nodes.gl_pathc > 0;
  globfree(&nodes);
  if (!found) setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null/no-render-node", 0);
}

AgentCommandLine& ParsedCommandLine() {
  static AgentCommandLine line;
  return line;
}

}  // namespace

void CCVAgentWxApp::SetCommandLine(const AgentCommandLine& line) { ParsedCommandLine() = line; }

CCVAgentWxApp::CCVAgentWxApp() : line_(ParsedCommandLine()) {
  TellTheBrowserThereIsNoGpu();
  // The agent spends most of its life hidden in the tray: its windows'
  // browser runs in a process that ends when they hide (set before the
  // toolkit starts).
  platform::ui::UseBrowserProcess(true);
}
CCVAgentWxApp::~CCVAgentWxApp() = default;

bool CCVAgentWxApp::OnInit() {
  delete wxLog::SetActiveTarget(new AgentLogTarget);
  LogToolkitAssertions([](const std::string& line) { WriteLog(LOG_EVENT, "%s", line.c_str()); });
  SetAppName("Corvane");
  // What the browser's choice changed for the toolkit's start goes, before
  // any program is started from here.
  platform::ui::ToolkitStarted();
  SetSignalHandler(SIGTERM, &CCVAgentWxApp::OnStopSignal);
  SetSignalHandler(SIGINT, &CCVAgentWxApp::OnStopSignal);
  return true;
}

void CCVAgentWxApp::OnStopSignal(int) {
  // Called from the event loop (also the nested loop of a dialog or a
  // native box), not from the signal itself.
  static_cast<CCVAgentWxApp*>(wxTheApp)->EndProgram();
}

void CCVAgentWxApp::EndProgram() {
  stopPending_ = true;
  // Every dialog that runs ends as cancelled, the desktop's boxes too (the
  // quit question, the updater's question): none keeps the loop below from
  // ending. Boxes opened after the signal (by the code a cancelled dialog
  // returns to) are ended as they come.
  EndOpenDialogs();
  if (!stopTimer_) {
    stopTimer_ = std::make_unique<wxTimer>();
    stopTimer_->Bind(wxEVT_TIMER, [](wxTimerEvent&) { EndOpenDialogs(); });
    stopTimer_->Start(100);
  }
  // The main window ends once its server has stopped; before it exists, it
  // is not made.
  if (window_) window_->RequestExit();
}

bool CCVAgentWxApp::LoadImageLibrary(const std::string& path) {
  // libvips' modules for the formats the library blocks (ImageMagick, PDF and
  // the like) are not loaded: a good part of the library's start, for loaders
  // that would only be turned off again.
  if (imageLibrary_.Load(path) != ImageLibraryLoader::Status::Loaded) {
    std::fprintf(stderr, "%s (%s)\n", imageLibrary_.FailureMessage().c_str(), imageLibrary_.detail().c_str());
    platform::ui::MessageBox(wxString::FromUTF8(imageLibrary_.FailureMessage()), kAgentTitle,
                             wxOK | wxICON_ERROR, nullptr);
    return false;
  }
  SetImageFactory(imageLibrary_.factory());
  return true;
}

void CCVAgentWxApp::UnloadImageLibrary() {
  // Thumbnails being made finish before the library goes.
  SetImageFactory(nullptr);
  imageLibrary_.Unload();
}

int CCVAgentWxApp::OnRun() {
  AgentAppSeams seams;
  seams.loadImageLibrary = [this](const std::filesystem::path& path) {
    return LoadImageLibrary(path.string());
  };
  seams.unloadImageLibrary = [this] { UnloadImageLibrary(); };
  seams.signup = [](SettingsRecord& settings) {
    SignupOptions signup;
    // Once the signup key was mailed the information dialog says so.
    signup.keyMailInfo = [](wxWindow* parent, const std::string& language) {
      CInfoDlg info(parent, language, platform::Locations::ProgramDir());
      info.ShowModal();
    };
    return RunSignup(settings, signup);
  };
  seams.updateCheck = [this](SettingsRecord& settings) {
    // Nothing is looked up for a program that is ending.
    return stopPending_ ? CUpDaterFlow::kResultGoOn : RunAgentUpdateCheck(settings);
  };
  seams.runMainWindow = [this](SettingsRecord& settings) {
    if (stopPending_) {
      WriteLog(LOG_EVENT, "Stop signal before the main window.");
      return;
    }
    if (!line_.broker.empty()) settings.relay.broker = line_.broker;
    if (!line_.relayAccount.empty()) settings.relay.account = line_.relayAccount;
    if (!line_.relayPasswordFile.empty()) {
      std::ifstream in(line_.relayPasswordFile);
      std::getline(in, settings.relay.password);
    }
    AgentDlgOptions options;
    options.programDir = platform::Locations::ProgramDir();
    options.dataDir = platform::Locations::DataHome() / "Corvane" / "Agent";
    options.bindAddress = line_.bind;
    options.port = static_cast<uint16_t>(line_.port);
    options.upnpUrl = line_.upnpUrl;
    GetUiLanguage(options.language);
    if (const char* report = std::getenv("CORVANE_AGENT_PAGE_REPORT")) options.pageReport = report;
    if (const char* day = std::getenv("CORVANE_AGENT_MAINTENANCE_DAY_MS"))
      options.maintenanceDay = std::chrono::milliseconds(std::strtoll(day, nullptr, 10));
    window_ = new CCVAgentDlg(settings, options, [this] { ExitMainLoop(); });
    SetTopWindow(window_);
    window_->Show();
    // A stop signal handled while the window was being made.
    if (stopPending_)
      CallAfter([this] {
        if (window_) window_->RequestExit();
      });
    MainLoop();
  };
  seams.destroyMainWindow = [this] {
    delete window_;
    window_ = nullptr;
  };
  seams.freeAllSessions = FreeAllSessions;
  // The control channel's thread: handled on the user-interface thread, when
  // the main window exists by then.
  seams.show = [this] {
    CallAfter([this] {
      if (window_) window_->ShowFromTray();
    });
  };
  // "exit" ends whatever runs: the signup wizard or the update check (the
  // agent then ends), or the main window once the server has stopped.
  seams.exit = [this] { CallAfter([this] { EndProgram(); }); };
  AgentAppOptions options;
  options.profilePath = line_.profile;
  app_ = std::make_unique<CCVAgentApp>(std::move(seams), options);
  int code = app_->Run();
  app_.reset();
  stopTimer_.reset();
  return code;
}
