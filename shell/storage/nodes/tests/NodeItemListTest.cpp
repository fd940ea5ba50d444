/*
 * Exercises the node list against real encrypted files, and also the node search, the sort and
 * style codes of a frame, and the names shown for a node's status and kind. The list tests share a
 * temporary folder and a BlowFishIO with the default key. They call load() first even though no
 * file exists, because that call gives the list the path save() writes to. Results are usually
 * read through a second list, so that they come from the file and not from memory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/text/Text.h"
#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/storage/nodes/FrameNodeState.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class NodeList : public ::testing::Test {
 protected:
  fs::path File() const { return dir_ / "CorvaneShellNodeConf.dat"; }
  // The payload as stored, back in UTF-8.
  std::string StoredText() const {
    std::string payload;
    // EXPECT is used since the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_EQ(key_.load(File(), payload), 0);
    return platform::Cp932ToUtf8(payload.c_str()).value_or("<not cp932>");
  }
  testsupport::TempDir dir_{"corvane-nodes"};
  BlowFishIO key_;
};

TEST_F(NodeList, FieldsSurviveSaveAndLoadInCodePage932) {
  CNodeItemList list(&key_);
  // Fails, but the path is remembered and saving stays allowed.
  ASSERT_EQ(list.load(File()), 1);  // no file yet
  ASSERT_TRUE(list.addNode(1, "http://127.0.0.1:8080", "node,1", "user@example.com", "パス,word", "/", "日本のPC", 6, 5,
                           3));
  ASSERT_TRUE(list.addNode(2, "https://h", "n", "u", "%2C", "/shared/", "shared", 1, 0, 0));
  ASSERT_EQ(list.save(), 0);

  std::string raw;
  ASSERT_EQ(key_.load(File(), raw), 0);
  EXPECT_NE(raw.find("\x93\xfa\x96\x7b"), std::string::npos);  // 日本 in code page 932
  // The comma inside the name is escaped; a bare one would give the record twelve parts and load()
  // would drop it.
  EXPECT_NE(StoredText().find("node%2C1,"), std::string::npos);

  CNodeItemList again(&key_);
  ASSERT_EQ(again.load(File()), 0);
  ASSERT_EQ(again.nodes().size(), 2u);
  CNodeItem* pc = again.lookup("日本のPC");
  ASSERT_TRUE(pc);
  // Numbers are given to addNode() as int but held in the node as text.
  EXPECT_EQ(pc->nodeType, "1");
  EXPECT_EQ(pc->nodeName, "node,1");
  EXPECT_EQ(pc->password, "パス,word");
  EXPECT_EQ(pc->nodeKind, "6");
  EXPECT_EQ(pc->sortCode, "5");
  EXPECT_EQ(pc->listStyleCode, "3");
  EXPECT_EQ(again.lookup("shared")->password, ",");  // the text "%2C" reads back as a comma
}

TEST_F(NodeList, BadRecordsAreDroppedAndTheFirstOfATitleWins) {
  // The third record has a bare TAB in its password field, so it is cut into pieces of 5 and 7
  // parts, neither of them the 11 a record needs.
  std::string text =
      "1,http://a,n,u,p,/,same,6,0,0,/\t"
      "1,http://b,n,u,p,/,same,6,0,0,/\t"
      "1,http://c,n,u,p\twith tab,/,tabbed,6,0,0,/\t"
      "x,http://d,n,u,p,/,odd,y,z,w,/\t";
  auto bytes = platform::Utf8ToCp932(text);
  ASSERT_TRUE(bytes);
  // Written through BlowFishIO directly, since addNode() would refuse to build such a list.
  ASSERT_EQ(key_.save(File(), bytes->data(), bytes->size()), 0);
  CNodeItemList list(&key_);
  // Dropped records do not make the load fail.
  ASSERT_EQ(list.load(File()), 0);
  ASSERT_EQ(list.nodes().size(), 2u);
  EXPECT_EQ(list.lookup("same")->address, "http://a");
  EXPECT_FALSE(list.lookup("tabbed"));
  EXPECT_EQ(list.lookup("odd")->nodeType, "0");  // a non-number reads as 0
  EXPECT_EQ(list.lookup("odd")->nodeKind, "0");
}

TEST_F(NodeList, TextThatCannotBeStoredIsRefusedNotMangled) {
  CNodeItemList list(&key_);
  // The result is ignored; the call is needed for the path.
  list.load(File());
  EXPECT_FALSE(list.addNode(1, "http://a", "n", "u", "emoji 🙂", "/", "t", 6, 0, 0));
  for (const char* title : {"tab\there", "cr\rhere", "lf\nhere", "bell\ahere", "del\x7fhere"})
    EXPECT_FALSE(list.addNode(1, "http://a", "n", "u", "p", "/", title, 6, 0, 0)) << title;
  CNodeItem* ok = list.addNode(1, "http://a", "n", "u", "p", "/", "ok", 6, 0, 0);
  ASSERT_TRUE(ok);
  ASSERT_EQ(list.save(), 0);
  // This goes past the checks in addNode(), so save() has to find it itself.
  ok->password = "edited 🙂";  // callers write fields directly
  EXPECT_EQ(list.save(), 1);
  CNodeItemList again(&key_);
  ASSERT_EQ(again.load(File()), 0);
  EXPECT_EQ(again.lookup("ok")->password, "p");  // the last good file is whole
}

TEST_F(NodeList, EmptyListRemovesTheFileAndStaysEmpty) {
  CNodeItemList list(&key_);
  list.load(File());
  list.addNode(1, "http://a", "n", "u", "p", "/", "t", 6, 0, 0);
  ASSERT_EQ(list.save(), 0);
  ASSERT_TRUE(fs::exists(File()));
  EXPECT_EQ(list.remove("t"), 0);
  EXPECT_EQ(list.remove("t"), 1);
  // Saving the empty list deletes the file, which is why the next load() reports 1.
  ASSERT_EQ(list.save(), 0);
  EXPECT_FALSE(fs::exists(File()));
  EXPECT_EQ(list.load(File()), 1);
  EXPECT_TRUE(list.nodes().empty());
}

TEST_F(NodeList, UnreadableFileIsKeptAsideNotOverwritten) {
  // Another key stands for any reason the file cannot be read: the magic block does not decrypt to
  // the expected bytes.
  BlowFishIO otherKey(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
  CNodeItemList old(&otherKey);
  old.load(File());
  old.addNode(1, "http://a", "n", "u", "p", "/", "precious", 6, 0, 0);
  ASSERT_EQ(old.save(), 0);
  std::string before = testsupport::ReadFile(File());

  CNodeItemList list(&key_);
  EXPECT_EQ(list.load(File()), 1);
  fs::path aside = File().string() + ".unreadable";
  ASSERT_TRUE(fs::exists(aside));
  EXPECT_EQ(testsupport::ReadFile(aside), before);
  // The unreadable file has been renamed, so the original path is free and this save is allowed.
  list.addNode(1, "http://b", "n", "u", "p", "/", "new", 6, 0, 0);
  ASSERT_EQ(list.save(), 0);
  EXPECT_EQ(testsupport::ReadFile(aside), before);

  CNodeItemList recovered(&otherKey);
  // With the right key the kept file loads from its new name, and being readable it is not moved
  // again.
  ASSERT_EQ(recovered.load(aside), 0);
  EXPECT_TRUE(recovered.lookup("precious"));
}

TEST_F(NodeList, WithoutKeyRecordNothingLoadsOrSaves) {
  // Built without a BlowFishIO, so both calls stop at their null check before touching a file.
  CNodeItemList list;
  EXPECT_EQ(list.load(File()), 1);
  EXPECT_EQ(list.save(), 1);
}

TEST(FindNodeByName, EachGivenCriterionMustMatch) {
  BlowFishIO key;
  CNodeItemList list(&key);
  list.addNode(1, "http://a", "pc", "me@example.com", "p", "/", "A", 6, 0, 0);
  list.addNode(2, "http://b", "pc", "other@example.com", "p", "/share/", "B", 6, 0, 0);
  list.addNode(1, "https://disk", "", "me@example.com", "p", "/", "C", 9, 0, 0);
  std::string pc = "pc", me = "me@example.com", none = "", other = "other@example.com";
  // The search goes in title order A, B, C. In {1, nullptr, &me, 9} node A passes type and user
  // but fails on kind 6, which leaves C. &none asks for an empty name, which only C has, so
  // together with kind 6 nothing is found.
  struct Case {
    int type;
    const std::string* name;
    const std::string* user;
    int kind;
    std::optional<std::string> want;
  } cases[] = {
      {1, &pc, nullptr, 0, "A"}, {2, &pc, nullptr, 0, "B"},  {0, nullptr, &other, 0, "B"},
      {0, &none, &me, 9, "C"},   {0, &none, nullptr, 6, {}}, {1, nullptr, &me, 9, "C"},
      {3, nullptr, nullptr, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(FindNodeByName(list, c.type, c.name, c.user, c.kind), c.want) << c.type;
}

TEST(FrameNodeState, SortAndStyleCodes) {
  CNodeItem node(1, "http://a", "n", "u", "p", "/", "t", 6, 0, 0);
  CFrameNodeState state;
  state.currentNode = &node;
  // The codes fit column * 2, plus 1 when descending: 5 is column 2 descending and 7 is column 3
  // descending. 9 would be column 4, which does not exist, so it reads as -1 and ascending, like a
  // non-number.
  struct Case {
    std::string code;
    int column;
    bool ascending;
  } cases[] = {{"0", 0, true}, {"5", 2, false}, {"7", 3, false}, {"9", -1, true}, {"x", -1, true}};
  for (const auto& c : cases) {
    node.sortCode = c.code;
    EXPECT_EQ(state.GetSortColumn(), c.column) << c.code;
    EXPECT_EQ(state.IsSortAscending(), c.ascending) << c.code;
  }
  // Reading must not mark the state as changed; only the setters do.
  EXPECT_EQ(state.changed, 0);
  state.SetSort(3, false);
  EXPECT_EQ(node.sortCode, "7");
  EXPECT_EQ(state.changed, 1);
  // A column out of range is stored as "0", the code of the first column ascending.
  state.SetSort(4, false);
  EXPECT_EQ(node.sortCode, "0");
  for (int style : {LVS_ICON, LVS_SMALLICON, LVS_LIST, LVS_REPORT}) {
    state.SetListStyle(style);
    EXPECT_EQ(state.GetListStyle(), style);
  }
  // A code that names no list style reads as -1.
  node.listStyleCode = "4";
  EXPECT_EQ(state.GetListStyle(), -1);
  EXPECT_EQ(state.temporaryFolder.back(), '/');
}

TEST(NodeNames, FollowTheInterfaceLanguage) {
  CNodeItem node(1, "http://a", "n", "u", "p", "/", "t", 6, 0, 0);
  std::string out;
  // The language is looked up again at each call, so changing the variable between calls is
  // enough.
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  node.status = 2;
  GetNodeStatusName(node, out);
  EXPECT_EQ(out, "接続");
  setenv("LC_ALL", "zh_CN.UTF-8", 1);
  node.status = 1;
  GetNodeStatusName(node, out);
  EXPECT_EQ(out, "离线");
  setenv("LC_ALL", "C", 1);
  node.status = 7;
  GetNodeStatusName(node, out);
  EXPECT_EQ(out, "Unknown");
  node.nodeKind = "12";
  GetNodeKindName(node, out);
  EXPECT_EQ(out, "Unknown");
  // The environment belongs to the whole process, so the setting must not reach tests that run
  // later.
  unsetenv("LC_ALL");
}

}  // namespace
