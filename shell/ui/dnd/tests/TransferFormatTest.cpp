// The program's own transfer record, read back only when it names a known
// node and stays inside its folder and its selection; and the desktop's
// file lists.
#include <gtest/gtest.h>

#include "shell/storage/nodes/NodeItemList.h"
#include "shell/ui/dnd/TransferFormat.h"

namespace {

// Each test gets its own pair of nodes, the known ones a record's title is looked up among when it
// is decoded.
class TransferFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    nodes_.addNode(1, "http://127.0.0.1:1", "N", "me", "pw", "/", "Home node", 1, 0, 0);
    // Starts at /home/ instead of "/", so a folder can be well formed and absolute and still lie
    // outside this node.
    nodes_.addNode(1, "http://127.0.0.1:2", "M", "me", "pw", "/home/", "Rooted", 1, 0, 0);
  }
  TransferRecord Good() const {
    TransferRecord r;
    r.nodeTitle = "Home node";
    r.sourceFolder = "/docs and more/";
    r.instance = "123-456";
    r.sourceView = 7;
    r.preferredEffect = 2;
    // A folder's name ends in a slash, a file's does not. The space, percent sign, non-ASCII bytes
    // and backslash must all survive the text encoding.
    r.names = {"photos/", "a %+#.txt", "日本語.txt", "back\\slash.txt"};
    // Every path begins with one of the names above, though the order need not match theirs.
    // Folders carry a trailing slash along with their flag, and the last size, 2 to the 40th,
    // would be lost in a 32-bit field.
    r.entries = {{"photos/", true, 0},
                 {"photos/2009/", true, 0},
                 {"photos/2009/a.jpg", false, 12345},
                 {"photos/2009/c:\\x.jpg", false, 1},
                 {"a %+#.txt", false, 0},
                 {"back\\slash.txt", false, 3},
                 {"日本語.txt", false, 1ull << 40}};
    return r;
  }
  CNodeItemList nodes_;
};

TEST_F(TransferFormat, ARecordComesBackAsItWent) {
  std::string error;
  auto back = DecodeTransferRecord(EncodeTransferRecord(Good()), nodes_, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, Good());
}

