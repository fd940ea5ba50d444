/*
 * Runs platform::RecollIndex and platform::BackgroundProgram against real files in a throwaway
 * folder. The fixture builds a file tree and a mail folder; the tests then write a configuration,
 * index once or start the monitoring process, and check the hits that come back. The two indexing
 * tests need working Recoll programs on the machine, while the last two use program names that
 * should not exist and hand-made output. The configuration must be written before indexing or
 * monitoring, and the real-time test polls because another process updates the index.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/search/RecollIndex.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own folder, so that files or an index from one test cannot show up in the
// hits of another.
class RecollIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so the pattern must be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/corvane-recoll-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "files" / "sub");
    for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(root_ / "mail" / sub);
  }
  void TearDown() override { fs::remove_all(root_); }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next step reads it. The parent folder must exist already, as a stream does not create one.
  void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  fs::path root_;
};

TEST_F(RecollIndexTest, IndexesFilesAndMailAndReadsEveryField) {
  Write(root_ / "files" / "a<b \"c\".txt", "the walrus sings\n");
  Write(root_ / "files" / "sub" / "new\nline.txt", "walrus with a line feed in its name\n");
  Write(root_ / "mail" / "cur" / "1765000000.M1P1.host:2,S",
        "From: Alice Example <alice@example.org>\nTo: bob@example.org\nSubject: About the walrus\n"
        "Date: Tue, 15 Dec 2026 10:20:00 +0000\n\nThe walrus <meets> us & more.\n");
  platform::RecollIndex index(root_ / "conf");
  // The relative path and the one with line feeds must neither make the call fail nor spoil the
  // two good folders, which supply the hits below.
  ASSERT_TRUE(index.WriteConfig(
      {(root_ / "files").string(), (root_ / "mail").string(), "relative/skipped", "/with\nline/feed"}));
  ASSERT_TRUE(index.Available());
  ASSERT_TRUE(index.Index());

  auto hits = index.Query("walrus", 50);
  ASSERT_TRUE(hits);
  // One hit each for the two text files and the mail message.
  ASSERT_EQ(hits->size(), 3u);
  auto find = [&](const std::string& mime) {
    return std::find_if(hits->begin(), hits->end(), [&](auto& d) { return d.mimeType == mime; });
  };
  auto mail = find("message/rfc822");
  ASSERT_NE(mail, hits->end());
  EXPECT_EQ(mail->title, "About the walrus");
  EXPECT_EQ(mail->author, "Alice Example <alice@example.org>");
  EXPECT_EQ(mail->recipient, "bob@example.org");
  // 20802 days of 86400 seconds plus 37200 seconds for 10:20 UTC.
  EXPECT_EQ(mail->modified, 1797330000);  // the message's date, not the file's
  EXPECT_NE(mail->abstract.find("walrus <meets> us & more"), std::string::npos) << mail->abstract;

  std::vector<std::string> paths;
  for (const auto& d : *hits) paths.push_back(d.FilePath());
  // The whole path, also where the URL is cut at the line feed.
  EXPECT_NE(std::find(paths.begin(), paths.end(), (root_ / "files" / "sub" / "new\nline.txt").string()),
            paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), (root_ / "files" / "a<b \"c\".txt").string()), paths.end());

  // A query that begins with "-" is a query (an exclusion), not an option.
  auto excluded = index.Query("-sings walrus", 50);
  // Of the three documents with "walrus" one also holds "sings", which leaves two.
  ASSERT_TRUE(excluded);
  EXPECT_EQ(excluded->size(), 2u);

  auto none = index.Query("nothingmatcheshere", 50);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Whether the query finds a document whose path ends in `name`, within a minute.
bool FindsSoon(const platform::RecollIndex& index, const std::string& query, const std::string& name) {
  for (int i = 0; i < 600; ++i) {
    auto hits = index.Query(query, 10);
    // A query that gives no result counts as "not found yet" and is tried again, since the index
    // may still be in the making.
    if (hits &&
        std::any_of(hits->begin(), hits->end(), [&](auto& d) { return d.FilePath().ends_with(name); }))
      return true;
    // 600 rounds of 100 ms make the minute; the time the queries take comes on top.
    usleep(100 * 1000);
  }
  return false;
}

TEST_F(RecollIndexTest, TheRealTimeIndexerFollowsChangesUntilStopped) {
  Write(root_ / "files" / "before.txt", "the narwhal was here first\n");
  platform::RecollIndex index(root_ / "conf");
  ASSERT_TRUE(index.WriteConfig({(root_ / "files").string()}));
  platform::BackgroundProgram indexer;
  ASSERT_TRUE(indexer.Start(index.MonitorArguments()));
  EXPECT_FALSE(indexer.Start(index.MonitorArguments())) << "one runs already";
  // Finding the older file first shows that the indexer has been at work on the folder before the
  // new one is made.
  ASSERT_TRUE(FindsSoon(index, "narwhal", "before.txt"));
  // Written while it runs, in a folder made while it runs.
  fs::create_directories(root_ / "files" / "later");
  Write(root_ / "files" / "later" / "after.txt", "a narwhal came later\n");
  EXPECT_TRUE(FindsSoon(index, "narwhal", "after.txt"));

  const int pid = indexer.Pid();
  // kill() takes 0 and -1 as groups of processes, so without this check the last line could test
  // something other than the indexer.
  ASSERT_GT(pid, 0);
  indexer.Stop();
  EXPECT_FALSE(indexer.Running());
  // Signal 0 only asks whether the process exists, and an ended child that nobody has waited for
  // would still be found.
  EXPECT_NE(kill(pid, 0), 0) << "the indexer has ended and was reaped";
}

TEST_F(RecollIndexTest, AMissingProgramOrConfigurationGivesNoResult) {
  platform::RecollIndex index(root_ / "never-written");
  index.queryProgram = "corvane-no-such-recollq";
  EXPECT_FALSE(index.Available());
  EXPECT_FALSE(index.Query("walrus", 10));
  platform::BackgroundProgram indexer;
  index.indexProgram = "corvane-no-such-recollindex";
  EXPECT_FALSE(indexer.Start(index.MonitorArguments()));
  EXPECT_FALSE(indexer.Running());
}

TEST(RecollOutput, OnlyWellFormedLinesAfterTheCountAreHits) {
  // "dXJs" is "url"; a line with a field that is not Base64 is dropped.
  std::string field = "dXJs ";
  std::string line;
  for (int i = 0; i < 10; ++i) line += field;
  // The first line stands before the count and is skipped, the one with "!!" is dropped, and the
  // last counts although no line feed ends it: two hits.
  std::string output = line + "\nRecoll query: x\n2 results\n" + line + "\n" + "dXJs !! \n" + line;
  auto docs = platform::RecollIndex::ParseQueryOutput(output);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].url, "url");
}

}  // namespace
