// The shell's updater as a person meets it, against the update server
// stand-in (HTTPS, test CA): the offer is asked in a real message box and
// accepted with Enter, the download shows its progress and the verified
// installer runs; command 32980 sent to a real frame runs the updater, and a
// forged signature starts nothing; Escape during the download ends it with
// nothing started. Screenshots go to <build>/screenshots.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/Utils.h"
#include "shell/ui/frame/MainFrame.h"
#include "shell/ui/updaterdlg/DlgUpdater.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WxUiTest.h"
#include "tools/update-standin/PackageInstallers.h"
#include "tools/update-standin/UpdateStandin.h"

// This test program says it is version 2.1.0.
extern "C" const VersionBlock* CorvaneProgramVersionBlock() {
  static const VersionBlock block{0x0409, 0x04b0, "CorvaneShell", "2.1.0", "", ""};
  return &block;
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using wxtest::Key;
using wxtest::Pump;
using wxtest::Screenshot;
// Calls `step` every 50 ms (also inside modal loops) until it returns true.
// After a minute the test fails and every dialog of `frame` is ended.
void Poll(wxWindow* frame, std::function<bool()> step) {
  auto* timer = new wxTimer();
  const auto limit = Clock::now() + std::chrono::seconds(60);
  timer->Bind(wxEVT_TIMER, [timer, step, frame, limit](wxTimerEvent&) {
    bool done = step();
    if (!done && Clock::now() > limit) {
      ADD_FAILURE() << "the updater did not get there in a minute";
      Key(WXK_ESCAPE);
      CDlgModalDialog::EndModalFor(frame, kEndModalFrameClosing, true);
      done = true;
    }
    if (done) {
      timer->Stop();
      timer->CallAfter([timer] { delete timer; });
    }
  });
  timer->Start(50);
}

// A moment after `since` was set (the box or window had time to show).
bool Settled(Clock::time_point& since, int ms) {
  if (since == Clock::time_point{}) since = Clock::now();
  return Clock::now() - since > std::chrono::milliseconds(ms);
}

class ShellUpdaterUi : public wxtest::FrameTest, public standin::UpdateScene {
 protected:
  ShellUpdaterUi() : UpdateScene("corvane-shell-updater-ui") {
    testsupport::WriteFile(program / CKFUpdater::kProfileName, "[VersionInfo]\nCurrentVersion=2.1.0\n"
                                                               "[UpdateServerInfo]\nVersionUrl=" +
                                                                   server.url + "/shell.ini\n");
    record = dir / "installer-ran";
  }
  void Offer(const std::string& version, bool forged = false) {
    server.MakeFile("shell.ini", "[VersionInfo]\nCurrentVersion=" + version +
                                     "\n[UpdateServerInfo]\nInstallerUrl=" + server.url + "/dl/setup\n");
    // Large enough that the bar moves in steps.
    installer = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n" + std::string(200000, '#') + "\n";
    Publish("dl/setup", installer, forged);
  }
  // The installer's body stops halfway for `ms`.
  void StallInstaller(int ms) { server.Stall("/dl/setup", installer, ms); }
  KFUpdaterConfig Config(bool root = true) const {
    return {program, downloads, publisher.publicPem, certs.ca.string(), dir / "backup", {}, [root] { return root; }};
  }
  // The published installer is a package.
  void OfferPackage(const std::string& bytes) {
    server.MakeFile("shell.ini", "[VersionInfo]\nCurrentVersion=2.2.0\n[UpdateServerInfo]\nInstallerUrl=" +
                                     server.url + "/dl/setup.deb\n");
    Publish("dl/setup.deb", bytes);
  }
  bool InstallerRan(std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    while (!fs::exists(record) && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(record);
  }

  fs::path record;
  std::string installer;
};

TEST_F(ShellUpdaterUi, AnAcceptedOfferDownloadsWithProgressAndStartsTheVerifiedInstaller) {
  Offer("2.2.0");
  StallInstaller(2500);
  bool handedOver = false;
  CDlgUpdater::Host host;
  host.transfersRunning = [] { return false; };
  host.handOver = [&] { handedOver = true; };
  CDlgUpdater dialog(frame_, Config(), host);
  int phase = 0;
  int midway = -1;
  std::string downloadText;
  Clock::time_point since{}, pressed{}, downloading{};
  Poll(frame_, [&] {
    const auto step = dialog.flow().step();
    if (step == CUpdaterFlow::Step::Asking) {
      // Yes is the default. Again while the box is still up: on a loaded
      // display the window manager may not have given it the keyboard yet.
      if (Settled(since, 900) && Clock::now() - pressed > std::chrono::seconds(2)) {
        if (phase == 0) Screenshot("shell-updater-offer.png");
        Key(WXK_RETURN);
        phase = 1;
        pressed = Clock::now();
      }
    } else if (phase == 1 && step == CUpdaterFlow::Step::Downloading && dialog.progressBar()->GetValue() > 0 &&
               Settled(downloading, 400)) {
      midway = dialog.progressBar()->GetValue();
      downloadText = dialog.text()->GetLabel().utf8_string();
      Screenshot("shell-updater-download.png");
      return true;
    }
    return false;
  });
  EXPECT_EQ(dialog.Run(), CUpdaterFlow::kResultStarted);
  EXPECT_TRUE(handedOver);
  EXPECT_GT(midway, 0);
  EXPECT_LT(midway, 1000) << "the stalled body shows a bar part-way";
  EXPECT_EQ(downloadText, "Downloading lastest version of CorvaneShell...");
  EXPECT_GT(dialog.startedProcess(), 0);
  EXPECT_TRUE(InstallerRan(std::chrono::seconds(10)));
  EXPECT_EQ(testsupport::ReadFile(record), "\n") << "the installer starts without arguments";
}

TEST_F(ShellUpdaterUi, Command32980OnAFrameRunsTheUpdaterAndAForgedSignatureStartsNothing) {
  Offer("2.2.0", /*forged=*/true);
  testsupport::TempDir home("corvane-shell-updater-home");
  ShellPaths paths{home / "nodes.dat", home / "CorvaneShell.ini", home / "session.txt"};
  CSkyfoldApp app(paths);
  auto* frame = new CMainFrame(app);
  frame->Show();
  Pump(400);

  std::vector<std::pair<std::string, MessageIcon>> told;
  std::string asked;
  int result = -1;
  Clock::time_point since{};
  bool shot = false;
  CMainFrame::SetCheckUpdatesHook([&](CMainFrame& f) {
    CDlgUpdater::Host host;
    host.ask = [&](const std::string& text) {
      asked = text;
      return true;
    };
    host.tell = [&](const std::string& text, MessageIcon icon) { told.emplace_back(text, icon); };
    result = RunShellUpdater(&f, &f, f.app(), Config(), host);
  });
  StallInstaller(1500);
  Poll(frame, [&] {
    if (!shot && Settled(since, 700)) {
      Screenshot("shell-updater-32980.png");
      shot = true;
    }
    return shot;
  });
  // The menu item stays disabled; the command comes by other means.
  wxCommandEvent command(wxEVT_MENU, ID_APP_CHECK_UPDATES - 12000);
  frame->GetEventHandler()->ProcessEvent(command);
  CMainFrame::SetCheckUpdatesHook({});

  EXPECT_EQ(result, CUpdaterFlow::kResultNotStarted);
  EXPECT_EQ(asked, "New version of CorvaneShell is available.\nWould you like to update?");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].first, "Failed to launch CorvaneShell Installer!");
  EXPECT_EQ(told[0].second, MessageIcon::Stop);
  EXPECT_FALSE(InstallerRan(std::chrono::seconds(2)));
  EXPECT_TRUE(shot);
  EXPECT_EQ(app.frames().size(), 1u) << "the shell goes on";
  frame->Destroy();
  // The frame must be gone before the application object.
  for (int i = 0; i < 100 && !app.frames().empty(); ++i) {
    wxTheApp->ProcessIdle();
    Pump(20);
  }
  ASSERT_TRUE(app.frames().empty());
}

