/*
 * Checks the sort keys and comparers of the list view, and the hit test that decides which column
 * a click edits. Tables of inputs run against expected keys, signs or columns. Keys are checked
 * beside the comparers, which helps to tell a wrong key from a wrong order. The cases dwell on
 * ties, unreadable text and values past 32 bits, where a comparer could stop being a strict order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/ui/listview/ListCompare.h"

namespace {

// The comparers owe only a sign, not a size, so their results are reduced to -1, 0 or 1 first.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(ListCompare, TextIsCaseInsensitiveAndAStrictOrder) {
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {
      {"apple", "Banana", -1}, {"Apple", "apple", -1},
      {"apple", "apple", 0},   {"a", "ab", -1},  // a prefix first, never "equal"
      {"ab", "AC", -1},        {"", "a", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(CompareTextKeys(c.a, c.b)), c.expected) << c.a << " " << c.b;
    // Swapped arguments must give the opposite sign, as a sort may ask in either order.
    EXPECT_EQ(Sign(CompareTextKeys(c.b, c.a)), -c.expected) << c.b << " " << c.a;
  }
  // Transitive where the prefix rule was not: a < ab < ac, a < ac.
  EXPECT_LT(CompareTextKeys("a", "ab"), 0);
  EXPECT_LT(CompareTextKeys("ab", "ac"), 0);
  EXPECT_LT(CompareTextKeys("a", "ac"), 0);
}

TEST(ListCompare, SizesBeyondTwoGibibytes) {
  struct Case {
    const char* text;
    int64_t key;
  } cases[] = {
      {"1000 B", 1000},
      {"5 KB", 5 * 1024},
      {"900 KB", 900 * 1024},
      {"3145728 KB", 3145728LL * 1024},  // 3 GiB
      {"4294967296", 4294967296LL},
      {"", 0},
      {"n/a", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(SizeKey(c.text), c.key) << c.text;
  // Ordered by bytes: 1000 is less than 5 * 1024 = 5120, although the bare number 5 is the smaller
  // one.
  EXPECT_LT(CompareSizeKeys("1000 B", "5 KB"), 0);
  EXPECT_LT(CompareSizeKeys("5 KB", "900 KB"), 0);
  // 2 GiB + 1 KB against 1 KB: a 32-bit difference would overflow.
  EXPECT_GT(CompareSizeKeys("2097153 KB", "1 KB"), 0);
  EXPECT_LT(CompareSizeKeys("1 KB", "2097153 KB"), 0);
  EXPECT_GT(CompareSizeKeys("9000000000", "1"), 0);
}

TEST(ListCompare, DatesInTimeOrderAndNonDatesFirst) {
  EXPECT_TRUE(DateKey("Tue, 15 Nov 1994 08:12:31 GMT"));
  // The key counts seconds from 1970 in GMT, so 0 is a real date and differs from an empty result.
  EXPECT_EQ(*DateKey("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  EXPECT_EQ(*DateKey("Thu, 01 JAN 1970 00:01:00 GMT"), 60) << "month names in any case";
  for (const char* bad : {"", "yesterday", "Tue, 15 Nov 1899 08:12:31 GMT", "Tue, 31 Feb 2010 08:12:31 GMT",
                          "Tue, 15 Nov 1994 25:12:31 GMT"})
    EXPECT_FALSE(DateKey(bad)) << bad;
  EXPECT_LT(CompareDateKeys("Tue, 15 Nov 1994 08:12:31 GMT", "Wed, 16 Nov 1994 08:12:31 GMT"), 0);
  // The online disk's form, in the same time order as the other.
  EXPECT_EQ(*DateKey("1970-01-01 00:01:00"), 60);
  EXPECT_LT(CompareDateKeys("2026-12-17 10:58:08", "2026-12-17 10:58:09"), 0);
  EXPECT_GT(CompareDateKeys("2026-12-17 10:58:08", "2026-02-28 23:59:59"), 0);
  EXPECT_EQ(CompareDateKeys("Thu, 17 Dec 2026 10:58:08 GMT", "2026-12-17 10:58:08"), 0);
  for (const char* bad :
       {"2026-13-01 00:00:00", "2026-02-30 10:00:00", "2026-12-17", "2026-12-17 10:58:08 extra"})
    EXPECT_FALSE(DateKey(bad)) << bad;
  EXPECT_GT(CompareDateKeys("Tue, 15 Nov 1994 08:12:31 GMT", "unreadable"), 0);
  EXPECT_LT(CompareDateKeys("unreadable", "Tue, 15 Nov 1994 08:12:31 GMT"), 0);
  EXPECT_EQ(CompareDateKeys("x", "y"), 0);
}

TEST(ListCompare, ClicksOpenTheColumnWhoseTextTheyHit) {
  // Columns start at x = 0, 100 and 180. A hit reaches 20 past the text: column 0 ends before 0 +
  // 30 + 20 = 50, column 1 before 100 + 10 + 20 = 130, and column 2 before 180 + 200 + 20 = 400,
  // beyond its own width.
  const std::vector<int> widths = {100, 80, 120};
  const std::vector<int> texts = {30, 10, 200};
  struct Case {
    int x, column;
  } cases[] = {{0, 0}, {49, 0}, {50, -1}, {100, 1}, {129, 1}, {130, -1}, {180, 2}, {399, 2}, {400, -1}};
  for (const auto& c : cases) EXPECT_EQ(HitEditableColumn(c.x, widths, texts), c.column) << c.x;
}

}  // namespace
