/*
 * Tests the helpers that the server code shares: URL coding, splitting, code pages, shortcuts, the
 * local address, the interface language and the log. Most are checked with tables of inputs and
 * expected texts. The tests that need files use a scratch folder, and the language and log tests
 * set process-wide environment variables before they call the code.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/server/core/AgentLog.h"
#include "agent/server/core/ServerUtils.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(ServerUrlEncode, EscapesAllButTheSafeRange) {
  // The brackets are escaped although their neighbours from ":" to "`" pass as they are, "-"
  // becomes "%2D", and a UTF-8 letter is escaped byte by byte.
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"a b-c/\xC3\xA4.txt", "a%20b%2Dc/%C3%A4.txt"},
      {"[x]~!()&+,%", "%5Bx%5D%7E%21%28%29%26%2B%2C%25"},
      {":;<=>?@\\^_`", ":;<=>?@\\^_`"},
  };
  for (const auto& c : cases) {
    // The old content shows that the output is replaced, not appended to.
    std::string out = "stale";
    UrlEncode(c.in, out);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(ServerUrlDecode, FollowsTheAgentsRules) {
  // In the first row "%41" gives "A", "%2b" a real plus and "+" a space, while the tab from "%09"
  // is dropped. A raw zero byte ends the text, so "ab\0cd" gives "ab".
  struct Case {
    std::string in, want;
    bool plus = true;
  } cases[] = {
      {"%41%2b+%09x", "A+ x"},
      {"%zz", ""},          // counts as a zero byte: dropped
      {"a%", "a%"},         // cut escapes are kept, never read past the end
      {"a%4", "a%4"},
      {"a+b", "a+b", false},  // paths keep "+"
      {std::string("ab\0cd", 5), "ab"},
      {"%E6%97%A5", "\xE6\x97\xA5"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in, c.plus), c.want) << c.in;
}

TEST(SplitString, KeepsEmptyPieces) {
  // Two separators give three pieces, the last one empty; an empty text still gives one piece.
  EXPECT_EQ(SplitString("a,b,", ","), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(SplitString("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitString("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitString("a::b", "::"), (std::vector<std::string>{"a", "b"}));
}

TEST(CodePages, AnsiIsCp932AndRefusesWhatItCannotHold) {
  EXPECT_EQ(ToMultiByte("日本", CodePage::Ansi), "\x93\xfa\x96\x7b");
  EXPECT_EQ(FromMultiByte("\x93\xfa\x96\x7b", CodePage::Ansi), "日本");
  // A character without a cp932 form gives no result at all, which differs from the empty text
  // that an empty input gives.
  EXPECT_FALSE(ToMultiByte("\xF0\x9F\x98\x80", CodePage::Ansi));
  EXPECT_EQ(ToMultiByte("", CodePage::Ansi), "");
}

class ScratchFolder : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_;
  // Bound from tmp_, which must stay declared above it because members are initialised in the
  // order of their declaration.
  const fs::path& dir_ = tmp_.path();
};

TEST_F(ScratchFolder, ResolveShortcutFollowsLinksOnly) {
  std::ofstream(dir_ / "target.txt") << "x";
  // The link holds a relative target, so the expected full path shows that it is resolved against
  // the link's own folder.
  fs::create_symlink("target.txt", dir_ / "link");
  EXPECT_EQ(ResolveShortcut((dir_ / "link").string()), (dir_ / "target.txt").string());
  EXPECT_EQ(ResolveShortcut((dir_ / "target.txt").string()), (dir_ / "target.txt").string());
  EXPECT_EQ(ResolveShortcut((dir_ / "missing").string()), (dir_ / "missing").string());
}

TEST(LocalAddress, ReadsTheRouteAddressAndRefusesTheTargetItself) {
  std::string out;
  GetLocalIpAddress(out, "127.0.0.2");
  EXPECT_EQ(out, "127.0.0.1");
  GetLocalIpAddress(out, "127.0.0.1");
  EXPECT_EQ(out, "");
  GetLocalIpAddress(out, "not an address");
  EXPECT_EQ(out, "");
}

TEST(UiLanguage, FollowsTheLocaleVariablesInOrder) {
  struct Case {
    const char *all, *lang, *want;
  } cases[] = {
      {"", "ja_JP.UTF-8", "ja"}, {"zh_CN.UTF-8", "ja_JP", "zh-cn"}, {"", "zh_TW", "zh-hk"},
      {"", "zh_HK.UTF-8", "zh-hk"}, {"", "de_DE", "en"}, {"", "", "en"},
      {"", "zh_SG.UTF-8", "en"}, {"", "zh_MO", "en"},  // only zh_CN, zh_TW and zh_HK map to Chinese
  };
  for (const auto& c : cases) {
    // An empty LC_ALL counts as unset and lets LANG decide. LC_MESSAGES ranks between the two, so
    // a value from the caller's environment would disturb the rows.
    setenv("LC_ALL", c.all, 1);
    unsetenv("LC_MESSAGES");
    setenv("LANG", c.lang, 1);
    std::string out;
    GetUiLanguage(out);
    EXPECT_EQ(out, c.want) << c.all << "/" << c.lang;
  }
}

// A file that cannot be opened gives no lines, which the size checks of the callers then report.
std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST_F(ScratchFolder, AgentLogWritesMaskedLevelsInItsFormat) {
  // A clock fixed at zero and the UTC zone make the time stamps predictable; tzset makes the new
  // zone take effect.
  platform::FakeClock clock(std::chrono::system_clock::from_time_t(0));
  setenv("TZ", "UTC", 1);
  tzset();
  InitLog(dir_ / "cvagent.log", clock);
  LogMask = 1;
  WriteLog(LOG_RELAY_DETAIL, "VNAccount(%s)", "hidden");
  WriteLog(LOG_EVENT, "started %d", 7);
  // Both level bits are set now, so the detail level that was masked above is written as well.
  LogMask = 0x100001;
  WriteLog(LOG_RELAY_DETAIL, "shown");
  WriteLog(LOG_EVENT, "%s", std::string(600, 'x').c_str());
  auto lines = Lines(dir_ / "cvagent.log");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "1970/01/01 00:00:00 0x000001 [Corvane@Windows] started 7");
  EXPECT_EQ(lines[1], "1970/01/01 00:00:00 0x100000 [Corvane@Windows] shown");
  // The message of 600 characters is cut to 511; the prefix does not count towards that limit.
  EXPECT_EQ(lines[2].size(), std::string("1970/01/01 00:00:00 0x000001 [Corvane@Windows] ").size() + 511);
  LogMask = 1;
}

TEST_F(ScratchFolder, AgentLogLinesFromManyThreadsStayWhole) {
  InitLog(dir_ / "cvagent.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Each thread ends its lines with 100 copies of its own letter, so two lines mixed together
      // would show different letters in the tail.
      for (int i = 0; i < 200; ++i)
        WriteLog(LOG_EVENT, "thread %d line %d %s", t, i, std::string(100, static_cast<char>('a' + t)).c_str());
    });
  for (auto& t : threads) t.join();
  auto lines = Lines(dir_ / "cvagent.log");
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& l : lines) {
    auto tail = l.substr(l.size() - 100);
    EXPECT_EQ(tail, std::string(100, tail[0])) << l;
  }
}

}  // namespace