// Each case spoils an otherwise good record. The encoder has to write the spoiled values as they
// are, because the refusal is expected from the decoder.
TEST_F(TransferFormat, HostileRecordsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(TransferRecord&)> change;
  } cases[] = {
      {"unknown node", [](TransferRecord& r) { r.nodeTitle = "Someone else"; }},
      {"relative folder", [](TransferRecord& r) { r.sourceFolder = "docs/"; }},
      {"folder climbing out", [](TransferRecord& r) { r.sourceFolder = "/docs/../../etc/"; }},
      {"folder outside the node's root",
       [](TransferRecord& r) {
         // The title changes too: under "Home node", whose root is "/", the folder /etc/ would be
         // inside.
         r.nodeTitle = "Rooted";
         r.sourceFolder = "/etc/";
       }},
      {"path climbing out",
       [](TransferRecord& r) {
         // Begins with the selected "photos/", so comparing prefixes alone would let it through;
         // the two steps up then lead above the source folder.
         r.entries.push_back({"photos/../../x", false, 1});
       }},
      {"absolute path",
       [](TransferRecord& r) {
         r.entries.push_back({"/etc/passwd", false, 1});
       }},
      {"path outside the selection",
       [](TransferRecord& r) {
         r.entries.push_back({"other/x", false, 1});
       }},
      {"file below a selected file",
       [](TransferRecord& r) {
         // The first segment is a selected name, but that name has no trailing slash, so nothing
         // can lie below it.
         r.entries.push_back({"a %+#.txt/x", false, 1});
       }},
      {"empty segment",
       [](TransferRecord& r) {
         r.entries.push_back({"photos//x", false, 1});
       }},
      {"dot segment",
       [](TransferRecord& r) {
         r.entries.push_back({"photos/./x", false, 1});
       }},
      {"control character",
       [](TransferRecord& r) {
         r.entries.push_back({"photos/a\nb", false, 1});
       }},
      {"folder without slash",
       [](TransferRecord& r) {
         // The folder flag and the trailing slash must agree.
         r.entries.push_back({"photos/x", true, 0});
       }},
      {"name with a slash", [](TransferRecord& r) { r.names.push_back("photos/2009"); }},
      {"name that climbs", [](TransferRecord& r) { r.names.push_back("../"); }},
      {"no names", [](TransferRecord& r) { r.names.clear(); }},
  };
  for (const auto& c : cases) {
    TransferRecord r = Good();
    c.change(r);
    std::string error;
    EXPECT_FALSE(DecodeTransferRecord(EncodeTransferRecord(r), nodes_, &error)) << c.what;
    // A refusal has to give its reason, since the drop and paste code logs this text.
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST_F(TransferFormat, BrokenTextIsRefused) {
  const std::string good = EncodeTransferRecord(Good());
  // If the encoder stopped writing one of the searched texts, find would return npos and replace
  // would throw, so a case can't quietly turn into an unbroken record. The last case exceeds the
  // size limit however short the good record is.
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 4),                             // no end
      good + "node x\n",                                           // after the end
      "Other 1\n" + good.substr(good.find('\n') + 1),              // wrong magic
      std::string(good).replace(good.find("node "), 5, "nodes "),  // unknown field
      std::string(good).replace(good.find("effect 2"), 8, "effect 9"),
      std::string(good).replace(good.find("view 7"), 6, "view -7"),
      std::string(good).replace(good.find("a%20"), 4, "a%2"),   // bad escape
      std::string(good).replace(good.find("a%20"), 4, "a%00"),  // NUL
      std::string(good).replace(good.find("file 12345"), 10, "file 12x45"),
      good + std::string(kMaxTransferRecordBytes, 'x'),
  };
  // The error pointer may be null. The cut to 60 characters keeps the oversized case from flooding
  // the failure message.
  for (const auto& text : cases)
    EXPECT_FALSE(DecodeTransferRecord(text, nodes_, nullptr)) << text.substr(0, 60);
}

TEST(UriList, LocalPathsGoOutAndComeBackAsFileUris) {
  // Covers a space, non-ASCII bytes, the percent and hash signs that have meaning in a URI, and
  // the bare root.
  std::vector<std::string> paths = {"/tmp/a b.txt", "/tmp/日本/%x#y", "/"};
  std::string list = EncodeUriList(paths);
  EXPECT_EQ(list.substr(0, list.find("\r\n")), "file:///tmp/a%20b.txt");
  auto back = DecodeUriList(list, nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, paths);

  auto copied = DecodeGnomeCopiedFiles(EncodeGnomeCopiedFiles(true, paths), nullptr);
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->cut);
  EXPECT_EQ(copied->paths, paths);
  EXPECT_FALSE(DecodeGnomeCopiedFiles(EncodeGnomeCopiedFiles(false, paths), nullptr)->cut);
  // Comment lines are skipped, "localhost" counts as this machine, and a bare newline ends a line
  // as well as CRLF does.
  auto withComment = DecodeUriList("# from a file manager\r\nfile://localhost/tmp/x\n", nullptr);
  ASSERT_TRUE(withComment);
  EXPECT_EQ(*withComment, std::vector<std::string>{"/tmp/x"});
}

TEST(UriList, ForeignOrBrokenUrisAreRefused) {
  // The last text pairs a good local URI with a foreign one: a single bad line refuses the whole
  // list instead of being dropped from it.
  for (const char* text :
       {"", "http://example.com/a\n", "file://otherhost/tmp/a\n", "file:///tmp/a%zz\n", "file:///tmp/a%00b\n",
        "file:///tmp/../etc/passwd\n", "file:relative\n", "file:///tmp/a\nsmb://host/share\n"})
    EXPECT_FALSE(DecodeUriList(text, nullptr)) << text;
  // In turn: an unknown verb, a verb without any path, and a path without a verb.
  for (const char* text : {"move\nfile:///tmp/a", "copy", "file:///tmp/a"})
    EXPECT_FALSE(DecodeGnomeCopiedFiles(text, nullptr)) << text;
}

}  // namespace
