#include <gtest/gtest.h>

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