TEST_F(ShellUpdaterUi, EscapeDuringTheDownloadEndsItAndStartsNothing) {
  Offer("2.2.0");
  StallInstaller(30000);
  CDlgUpdater::Host host;
  host.ask = [](const std::string&) { return true; };
  std::vector<std::string> told;
  host.tell = [&](const std::string& text, MessageIcon) { told.push_back(text); };
  CDlgUpdater dialog(frame_, Config(), host);
  Clock::time_point since{};
  Clock::time_point escaped{};
  Poll(frame_, [&] {
    if (dialog.flow().cancelled()) return true;
    // Once the dialog has the keyboard; again should the key have gone elsewhere.
    if (dialog.flow().step() == CUpdaterFlow::Step::Downloading && dialog.progressBar()->GetValue() > 0 &&
        dialog.IsActive() && Settled(since, 300) && Clock::now() - escaped > std::chrono::seconds(2)) {
      Key(WXK_ESCAPE);
      escaped = Clock::now();
    }
    return false;
  });
  EXPECT_EQ(dialog.Run(), CUpdaterFlow::kResultNotStarted);
  EXPECT_LT(Clock::now() - escaped, std::chrono::seconds(10)) << "the stalled download ends at once";
  EXPECT_TRUE(dialog.flow().cancelled());
  EXPECT_TRUE(told.empty()) << "a cancel needs no message";
  EXPECT_FALSE(fs::exists(downloads / CKFUpdater::kInstallerName)) << "the part downloaded is removed";
  EXPECT_FALSE(InstallerRan(std::chrono::seconds(1)));
}

