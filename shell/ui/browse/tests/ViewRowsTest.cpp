/*
 * Checks ViewRows, which holds rows, sorts them by a column and finds them again by kind and name.
 * Sort is also given the kinds that stay on top in either direction. Sorting moves rows, so an
 * index holds only until the next Sort, while a RowKey still finds its row afterwards.
 * TypeGuessKey, tested last, works on names alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/ui/browse/ViewRows.h"

namespace {

ViewRow Row(ViewItemKind kind, const std::string& name, uint64_t size = 0, const std::string& date = "") {
  ViewRow row;
  row.item.kind = kind;
  row.item.name = name;
  row.item.size = size;
  // Column 0 is the name, so texts starts at column 1 and the date at index 2 is column 3, the one
  // the date case sorts by.
  row.texts = {"", "", date, ""};  // sizes only in the record
  return row;
}

std::vector<std::string> Names(const ViewRows& rows) {
  std::vector<std::string> out;
  for (long i = 0; i < rows.Size(); ++i) out.push_back(rows.At(i)->item.name);
  return out;
}

using NameList = std::vector<std::string>;

TEST(ViewRows, SortsByEachColumnWithTheParentRowFirstAndTiesInTheirOrder) {
  struct Case {
    const char* what;
    int column;
    RowOrder order;
    bool ascending;
    NameList expected;
  };
  const Case cases[] = {
      {"names, case-insensitive", 0, RowOrder::kText, true, {"..", "a.txt", "B.txt", "big", "c.txt", "d.txt"}},
      {"names descending", 0, RowOrder::kText, false, {"..", "d.txt", "c.txt", "big", "B.txt", "a.txt"}},
      // 64-bit sizes, not the rounded texts; folders count 0; equal sizes
      // keep the order they had, in both directions.
      {"sizes", 1, RowOrder::kSize, true, {"..", "big", "c.txt", "B.txt", "a.txt", "d.txt"}},
      {"sizes descending", 1, RowOrder::kSize, false, {"..", "d.txt", "a.txt", "c.txt", "B.txt", "big"}},
      // Times, not texts; a text that is no date before every date.
      {"dates", 3, RowOrder::kDate, true, {"..", "big", "B.txt", "c.txt", "d.txt", "a.txt"}},
  };
  for (const Case& c : cases) {
    // Built anew for each case: c.txt and B.txt tie at 1500 bytes, and an order left by the case
    // before would show in the result.
    ViewRows rows;
    rows.Add(Row(ITEM_FILE, "c.txt", 1500, "Tue, 01 Dec 2026 10:00:00 GMT"));
    rows.Add(Row(ITEM_FILE, "B.txt", 1500, "Wed, 18 Nov 2026 10:00:00 GMT"));
    rows.Add(Row(ITEM_FOLDER, "big", 0, "not a date"));
    rows.Add(Row(ITEM_FILE, "a.txt", 2000, "Mon, 07 Dec 2026 10:00:00 GMT"));
    // Added fifth, and with size 0 and the name ".." it would sink in the descending cases; the
    // list of kinds given to Sort keeps it first.
    rows.Add(Row(ITEM_PARENT, "..", 0, "Sat, 01 Jan 2000 00:00:00 GMT"));
    rows.Add(Row(ITEM_FILE, "d.txt", 5ull << 30, "Fri, 04 Dec 2026 10:00:00 GMT"));
    rows.Sort(c.column, c.order, c.ascending, {ITEM_PARENT});
    EXPECT_EQ(Names(rows), c.expected) << c.what;
  }
}

TEST(ViewRows, EntriesStayFirstInTheirOrderAndRowsAreFoundAgainByKindAndName) {
  ViewRows rows;
  rows.Add(Row(ITEM_NODE, "zeta"));
  rows.Add(Row(ITEM_ADD_SHARED_FOLDER, "Add Shared Folder"));
  rows.Add(Row(ITEM_NODE, "Alpha"));
  rows.Add(Row(ITEM_ADD_NODE, "Add Node"));
  rows.Add(Row(ITEM_SHARED_FOLDER, "alpha"));
  for (bool ascending : {true, false}) {
    // The kinds on top follow the order of this list, not that in which they were added. "Alpha"
    // and "alpha" are no tie: the second round starts with "Alpha" ahead and has to end with
    // "alpha" ahead.
    rows.Sort(0, RowOrder::kText, ascending, {ITEM_ADD_NODE, ITEM_ADD_SHARED_FOLDER});
    const NameList expected = ascending ? NameList{"Add Node", "Add Shared Folder", "Alpha", "alpha", "zeta"}
                                      : NameList{"Add Node", "Add Shared Folder", "zeta", "alpha", "Alpha"};
    EXPECT_EQ(Names(rows), expected) << ascending;
    // A node and a shared folder of the same name are two rows.
    EXPECT_EQ(rows.KeyOf(rows.Find({ITEM_SHARED_FOLDER, "alpha"})), (RowKey{ITEM_SHARED_FOLDER, "alpha"}));
    EXPECT_EQ(rows.Find({ITEM_NODE, "alpha"}), -1);
    // Keys without a row are left out, and the indexes come in row order, not in the order asked.
    // The result therefore cannot be matched to the request by position.
    std::vector<long> found = rows.Find({{ITEM_NODE, "zeta"}, {ITEM_NODE, "Alpha"}, {ITEM_NODE, "gone"}});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(rows.At(found[0])->item.name, ascending ? "Alpha" : "zeta");
    EXPECT_EQ(rows.At(found[1])->item.name, ascending ? "zeta" : "Alpha");
  }
  // Five rows, so 5 is the first index past the end.
  EXPECT_EQ(rows.At(5), nullptr);
  EXPECT_EQ(rows.Text(-1, 0), "");
  EXPECT_EQ(rows.Text(0, 9), "");
}

// The key runs from the first dot to the end, but from the second in "..x.c", where two stand
// together. A name without a dot is its own key, and case is kept.
TEST(ViewRows, NamesShareATypeGuessOnlyByTheirWholeSuffix) {
  struct Case {
    const char* name;
    const char* key;
  } const cases[] = {
      {"file-00001.txt", ".txt"}, {"a.tar.gz", ".tar.gz"}, {"b.gz", ".gz"}, {"Makefile", "Makefile"},
      {".profile", ".profile"},   {"..x.c", ".x.c"},       {"", ""},        {"notes.TXT", ".TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeGuessKey(c.name), c.key) << c.name;
}

}  // namespace
