/*
 * Drives CUpDaterFlow through its events in the order the dialog reports them, with no window or
 * download. The first test takes a table of runs from the check to the start of a program; the
 * second takes the package path, where the end of the installation is a separate event. Each run
 * needs a fresh flow, because an ended one accepts no further events.
 */
#include <gtest/gtest.h>

#include "agent/app/updaterdlg/UpDaterFlow.h"

namespace {

TEST(UpDaterFlow, OnlyAStartedInstallerEndsTheAgent) {
  // The flags are the events' arguments in call order; those after an early end are not read. A
  // result of 2 is kResultInstallerStarted, 1 is kResultGoOn.
  struct Case {
    const char* name;
    bool local, offered, yes, cancel, downloaded, haveInstaller, started;
    bool shows;  // the dialog shows (the download runs)
    int result;
  } cases[] = {
      {"installer started", true, true, true, false, true, true, true, true, 2},
      {"no version.ini", false, false, false, false, false, false, false, false, 1},
      {"nothing offered", true, false, false, false, false, false, false, false, 1},
      {"declined", true, true, false, false, false, false, false, false, 1},
      {"download failed", true, true, true, false, false, false, false, true, 1},
      {"no installer", true, true, true, false, true, false, false, true, 1},
      {"installer did not start", true, true, true, false, true, true, false, true, 1},
      // A report of a whole download after the cancel starts nothing.
      {"cancelled", true, true, true, true, true, true, true, true, 1},
  };
  for (const auto& c : cases) {
    CUpDaterFlow flow;
    bool shows = false;
    if (flow.OnCheck(c.local, c.offered) && flow.OnAnswer(c.yes)) {
      shows = true;
      if (c.cancel) {
        EXPECT_TRUE(flow.OnCancel()) << c.name;
      }
      // Only the rows "installer started" and "installer did not start" get to OnInstallerStart;
      // for the others OnUpdaterDone has already ended the flow.
      if (flow.OnUpdaterDone(c.downloaded, c.haveInstaller)) flow.OnInstallerStart(c.started);
    }
    EXPECT_EQ(shows, c.shows) << c.name;
    EXPECT_EQ(flow.result(), c.result) << c.name;
    EXPECT_EQ(flow.step(), CUpDaterFlow::Step::Ended) << c.name;
    EXPECT_FALSE(flow.OnCancel()) << c.name << ": nothing left to stop";
  }
}

TEST(UpDaterFlow, APackageEndsTheAgentOnlyOnceInstalledAndCannotBeCancelled) {
  for (const bool installed : {true, false}) {
    CUpDaterFlow flow;
    ASSERT_TRUE(flow.OnCheck(true, true) && flow.OnAnswer(true));
    ASSERT_TRUE(flow.OnUpdaterDone(true, true));
    EXPECT_TRUE(flow.OnInstallerStart(true, /*package=*/true)) << "the dialog waits for dpkg";
    EXPECT_EQ(flow.step(), CUpDaterFlow::Step::Installing);
    EXPECT_FALSE(flow.OnCancel()) << "a package being installed is not stopped";
    // If this were accepted, the flow would end while the package was still being installed.
    EXPECT_FALSE(flow.OnInstallerStart(true, false)) << "a repeated report changes nothing";
    flow.OnInstallEnd(installed);
    EXPECT_EQ(flow.result(), installed ? CUpDaterFlow::kResultInstallerStarted : CUpDaterFlow::kResultGoOn);
    EXPECT_EQ(flow.step(), CUpDaterFlow::Step::Ended);
    // The opposite outcome is reported to the ended flow, so an overwritten result would show in
    // both passes.
    flow.OnInstallEnd(!installed);
    EXPECT_EQ(flow.result(), installed ? CUpDaterFlow::kResultInstallerStarted : CUpDaterFlow::kResultGoOn);
  }
  // A package that could not even be started: no wait.
  CUpDaterFlow flow;
  ASSERT_TRUE(flow.OnCheck(true, true) && flow.OnAnswer(true) && flow.OnUpdaterDone(true, true));
  // Without a start there is no installation to wait for, so the flow ends here and needs no
  // OnInstallEnd.
  EXPECT_FALSE(flow.OnInstallerStart(false, true));
  EXPECT_EQ(flow.result(), CUpDaterFlow::kResultGoOn);
}

}  // namespace
