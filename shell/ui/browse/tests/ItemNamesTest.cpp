/*
 * Checks the names a user may give an item and the actions built for names a server has listed.
 * The two follow different rules: IsUsableItemName refuses a backslash or a colon in a new name,
 * while DeleteBatch and RenameBatch take both in a listed one.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/ui/browse/ItemBatches.h"
#include "shell/ui/browse/ItemNames.h"

namespace {

TEST(ItemNames, NewFolderTakesTheFirstFreeNumber) {
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(UniqueNewFolderName({"a.txt"}), "New Folder");
  EXPECT_EQ(UniqueNewFolderName({"New Folder", "New Folder (2)"}), "New Folder (3)");
  // A gap is filled before the numbers go on: (3) is taken but (2) is free.
  EXPECT_EQ(UniqueNewFolderName({"New Folder", "New Folder (3)"}), "New Folder (2)");
  EXPECT_EQ(UniqueNewFolderName({"new folder"}), "New Folder") << "names differ by case";
}

TEST(ItemNames, OnlyOneSegmentWithoutControlCharacters) {
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:d", "tab\there", "line\nbreak", "cr\r", "\x7f"})
    EXPECT_FALSE(IsUsableItemName(name)) << name;
  for (const char* name : {"a", "a b", "a#1.jpg", "...", "日本語", "100%"})
    EXPECT_TRUE(IsUsableItemName(name)) << name;
  EXPECT_FALSE(IsUsableItemName(std::string(256, 'x')));
}

TEST(ItemNames, QuestionsNameTheirItems) {
  EXPECT_EQ(NamesForQuestion({}), "");
  EXPECT_EQ(NamesForQuestion({"a.txt", "b c"}), "\n\n\"a.txt\"\n\"b c\"");
  // With a limit of 2 the first two are named and the other 4 - 2 = 2 only counted.
  EXPECT_EQ(NamesForQuestion({"a", "b", "c", "d"}, 2), "\n\n\"a\"\n\"b\"\n(and 2 more)");
}

// Names a server lists with a backslash or a colon are acted on like any
// other; the parent row and names that would leave the folder never are.
TEST(ItemNames, ListedNamesWithBackslashesAreActedOn) {
  CNodeItem node;
  auto row = [](ViewItemKind kind, const std::string& name) {
    ViewItemData data;
    data.kind = kind;
    data.name = name;
    return data;
  };
  // The last name is built with its length, 5, so that the NUL and the "x" after it stay in the
  // string. Six rows go in and two actions come out.
  const ActionBatch deleted =
      DeleteBatch(node, "/MyStorage/",
                  {row(ITEM_FILE, "back\\slash.txt"), row(ITEM_FOLDER, "c:d"), row(ITEM_PARENT, ".."),
                   row(ITEM_FILE, ".."), row(ITEM_FILE, "a/b"), row(ITEM_FILE, std::string("nul\0x", 5))});
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0].action->GetDestinationPath(), "/MyStorage/back\\slash.txt");
  // A folder's path ends in "/", a file's does not.
  EXPECT_EQ(deleted[1].action->GetDestinationPath(), "/MyStorage/c:d/");
  const ActionBatch renamed =
      RenameBatch(node, "/MyStorage/", row(ITEM_FILE, "back\\slash.txt"), "plain.txt");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0].action->GetSourcePath(), "/MyStorage/back\\slash.txt");
}

}  // namespace
