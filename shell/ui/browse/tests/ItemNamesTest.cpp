#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/ui/browse/ItemNames.h"

namespace {

TEST(ItemNames, NewFolderTakesTheFirstFreeNumber) {
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(UniqueNewFolderName({"a.txt"}), "New Folder");
  EXPECT_EQ(UniqueNewFolderName({"New Folder", "New Folder (2)"}), "New Folder (3)");
  EXPECT_EQ(UniqueNewFolderName({"New Folder", "New Folder (3)"}), "New Folder (2)");
  EXPECT_EQ(UniqueNewFolderName({"new folder"}), "New Folder") << "names differ by case";
}

TEST(ItemNames, OnlyOneSegmentWithoutControlCharacters) {
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "c:d", "tab\there", "line\nbreak", "cr\r", "\x7f"})
    EXPECT_FALSE(IsUsableItemName(name)) << name;
  for (const char* name : {"a", "a b", "a#1.jpg", "...", "日本語", "100%"}) EXPECT_TRUE(IsUsableItemName(name)) << name;
  EXPECT_FALSE(IsUsableItemName(std::string(256, 'x')));
}

}  // namespace
