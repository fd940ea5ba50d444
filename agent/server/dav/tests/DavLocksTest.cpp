/*
 * Exercises the lock table and its header parsers directly, with no server running. Add takes a
 * lock or refuses it on conflict, and writes the cleaned root back into the caller's object.
 * Covering then finds the locks that apply to a path, Within those rooted at or below it. Remove
 * and Refresh want the token together with a path the lock covers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "agent/server/dav/DavLocks.h"

namespace {

// The token is left unset; the tests read it after Add.
DavLock LockOn(const std::string& root, bool exclusive, bool infinite = true) {
  DavLock lock;
  lock.root = root;
  lock.href = root;
  lock.exclusive = exclusive;
  lock.infinite = infinite;
  lock.timeoutSeconds = 60;
  return lock;
}

TEST(LockTable, OneExclusiveLockWinsWhenManyRace) {
  LockTable table;
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Each thread owns its lock because Add modifies its argument.
      DavLock lock = LockOn("/race/f.txt", true);
      if (table.Add(lock)) ++won;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(table.Covering("/race/f.txt").size(), 1u);
}

TEST(LockTable, ScopesAndConflicts) {
  LockTable table;
  DavLock folder = LockOn("/a/", false);
  ASSERT_TRUE(table.Add(folder));
  EXPECT_EQ(folder.root, "/a");
  DavLock shared = LockOn("/a/b/c.txt", false);
  EXPECT_TRUE(table.Add(shared));
  DavLock exclusive = LockOn("/a/b/c.txt", true);
  EXPECT_FALSE(table.Add(exclusive));  // under a shared lock of depth infinity
  DavLock besides = LockOn("/ab", true);
  EXPECT_TRUE(table.Add(besides));  // "/ab" is not below "/a"
  // The folder's lock reaches down to the file, which also has its own: two. "/a/x" has just the
  // folder's.
  EXPECT_EQ(table.Covering("/a/b/c.txt").size(), 2u);
  EXPECT_EQ(table.Covering("/a/x").size(), 1u);
  EXPECT_EQ(table.Within("/a").size(), 2u);
  DavLock shallow = LockOn("/d", true, false);
  ASSERT_TRUE(table.Add(shallow));
  EXPECT_TRUE(table.Covering("/d/inner").empty());

  EXPECT_FALSE(table.Remove(folder.token, "/elsewhere"));
  EXPECT_TRUE(table.Refresh(folder.token, "/a/b", 120).has_value());  // through a member
  EXPECT_TRUE(table.Remove(folder.token, "/a/b/c.txt"));
  // The shared lock on c.txt is still there and goes now; "/ab" must survive the prefix match.
  table.RemoveWithin("/a");
  EXPECT_TRUE(table.Within("/a").empty());
  EXPECT_EQ(table.Covering("/ab").size(), 1u);
}

TEST(LockTable, TokensAreUuidsAndTimeoutsAreBounded) {
  const std::string token = NewLockToken();
  // 16 characters of prefix and 36 of UUID.
  ASSERT_EQ(token.size(), 52u);
  EXPECT_EQ(token.substr(0, 16), "opaquelocktoken:");
  // Offset 14 skips 8 + 1 + 4 + 1 characters, to the first digit of the third group.
  EXPECT_EQ(token[16 + 14], '4');  // version 4
  EXPECT_NE(NewLockToken(), token);
  struct Case {
    const char* header;
    int64_t granted;
  } cases[] = {
      {nullptr, 3600},  {"Infinite", 3600},         {"Second-1800", 1800}, {"Infinite, Second-600", 600},
      {"Second-1", 60}, {"Second-99999999", 86400}, {"Second-x", 3600}};
  // Seconds are held between 60 and 86400; a missing or unreadable header gives 3600.
  for (const auto& c : cases) {
    std::string header = c.header ? c.header : "";
    EXPECT_EQ(LockTable::GrantedTimeout(c.header ? &header : nullptr), c.granted) << header;
  }
}

TEST(IfHeader, ParsesListsAndRefusesMalformedOnes) {
  auto lists = ParseIfHeader(
      "<http://h/n/a> (<opaquelocktoken:x> [\"e1\"]) (Not <DAV:no-lock>) <http://h/n/b> ([W/\"e2\"])");
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->size(), 3u);
  EXPECT_EQ((*lists)[0].resource, "http://h/n/a");
  ASSERT_EQ((*lists)[0].conditions.size(), 2u);
  EXPECT_EQ((*lists)[0].conditions[0].value, "opaquelocktoken:x");
  EXPECT_FALSE((*lists)[0].conditions[0].entityTag);
  EXPECT_EQ((*lists)[0].conditions[1].value, "\"e1\"");
  EXPECT_TRUE((*lists)[0].conditions[1].entityTag);
  // A resource tag carries over to the lists after it until the next tag.
  EXPECT_EQ((*lists)[1].resource, "http://h/n/a");
  EXPECT_TRUE((*lists)[1].conditions[0].negated);
  EXPECT_EQ((*lists)[2].resource, "http://h/n/b");
  auto untagged = ParseIfHeader("(<t1>)(<t2>)");
  ASSERT_TRUE(untagged);
  EXPECT_EQ(untagged->size(), 2u);
  // Tagged and untagged lists may not be mixed.
  for (const char* bad :
       {"", "(", "()", "(<t1>", "<http://h/n/a>", "(<t1>) <http://h/n/a> (<t2>)", "(x)", "(Not)"})
    EXPECT_FALSE(ParseIfHeader(bad)) << bad;
}

}  // namespace
