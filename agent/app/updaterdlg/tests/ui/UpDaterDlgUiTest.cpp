// The agent's update check at start-up as a person meets it, against the
// update server stand-in (HTTPS, test CA) and with the agent's real start-up
// order (CCVAgentApp, its windows as stand-ins): a newer version is asked in
// a real message box; accepted with Enter, the installer downloads with
// progress, the stand-in installer runs from the verified file and the agent
// ends before its main window; declined with Escape, the agent goes on. A
// forged signature starts nothing, and Escape ends a download. Screenshots go
// to <build>/screenshots.
#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "agent/app/startup/CCVAgentApp.h"
#include "agent/app/updaterdlg/CUpDaterDlg.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/ini/IniFile.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WxUiTest.h"
#include "tools/update-standin/PackageInstallers.h"
#include "tools/update-standin/UpdateStandin.h"

static_assert(CUpDaterFlow::kResultInstallerStarted == kUpdateInstallerStarted);

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using wxtest::Key;
using wxtest::Screenshot;

// Calls `step` every 50 ms (also inside modal loops) until it returns true;
// after a minute the test fails and Escape is pressed.
void Poll(std::function<bool()> step) {
  auto* timer = new wxTimer();
  const auto limit = Clock::now() + std::chrono::seconds(60);
  timer->Bind(wxEVT_TIMER, [timer, step, limit](wxTimerEvent&) {
    bool done = step();
    if (!done && Clock::now() > limit) {
      ADD_FAILURE() << "the updater did not get there in a minute";
      Key(WXK_ESCAPE);
      done = true;
    }
    if (done) {
      timer->Stop();
      timer->CallAfter([timer] { delete timer; });
    }
  });
  timer->Start(50);
}

CUpDaterDlg* ShownUpdater() {
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<CUpDaterDlg*>(window); dialog && dialog->IsShown()) return dialog;
  return nullptr;
}

// True while the updater asks its question (the desktop's own box is up).
bool Asking() {
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<CUpDaterDlg*>(window);
        dialog && dialog->flow().step() == CUpDaterFlow::Step::Asking)
      return true;
  return false;
}

// Presses `key` on the question box: 1.2 s after it was asked, and again
// every 2 s while it is still asked (on a loaded display the window manager
// may not have given the box the keyboard yet, and the key went elsewhere).
// True once the question has been answered.
bool AnswerQuestion(int key, Clock::time_point& asked, Clock::time_point& pressed,
                    const char* shot = nullptr) {
  const auto now = Clock::now();
  if (!Asking()) return asked != Clock::time_point{};
  if (asked == Clock::time_point{}) asked = now;
  if (now - asked > std::chrono::milliseconds(1200) && now - pressed > std::chrono::seconds(2)) {
    if (shot && pressed == Clock::time_point{}) Screenshot(shot);
    Key(key);
    pressed = now;
  }
  return false;
}

class AgentUpDaterUi : public ::testing::Test, public standin::UpdateScene {
 protected:
  // Short: the control channel's socket path below it must fit.
  AgentUpDaterUi() : UpdateScene("cv-upd") {
    record = dir / "installer-ran";
    testsupport::WriteFile(program / "version.ini", "[Version]\nCurrentVersion=2.0.0\n[UpDate]\nVersionURL=" +
                                                        server.url + "/version.ini\n");
    server.MakeFile("version.ini", "[Version]\nCurrentVersion=2.1.0\n[UpDate]\nExecDLURL=" + server.url +
                                       "/dl/setup\nDLURL=\n");
    fs::create_directories(dir / "run");
    setenv("CORVANE_RUNTIME_DIR", (dir / "run").c_str(), 1);
    options.programDir = program;
    options.profilePath = dir / "profile.ini";
    options.dataDir = dir / "data";
    SettingsRecord settings;
    settings.profilePath = options.profilePath;
    settings.account = "owner@example.com";
    settings.password = "secret";
    settings.Save();
    // The publisher key is a setting.
    platform::WriteProfileString(options.profilePath, "Update", "PublisherKeyFile",
                                 (dir / "publisher" / "publisher.pub").string());
  }
  ~AgentUpDaterUi() override { unsetenv("CORVANE_RUNTIME_DIR"); }

