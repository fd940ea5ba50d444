#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/search/Command.h"

namespace {

TEST(Command, ArgumentsReachTheProgramUnchangedAndNothingIsAShell) {
  // Every argument is one word of the program's argv, whatever it holds.
  const std::string hostile = "a b; echo injected $(id) `id` \"q\" 'x' <y >z\nnext";
  auto result = platform::RunCommand({"printf", "%s|", hostile, "-n"});
  ASSERT_TRUE(result.Succeeded());
  EXPECT_EQ(result.output, hostile + "|-n|");
}

TEST(Command, FailuresAreReportedAsSuch) {
  struct Case {
    std::vector<std::string> argv;
    platform::CommandLimits limits;
    bool started, timedOut, truncated;
    int exitCode;
  } cases[] = {
      {{"corvane-no-such-program-xyz"}, {}, false, false, false, -1},
      {{"false"}, {}, true, false, false, 1},
      {{"sleep", "30"}, {200, 1024}, true, true, false, -1},
      {{"yes"}, {5000, 4096}, true, false, true, -1},
      // The output is closed at once but the program stays: still timed.
      {{"sh", "-c", "exec >&-; sleep 30"}, {200, 1024}, true, true, false, -1},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto result = platform::RunCommand(c.argv, c.limits);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.started, c.started) << c.argv[0];
    EXPECT_EQ(result.timedOut, c.timedOut) << c.argv[0];
    EXPECT_EQ(result.truncated, c.truncated) << c.argv[0];
    EXPECT_EQ(result.exitCode, c.exitCode) << c.argv[0];
    EXPECT_FALSE(result.Succeeded());
    EXPECT_LE(result.output.size(), c.limits.maxOutput);
    // A killed program does not hold the caller for its whole run.
    EXPECT_LT(took, std::chrono::seconds(10)) << c.argv[0];
  }
}

}  // namespace

namespace {

TEST(BackgroundProgram, RunsUntilStoppedAndIsKilledWhenItIgnoresTheStop) {
  struct Case {
    const char* script;
    bool endsByItself;
  } cases[] = {
      {"exec sleep 30", false},
      // Ignores the request to end (and so does its child): killed after the grace.
      {"trap '' TERM; sleep 30 & wait; sleep 30", false},
      {"exit 3", true},
  };
  for (const auto& c : cases) {
    platform::BackgroundProgram program;
    ASSERT_TRUE(program.Start({"sh", "-c", c.script})) << c.script;
    const int pid = program.Pid();
    if (c.endsByItself) {
      for (int i = 0; i < 200 && program.Running(); ++i) usleep(10000);
      EXPECT_FALSE(program.Running()) << c.script;
      EXPECT_EQ(program.Pid(), 0) << c.script;
    } else {
      usleep(100000);
      EXPECT_TRUE(program.Running()) << c.script;
      program.Stop(300);
      EXPECT_FALSE(program.Running()) << c.script;
    }
    // Gone and reaped, and the rest of its process group goes too (its
    // last helpers are reaped by whoever adopted them, a moment later).
    EXPECT_NE(kill(pid, 0), 0) << c.script;
    bool groupGone = false;
    for (int i = 0; i < 300 && !groupGone; ++i) {
      groupGone = kill(-pid, 0) != 0;
      if (!groupGone) usleep(10000);
    }
    EXPECT_TRUE(groupGone) << c.script;
  }
}

}  // namespace
