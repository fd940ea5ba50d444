#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "shell/storage/log/SessionLog.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

// A long session keeps the newest entries in the file and the last few
// full files beside it; the oldest go.
TEST(SessionLog, StaysBoundedAndKeepsTheLastFewFiles) {
  testsupport::TempDir tmp;
  const fs::path file = tmp.path() / "CorvaneShellSessionLog.txt";
  SetSessionLogLimit(100, 2);
  OpenSessionLog(file);
  // Lines of 10 bytes ("INFO: " + 3 + "\n"): 10 to a file.
  for (int i = 100; i < 145; ++i) LogText(SL_INFO, std::to_string(i));
  CloseSessionLog();
  SetSessionLogLimit(4u << 20, 3);
  std::string lines;
  for (int i = 140; i < 145; ++i) lines += "INFO: " + std::to_string(i) + "\n";
  EXPECT_EQ(ReadFile(file), lines);
  lines.clear();
  for (int i = 130; i < 140; ++i) lines += "INFO: " + std::to_string(i) + "\n";
  EXPECT_EQ(ReadFile(tmp.path() / "CorvaneShellSessionLog.1.txt"), lines);
  EXPECT_EQ(ReadFile(tmp.path() / "CorvaneShellSessionLog.2.txt").substr(0, 9), "INFO: 120");
  EXPECT_FALSE(fs::exists(tmp.path() / "CorvaneShellSessionLog.3.txt"));
}

TEST(SessionLog, WritesPrefixedLinesOnlyWhileOpen) {
  testsupport::TempDir tmp;
  const fs::path& dir = tmp.path();
  fs::path file = dir / "CorvaneShellSessionLog.txt";
  LogText(SL_INFO, "before open");
  OpenSessionLog(file);
  LogText(SL_INFO, "CNodeItemList::load() invoked....");
  LogText(SL_ERROR, "ends\n");
  LogText(SL_WARNING, "two\nlines");
  LogText(5, "no prefix");
  LogText(SL_DEBUG, "");
  // A second shell cannot take the file and leaves it as it is.
  std::string before = ReadFile(file);
  pid_t child = fork();
  if (child == 0) {
    execl(CORVANE_BINARY_DIR "/shell/storage/log/session_log_probe", "probe", file.c_str(), nullptr);
    _exit(99);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(file), before);
  CloseSessionLog();
  LogText(SL_INFO, "after close");
  EXPECT_EQ(
      ReadFile(file),
      "INFO: CNodeItemList::load() invoked....\nERROR: ends\nWARNING: two\nlines\nno prefix\nDEBUG: \n");
}

}  // namespace
