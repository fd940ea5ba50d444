#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/ui/updaterdlg/UpdaterFlow.h"

namespace {

using Action = CUpdaterFlow::Action;

// One run from the check to its end; `cancelAt` cancels before that step's
// worker ends (0 none, 1 the check, 2 the download).
struct UpdateRun {
  const char* name;
  bool newer;
  bool yes;
  bool transfers;
  bool downloaded;
  bool installed;
  int cancelAt;
  Action last;
  int result;
};

TEST(UpdaterFlow, EveryRunEndsOnceAndOnlyAStartedInstallerGivesOne) {
  const UpdateRun runs[] = {
      {"installed", true, true, false, true, true, 0, Action::EndStarted, 1},
      {"up to date", false, false, false, false, false, 0, Action::EndUpToDate, 2},
      {"declined", true, false, false, false, false, 0, Action::EndNotStarted, 2},
      {"transfers run", true, true, true, false, false, 0, Action::RefuseWhileTransfers, 2},
      {"download failed", true, true, false, false, false, 0, Action::EndNotStarted, 2},
      {"forged signature", true, true, false, true, false, 0, Action::EndInstallFailed, 2},
      {"check cancelled", false, false, false, false, false, 1, Action::EndNotStarted, 2},
      {"check cancelled though newer", true, false, false, false, false, 1, Action::EndNotStarted, 2},
      // The worker may still report a whole download after the cancel: it
      // is not installed.
      {"download cancelled", true, true, false, true, true, 2, Action::EndNotStarted, 2},
  };
  for (const UpdateRun& r : runs) {
    CUpdaterFlow flow;
    ASSERT_TRUE(flow.Begin()) << r.name;
    EXPECT_FALSE(flow.Begin()) << r.name << ": busy until the run is over";
    if (r.cancelAt == 1) {
      EXPECT_TRUE(flow.OnCancel()) << r.name;
    }
    Action a = flow.OnCheckFinish(r.newer);
    if (a == Action::Ask) {
      EXPECT_FALSE(flow.OnCancel()) << r.name << ": nothing to stop while the question is open";
      a = flow.OnAnswer(r.yes, r.transfers);
    }
    if (a == Action::StartDownload) {
      if (r.cancelAt == 2) {
        EXPECT_TRUE(flow.OnCancel()) << r.name;
      }
      a = flow.OnDownloadFinish(r.downloaded);
    }
    if (a == Action::Install) a = flow.OnInstallResult(r.installed);
    EXPECT_EQ(a, r.last) << r.name;
    EXPECT_EQ(flow.step(), CUpdaterFlow::Step::Ended) << r.name;
    // Late or repeated reports change nothing.
    EXPECT_EQ(flow.OnCheckFinish(true), Action::None) << r.name;
    EXPECT_EQ(flow.OnDownloadFinish(true), Action::None) << r.name;
    EXPECT_EQ(flow.OnInstallResult(true), Action::None) << r.name;
    EXPECT_EQ(flow.Finish(), r.result) << r.name;
    EXPECT_TRUE(flow.Begin()) << r.name << ": a new run may start";
  }
}

TEST(UpdaterFlow, AnEndFromTheFrameIsNeverTakenAsStarted) {
  CUpdaterFlow flow;
  ASSERT_TRUE(flow.Begin());
  ASSERT_EQ(flow.OnCheckFinish(true), Action::Ask);
  flow.OnEnd();  // the frame closes while the question is open
  EXPECT_EQ(flow.OnAnswer(true, false), Action::None) << "no download after the end";
  EXPECT_EQ(flow.Finish(), CUpdaterFlow::kResultNotStarted);
}

TEST(UpdaterFlow, TextsFollowTheLanguage) {
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(UpdaterText(IDS_UPDATE_CONNECTING), "接続中...");
  setenv("LC_ALL", "zh_CN.UTF-8", 1);
  EXPECT_EQ(UpdaterText(IDS_UPDATE_UP_TO_DATE), "CorvaneShell已为最新版本。");
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(UpdaterText(IDS_UPDATE_DOWNLOADING), "Downloading lastest version of CorvaneShell...");
  unsetenv("LC_ALL");
}

TEST(UpdaterFlow, APackageGivesOneOnlyOnceInstalledAndItsWaitCannotBeCancelled) {
  const struct {
    bool installed;
    Action last;
    int result;
  } cases[] = {{true, Action::EndStarted, 1}, {false, Action::EndPackageFailed, 2}};
  for (const auto& c : cases) {
    CUpdaterFlow flow;
    ASSERT_TRUE(flow.Begin());
    ASSERT_EQ(flow.OnCheckFinish(true), Action::Ask);
    ASSERT_EQ(flow.OnAnswer(true, false), Action::StartDownload);
    ASSERT_EQ(flow.OnDownloadFinish(true), Action::Install);
    EXPECT_EQ(flow.OnInstallResult(true, /*package=*/true), Action::WaitForInstall);
    EXPECT_FALSE(flow.OnCancel()) << "a package being installed is not stopped";
    EXPECT_EQ(flow.OnInstallResult(true), Action::None) << "a repeated report changes nothing";
    EXPECT_EQ(flow.OnPackageInstalled(c.installed), c.last);
    EXPECT_EQ(flow.OnPackageInstalled(true), Action::None);
    EXPECT_EQ(flow.Finish(), c.result);
  }
  // An end from the frame while dpkg works: never "started".
  CUpdaterFlow flow;
  ASSERT_TRUE(flow.Begin());
  flow.OnCheckFinish(true);
  flow.OnAnswer(true, false);
  flow.OnDownloadFinish(true);
  ASSERT_EQ(flow.OnInstallResult(true, true), Action::WaitForInstall);
  flow.OnEnd();
  EXPECT_EQ(flow.OnPackageInstalled(true), Action::None);
  EXPECT_EQ(flow.Finish(), CUpdaterFlow::kResultNotStarted);
}

}  // namespace