  void PublishInstaller(bool forged, int stallMs) {
    installer = "#!/bin/sh\necho ran > '" + record.string() + "'\n" + std::string(200000, '#') + "\n";
    Publish("dl/setup", installer, forged);
    server.Stall("/dl/setup", installer, stallMs);
  }
  AgentUpdateOptions Updates(std::function<bool(const std::string&)> ask = {},
                             std::function<void(const std::string&)> tell = {}, bool root = true) const {
    return {program, downloads, certs.ca.string(), std::move(ask), std::move(tell), [root] { return root; }};
  }
  // The published installer is a package.
  void PublishPackage(const std::string& bytes) {
    server.MakeFile("version.ini", "[Version]\nCurrentVersion=2.1.0\n[UpDate]\nExecDLURL=" + server.url +
                                       "/dl/setup.deb\nDLURL=\n");
    Publish("dl/setup.deb", bytes);
  }
  // The agent's start-up with the real update check and stand-in windows.
  CCVAgentApp::Ended StartAgent(const AgentUpdateOptions& updates, bool& mainWindowRan) {
    AgentAppSeams seams;
    seams.loadImageLibrary = [](const fs::path&) { return true; };
    seams.unloadImageLibrary = [] {};
    seams.signup = [](SettingsRecord&) { return kSignupComplete; };
    seams.updateCheck = [&updates](SettingsRecord& settings) {
      return RunAgentUpdateCheck(settings, updates);
    };
    seams.runMainWindow = [&mainWindowRan](SettingsRecord&) { mainWindowRan = true; };
    seams.destroyMainWindow = [] {};
    seams.freeAllSessions = [] {};
    CCVAgentApp app(seams, options);
    app.Run();
    return app.ended();
  }
  bool Requested(const std::string& path) const {
    for (const auto& r : server.Requests())
      if (r.path == path) return true;
    return false;
  }
  bool InstallerRan(std::chrono::seconds limit) const {
    auto end = Clock::now() + limit;
    while (!fs::exists(record) && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(record);
  }

  AgentAppOptions options;
  fs::path record;
  std::string installer;
};

TEST_F(AgentUpDaterUi, AcceptedTheVerifiedInstallerRunsAndTheAgentEnds) {
  PublishInstaller(false, 2500);
  int midway = -1;
  Clock::time_point asked{}, shown{};
  Poll([&] {
    // Yes is the default.
    if (!AnswerQuestion(WXK_RETURN, asked, shown, "agent-updater-offer.png")) return false;
    CUpDaterDlg* dialog = ShownUpdater();
    if (dialog && dialog->progressBar()->GetValue() > 0 &&
        Clock::now() - shown > std::chrono::milliseconds(500)) {
      midway = dialog->progressBar()->GetValue();
      Screenshot("agent-updater-download.png");
      return true;
    }
    return false;
  });
  bool mainWindowRan = false;
  EXPECT_EQ(StartAgent(Updates(), mainWindowRan), CCVAgentApp::Ended::UpdateStarted);
  EXPECT_FALSE(mainWindowRan) << "the agent ends while the installer runs";
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, 1000) << "the stalled body shows a bar part-way";
  EXPECT_TRUE(InstallerRan(std::chrono::seconds(10)));
  EXPECT_EQ(testsupport::ReadFile(downloads / agentupdate::kInstallerName), installer)
      << "what ran is the downloaded, verified file";
}

TEST_F(AgentUpDaterUi, DeclinedTheAgentGoesOn) {
  PublishInstaller(false, 0);
  Clock::time_point asked{}, pressed{};
  Poll([&] { return AnswerQuestion(WXK_ESCAPE, asked, pressed); });
  bool mainWindowRan = false;
  EXPECT_EQ(StartAgent(Updates(), mainWindowRan), CCVAgentApp::Ended::MainWindowClosed);
  EXPECT_TRUE(mainWindowRan);
  EXPECT_FALSE(Requested("/dl/setup")) << "nothing is downloaded without the user's yes";
  EXPECT_FALSE(InstallerRan(std::chrono::seconds(1)));
}

TEST_F(AgentUpDaterUi, AForgedSignatureStartsNothingIsToldAndTheAgentGoesOn) {
  PublishInstaller(true, 0);
  bool mainWindowRan = false;
  std::vector<std::string> told;
  EXPECT_EQ(StartAgent(Updates([](const std::string&) { return true; },
                               [&told](const std::string& text) { told.push_back(text); }),
                       mainWindowRan),
            CCVAgentApp::Ended::MainWindowClosed);
  EXPECT_EQ(told, std::vector<std::string>{UpDaterText(IDS_UPDATER_UNVERIFIED)});
  const std::string log = testsupport::ReadFile(dir / "data" / "RootDir" / "MyStorage" / "cvagent.log");
  EXPECT_NE(log.find("Update not installed: " + server.url + "/dl/setup: "), std::string::npos) << log;
  EXPECT_TRUE(mainWindowRan);
  EXPECT_TRUE(Requested("/dl/setup"));
  EXPECT_FALSE(fs::exists(downloads / agentupdate::kInstallerName)) << "the unverified file is removed";
  EXPECT_FALSE(InstallerRan(std::chrono::seconds(1)));
}

