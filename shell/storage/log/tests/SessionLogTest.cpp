#include "shell/storage/log/SessionLog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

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
  EXPECT_EQ(ReadFile(file),
            "INFO: CNodeItemList::load() invoked....\nERROR: ends\nWARNING: two\nlines\nno prefix\nDEBUG: \n");
}

}  // namespace