TEST_F(ShellUpdaterUi, WithNothingNewerTheUpToDateMessageFollows) {
  Offer("2.1.0");
  CDlgUpdater::Host host;
  std::vector<std::string> told;
  host.tell = [&](const std::string& text, MessageIcon) { told.push_back(text); };
  CDlgUpdater dialog(frame_, Config(), host);
  EXPECT_EQ(dialog.Run(), CUpdaterFlow::kResultNotStarted);
  EXPECT_EQ(told, std::vector<std::string>{"CorvaneShell version is up to date."});
  EXPECT_FALSE(fs::exists(downloads / CKFUpdater::kNewProfileName));
}

// Not root: the package goes through pkexec and the shell waits for dpkg.
// Only an installed package closes the shell (result 1); a refusal or a
// failure of dpkg is told and the shell goes on.
TEST_F(ShellUpdaterUi, APackageClosesTheShellOnlyOnceInstalledAndAFailureIsTold) {
  const std::string package = "package bytes " + std::string(5000, 'p');
  OfferPackage(package);
  const std::string refused = "The CorvaneShell update was not installed.\nPermission to install it was refused.";
  struct Case {
    int refusal;
    int dpkgExit;
    int result;
    std::string told;
  } cases[] = {
      {0, 0, CUpdaterFlow::kResultStarted, ""},
      {126, 0, CUpdaterFlow::kResultNotStarted, refused},
      {127, 0, CUpdaterFlow::kResultNotStarted, refused},
      {0, 2, CUpdaterFlow::kResultNotStarted,
       "The CorvaneShell update was not installed.\nThe package installer failed (exit code 2)."},
  };
  for (const auto& c : cases) {
    standin::PackageInstallers tools(dir / "tools");
    tools.Pkexec(c.refusal);
    tools.Dpkg(c.dpkgExit);
    tools.Forget();
    CDlgUpdater::Host host;
    host.ask = [](const std::string&) { return true; };
    std::vector<std::pair<std::string, MessageIcon>> told;
    host.tell = [&](const std::string& text, MessageIcon icon) { told.emplace_back(text, icon); };
    CDlgUpdater dialog(frame_, Config(false), host);
    EXPECT_EQ(dialog.Run(), c.result) << c.refusal << "/" << c.dpkgExit;
    if (c.told.empty()) {
      EXPECT_TRUE(told.empty());
    } else {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].first, c.told);
      EXPECT_EQ(told[0].second, MessageIcon::Stop);
    }
    EXPECT_EQ(tools.PkexecArguments(), (std::vector<std::string>{"dpkg", "-i", "/proc/self/fd/0"}));
    EXPECT_EQ(tools.DpkgRead(), c.refusal ? "" : package) << "dpkg reads the verified download";
    EXPECT_FALSE(fs::exists(downloads / "CorvaneShell-update.deb")) << "the package is not kept";
  }
}

// The dialog while dpkg works and the message of its failure, as a person
// sees them; the message is answered with Enter.
TEST_F(ShellUpdaterUi, TheFailureOfDpkgIsShownInAMessageBox) {
  OfferPackage("package bytes");
  standin::PackageInstallers tools(dir / "tools");
  tools.Pkexec();
  tools.Dpkg(1, 2);
  CDlgUpdater::Host host;
  host.ask = [](const std::string&) { return true; };
  CDlgUpdater dialog(frame_, Config(false), host);
  std::string installingText;
  bool cancelEnabled = true;
  int phase = 0;
  Clock::time_point since{};
  Poll(frame_, [&] {
    const auto step = dialog.flow().step();
    if (phase == 0 && step == CUpdaterFlow::Step::Installing && Settled(since, 600)) {
      installingText = dialog.text()->GetLabel().utf8_string();
      cancelEnabled = dialog.FindWindow(wxID_CANCEL)->IsEnabled();
      Screenshot("shell-updater-installing.png");
      phase = 1;
      since = {};
    } else if (phase == 1 && step == CUpdaterFlow::Step::Ended && Settled(since, 900)) {
      Screenshot("shell-updater-install-failed.png");
      Key(WXK_RETURN);
      return true;
    }
    return false;
  });
  EXPECT_EQ(dialog.Run(), CUpdaterFlow::kResultNotStarted);
  EXPECT_EQ(installingText, "Installing the CorvaneShell update...");
  EXPECT_FALSE(cancelEnabled);
  EXPECT_EQ(tools.DpkgRead(), "package bytes");
}

}  // namespace

int main(int argc, char** argv) { return wxtest::RunAllTestsWithWx(argc, argv); }