TEST_F(AgentUpDaterUi, EscapeDuringTheDownloadEndsItAndNothingStarts) {
  PublishInstaller(false, 30000);
  agentupdate::UpdaterConfig config{program, downloads, publisher.publicPem, certs.ca.string(), {}, {}};
  CUpDaterDlg dialog(nullptr, config, [](const std::string&) { return true; });
  Clock::time_point escaped{};
  Poll([&] {
    if (dialog.flow().cancelled()) return true;
    // Once the dialog has the keyboard; again should the key have gone elsewhere.
    if (!dialog.IsShown() || !dialog.IsActive() || dialog.progressBar()->GetValue() == 0 ||
        Clock::now() - escaped < std::chrono::seconds(2))
      return false;
    Key(WXK_ESCAPE);
    escaped = Clock::now();
    return false;
  });
  EXPECT_EQ(dialog.Run(), CUpDaterFlow::kResultGoOn);
  EXPECT_LT(Clock::now() - escaped, std::chrono::seconds(10)) << "the stalled download ends at once";
  EXPECT_TRUE(dialog.flow().cancelled());
  EXPECT_EQ(dialog.startedProcess(), 0);
  EXPECT_FALSE(fs::exists(downloads / agentupdate::kInstallerName));
  EXPECT_FALSE(InstallerRan(std::chrono::seconds(1)));
}

// Not root: the package goes through pkexec and the agent waits for dpkg.
// Only an installed package ends the agent; a refusal or a failure of dpkg
// is told and the agent goes on to its main window.
TEST_F(AgentUpDaterUi, APackageEndsTheAgentOnlyOnceInstalledAndAFailureIsTold) {
  const std::string package = "package bytes " + std::string(5000, 'p');
  PublishPackage(package);
  const std::string refused = "The update was not installed.\nPermission to install it was refused.";
  struct Case {
    int refusal;
    int dpkgExit;
    CCVAgentApp::Ended ended;
    std::string told;
  } cases[] = {
      {0, 0, CCVAgentApp::Ended::UpdateStarted, ""},
      {126, 0, CCVAgentApp::Ended::MainWindowClosed, refused},
      {127, 0, CCVAgentApp::Ended::MainWindowClosed, refused},
      {0, 1, CCVAgentApp::Ended::MainWindowClosed,
       "The update was not installed.\nThe package installer failed (exit code 1)."},
  };
  for (const auto& c : cases) {
    standin::PackageInstallers tools(dir / "tools");
    tools.Pkexec(c.refusal);
    tools.Dpkg(c.dpkgExit);
    tools.Forget();
    std::vector<std::string> told;
    bool mainWindowRan = false;
    const auto ended = StartAgent(Updates([](const std::string&) { return true; },
                                          [&told](const std::string& text) { told.push_back(text); }, false),
                                  mainWindowRan);
    EXPECT_EQ(ended, c.ended) << c.refusal << "/" << c.dpkgExit;
    EXPECT_EQ(mainWindowRan, c.ended != CCVAgentApp::Ended::UpdateStarted);
    EXPECT_EQ(told, c.told.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.told});
    EXPECT_EQ(tools.PkexecArguments(), (std::vector<std::string>{"dpkg", "-i", "/proc/self/fd/0"}));
    EXPECT_EQ(tools.DpkgRead(), c.refusal ? "" : package) << "dpkg reads the verified download";
    EXPECT_FALSE(fs::exists(downloads / "Corvane-update.deb")) << "the package is not kept";
  }
}

// The dialog while dpkg works and the message of its failure, as a person
// sees them; the message is answered with Enter.
TEST_F(AgentUpDaterUi, TheFailureOfDpkgIsShownInAMessageBox) {
  PublishPackage("package bytes");
  standin::PackageInstallers tools(dir / "tools");
  tools.Pkexec();
  tools.Dpkg(1, 2);
  std::string installingText;
  bool cancelEnabled = true;
  Clock::time_point since{};
  int phase = 0;
  Poll([&] {
    CUpDaterDlg* dialog = ShownUpdater();
    if (!dialog) return false;
    if (phase == 0 && dialog->flow().step() == CUpDaterFlow::Step::Installing) {
      if (since == Clock::time_point{}) since = Clock::now();
      if (Clock::now() - since < std::chrono::milliseconds(600)) return false;
      installingText = dialog->text()->GetLabel().utf8_string();
      cancelEnabled = dialog->FindWindow(wxID_CANCEL)->IsEnabled();
      Screenshot("agent-updater-installing.png");
      phase = 1;
      since = {};
    } else if (phase == 1 && dialog->flow().step() == CUpDaterFlow::Step::Ended) {
      if (since == Clock::time_point{}) since = Clock::now();
      if (Clock::now() - since < std::chrono::milliseconds(900)) return false;
      Screenshot("agent-updater-install-failed.png");
      Key(WXK_RETURN);
      return true;
    }
    return false;
  });
  bool mainWindowRan = false;
  EXPECT_EQ(StartAgent(Updates([](const std::string&) { return true; }, {}, false), mainWindowRan),
            CCVAgentApp::Ended::MainWindowClosed);
  EXPECT_TRUE(mainWindowRan);
  EXPECT_EQ(installingText, "Installing the update...");
  EXPECT_FALSE(cancelEnabled);
  EXPECT_EQ(tools.DpkgRead(), "package bytes");
}

}  // namespace

int main(int argc, char** argv) { return wxtest::RunAllTestsWithWx(argc, argv); }
