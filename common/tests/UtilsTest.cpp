/*
 * Fixes the behaviour of the shared text helpers and of the program starter, including their odd
 * corners. The text tests are tables of input and expected output, with damaged input among them.
 * The starter is tested with a small shell script that records its arguments in a file, which the
 * test reads after waiting for the process.
 */
#include "common/Utils.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(Base64, StandardForEveryTailLength) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:pa+ss", "dXNlcjpwYStzcw=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.out);
    EXPECT_EQ(Base64Decode(c.out), c.in);
  }
  // The bits split into 62, 63, 60 and 0, which reaches both special characters, "+" and "/". The
  // zero byte at the end needs the overload that takes a length.
  const unsigned char bin[] = {0xFB, 0xFF, 0x00};
  EXPECT_EQ(Base64Encode(bin, 3), "+/8A");
  // Wrong length, misplaced or repeated padding and a foreign character are each refused as a
  // whole; no partial result is given.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "=Zg="}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(UtilsUrl, EncodeKeepsTheDigitToLetterRange) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"/a b-c.txt", "/a%20b%2Dc.txt"}, {"/日本", "/%E6%97%A5%E6%9C%AC"}, {"~[]:@", "%7E[]:@"}};
  for (const auto& c : cases) {
    // The old content must be replaced, not appended to.
    std::string out = "stale";
    Utils::UrlEncode(c.in, out);
    EXPECT_EQ(out, c.out);
  }
}

// An escape cut off by the end stays as plain text. A decoded control character such as %09 is
// dropped, and a byte that is not valid UTF-8 becomes the replacement character.
TEST(UtilsUrl, DecodeNeverReadsPastTheEnd) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"/a%20b+c", "/a b c"}, {"/%E6%97%A5", "/日"}, {"%09x", "x"}, {"50%", "50%"},
               {"a%4", "a%4"}, {"日本", "日本"}, {"%FFa", "\xEF\xBF\xBD" "a"}};
  for (const auto& c : cases) EXPECT_EQ(Utils::UrlDecode(c.in), c.out) << c.in;
}

TEST(UtilsCsv, SplitsAtEveryCommaAndRestoresEscapedOnes) {
  struct Case {
    const char* line;
    std::vector<std::string> fields;
  } cases[] = {
      {"x%2Cy,z", {"x,y", "z"}}, {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {"", {""}}, {"x%2cy", {"x%2cy"}}};
  for (const auto& c : cases) {
    std::vector<std::string> fields{"kept"};
    // Fields are appended to the vector and the total is returned, so "a,,b" gives 4 with the
    // entry already there. Only the upper-case %2C is turned back into a comma.
    EXPECT_EQ(Utils::ParseCSV(c.line, fields), c.fields.size() + 1);
    fields.erase(fields.begin());
    EXPECT_EQ(fields, c.fields) << c.line;
  }
}

TEST(UtilsHex, OnlyDigitsAndLettersAToFCount) {
  EXPECT_EQ(Utils::HexDigitValue('9'), 9);
  EXPECT_EQ(Utils::HexDigitValue('f'), 15);
  EXPECT_EQ(Utils::HexDigitValue('C'), 12);
  EXPECT_EQ(Utils::HexDigitValue('0'), 0);
  // A character that is no digit gives 0, the same as '0', so callers must check for validity
  // themselves.
  EXPECT_EQ(Utils::HexDigitValue('g'), 0);
}

using testsupport::ReadFile;

TEST(UtilsExecute, StartsProgramsWithArgumentsAndFilesThroughTheOpener) {
  testsupport::TempDir tmp;
  const fs::path& dir = tmp.path();
  fs::path out = dir / "out";
  fs::path script = dir / "record.sh";
  // Each argument is written with a "|" after it, which shows where one ends and the next begins.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" > " << out.string() << "\n";
  fs::permissions(script, fs::perms::owner_all);
  pid_t pid = 0;
  // An argument with shell syntax stays one argument.
  ASSERT_TRUE(Utils::ShellExecuteCommand(&pid, script.string(), {"a b", "$(x);y"}));
  ASSERT_GT(pid, 0);
  // The file is complete only after the script has ended, so the wait comes before the read.
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(ReadFile(out), "a b|$(x);y|");

  setenv("CORVANE_OPENER", script.c_str(), 1);
  std::ofstream(dir / "doc.txt") << "text";
  // A document is handed to the program named in CORVANE_OPENER, here the same script, with its
  // path as the single argument.
  ASSERT_TRUE(Utils::ShellExecuteCommand(&pid, (dir / "doc.txt").string()));
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(ReadFile(out), (dir / "doc.txt").string() + "|");
  unsetenv("CORVANE_OPENER");
  EXPECT_FALSE(Utils::ShellExecuteCommand(&pid, ""));
}

TEST(Version, WithoutABlockEveryGetterFailsAndLeavesTheOutput) {
  std::string out = "same";
  EXPECT_EQ(Version::GetProductVersion(out), 0);
  EXPECT_EQ(Version::GetProductName(out), 0);
  EXPECT_EQ(out, "same");
}

}  // namespace
