/*
 * Checks how the hrefs of a server listing become the rows of a folder view: which entries count
 * as children, in what order the rows stand, how folder paths are built and cut, and how sizes and
 * unknown types read as text. The row tests collect files in an Entries holder and pass its plain
 * pointers to BuildFolderRows, so the holder has to live through that call. The text tests set
 * LC_ALL to C first, because the expected strings are the English ones.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/storage/backend/CrvFile.h"
#include "shell/ui/browse/FolderListing.h"

namespace {

// Owns the files while the views handed out are plain pointers to them. Those pointers stay good
// when the vector grows, since each file is a heap object of its own.
struct Entries {
  std::vector<std::unique_ptr<CCrvFile>> owned;
  std::vector<const CCrvFile*> Add(const std::string& href, int folder, uint64_t size = 0) {
    owned.push_back(std::make_unique<CCrvFile>(href, folder, "Tue, 01 Dec 2026 10:00:00 GMT", "", size));
    return View();
  }
  std::vector<const CCrvFile*> View() const {
    std::vector<const CCrvFile*> v;
    for (const auto& f : owned) v.push_back(f.get());
    return v;
  }
};

TEST(FolderListing, HostileHrefsAreSkipped) {
  struct Case {
    const char* name;
    EntryVerdict verdict;
    const char* leaf;
  };
  const std::string own = "/home/docs/";
  const Case cases[] = {
      {"/home/docs/", EntryVerdict::kOwnEntry, ""},
      {"/home/docs", EntryVerdict::kOwnEntry, ""},  // own href without the final "/"
      {"/home/docs/a.txt", EntryVerdict::kChild, "a.txt"},
      {"/home/docs/sub/", EntryVerdict::kChild, "sub"},
      {"/home/docs/sub/deeper.txt", EntryVerdict::kSkipped, ""},  // depth 2
      {"/home/docsx/a.txt", EntryVerdict::kSkipped, ""},          // prefix of a name only
      {"/home/other/a.txt", EntryVerdict::kSkipped, ""},
      {"/etc/passwd", EntryVerdict::kSkipped, ""},
      {"/home/docs/./", EntryVerdict::kSkipped, ""},
      {"/home/docs/../", EntryVerdict::kSkipped, ""},
      {"/home/docs/%2e%2e/", EntryVerdict::kSkipped, ""},  // decoded to ".."
      {"/home/docs//", EntryVerdict::kSkipped, ""},
      {"/home/docs//x", EntryVerdict::kSkipped, ""},
      {"/home/docs/a%2Fb", EntryVerdict::kSkipped, ""},  // a "/" inside a name
      {"/home/x/../docs/a", EntryVerdict::kSkipped, ""},
      {"", EntryVerdict::kSkipped, ""},
      {"/", EntryVerdict::kSkipped, ""},
  };
  for (const Case& c : cases) {
    // The href passes through CCrvFile and the verdict is taken on its name field, so escaped
    // cases such as "a%2Fb" are judged in the form the file object gives them.
    CCrvFile file(c.name, 0, "", "", 0);
    std::string leaf;
    EXPECT_EQ(ClassifyEntry(own, file.name, &leaf), c.verdict) << c.name;
    // The leaf matters only for a child. For the other verdicts the "" in the table is a filler,
    // and whatever is left in leaf goes unchecked.
    if (c.verdict == EntryVerdict::kChild) {
      EXPECT_EQ(leaf, c.leaf) << c.name;
    }
  }
}

TEST(FolderListing, RowsKeepOrderWithTheParentFirstAndNeverTheFolderItself) {
  Entries e;
  e.Add("/n/a/zeta.txt", 0, 5);
  e.Add("/n/a", 1);  // the folder's own entry without the final "/", after a child
  e.Add("/n/a/sub/", 1);
  e.Add("/n/a/", 1);  // listed twice: still one parent row
  auto rows = BuildFolderRows("/n/a/", false, e.View());
  // Four entries give three rows: both spellings of the folder itself merge into the parent row,
  // which leads although zeta.txt was listed before it.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, ITEM_PARENT);
  EXPECT_EQ(rows[1].leaf, "zeta.txt");
  EXPECT_EQ(rows[1].size, 5u);
  EXPECT_EQ(rows[2].kind, ITEM_FOLDER);
  EXPECT_EQ(rows[2].leaf, "sub");

  // A server naming the folder otherwise: no parent row.
  Entries other;
  other.Add("/elsewhere/a/", 1);
  other.Add("/n/a/f", 0);
  auto rows2 = BuildFolderRows("/n/a/", false, other.View());
  ASSERT_EQ(rows2.size(), 1u);
  EXPECT_EQ(rows2[0].leaf, "f");
}

TEST(FolderListing, DeviceRootShowsOnlyItsThreeFolders) {
  Entries e;
  // The folder flag is 1 where the name ends in "/", so only boot.img goes in as a file.
  for (const char* name : {"/n/", "/n/MyStorage/", "/n/public_html/", "/n/sdcard/", "/n/system/", "/n/boot.img"})
    e.Add(name, name[std::string(name).size() - 1] == '/');
  auto device = BuildFolderRows(OwnEntryPath(1, "n", "/"), true, e.View());
  // Six entries, four rows: the parent and three folders. With true as the second argument system
  // and boot.img drop out; the disk below passes false and keeps both.
  ASSERT_EQ(device.size(), 4u);
  EXPECT_EQ(device[0].kind, ITEM_PARENT);
  EXPECT_EQ(device[3].leaf, "sdcard");
  // The online disk names its folders by path and shows everything.
  Entries disk;
  disk.Add("/", 1);
  disk.Add("/system/", 1);
  disk.Add("/boot.img", 0);
  EXPECT_EQ(OwnEntryPath(9, "n", "/"), "/");
  EXPECT_EQ(BuildFolderRows(OwnEntryPath(9, "n", "/"), false, disk.View()).size(), 3u);
}

// A child path gets the "/" missing after its parent and one at its end. The parent of the root is
// the root, so climbing stops there.
TEST(FolderListing, FolderPaths) {
  EXPECT_EQ(ChildFolderPath("/", "a"), "/a/");
  EXPECT_EQ(ChildFolderPath("/a", "b c"), "/a/b c/");
  EXPECT_EQ(ParentFolderPath("/a/b/"), "/a/");
  EXPECT_EQ(ParentFolderPath("/a/"), "/");
  EXPECT_EQ(ParentFolderPath("/"), "/");
  EXPECT_EQ(FolderDepth("/"), 0);
  EXPECT_EQ(FolderDepth("/a/b/"), 2);
}

TEST(FolderListing, SizeTextsAndSixtyFourBitTotals) {
  struct Case {
    uint64_t bytes;
    const char* status;
    const char* column;
  };
  // KB are rounded up, so 1025 bytes read "2 KB" in both texts. Above 1000 KB the status goes over
  // to MB: 1024001 / 1048576 = 0.977, shown as "0.98 MB", while the column stays with KB.
  const Case cases[] = {
      {0, "0 KB", "0 B"},
      {1, "1 KB", "1 B"},
      {1024, "1 KB", "1024 B"},
      {1025, "2 KB", "2 KB"},
      {1024000, "1000 KB", "1000 KB"},
      {1024001, "0.98 MB", "1001 KB"},
      {1048576, "1.00 MB", "1024 KB"},
      {1ull << 30, "1.00 GB", "1048576 KB"},
      {5ull << 30, "5.00 GB", "5242880 KB"},  // beyond 32 bits
      {3ull << 40, "3.00 TB", "3221225472 KB"},
  };
  setenv("LC_ALL", "C", 1);
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSizeText(c.bytes), c.status) << c.bytes;
    EXPECT_EQ(SizeColumnText(c.bytes), c.column) << c.bytes;
  }
  // Rows 1 and 2 keep the default kind, which the total counts as a file.
  std::vector<ListingRow> rows(4);
  rows[0].kind = ITEM_PARENT;
  rows[1].size = 3ull << 30;
  rows[2].size = 2ull << 30;
  rows[3].kind = ITEM_FOLDER;
  rows[3].size = 7;  // folders never count
  EXPECT_EQ(TotalFileSize(rows), 5ull << 30);
  // The flags pick rows 1 and 3; row 3 is a folder, so only the 3 GB of row 1 are left.
  EXPECT_EQ(TotalFileSize(rows, {false, true, false, true}), 3ull << 30);
}

// The type starts at the first dot, hence both parts of "tar.gz", in capitals. A final dot with
// nothing after it counts as no extension.
TEST(FolderListing, FallbackTypeTexts) {
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(FallbackTypeText("archive.tar.gz"), "TAR.GZ File");
  EXPECT_EQ(FallbackTypeText("README."), "File");
  EXPECT_EQ(FallbackTypeText("Makefile"), "File");
}

}  // namespace
