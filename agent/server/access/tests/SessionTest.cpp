#include "agent/server/access/Session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

using std::chrono::seconds;

TEST(SessionMap, LifetimeSlidesWithEveryLookup) {
  platform::FakeClock clock;
  SessionMap map(clock);
  std::string used = map.Create(600, false)->Id();
  std::string idle = map.Create(600, false)->Id();
  for (int i = 0; i < 5; ++i) {
    clock.Advance(seconds(599));
    ASSERT_TRUE(map.Find(used)) << "after " << i + 1 << " uses";
  }
  EXPECT_FALSE(map.Find(idle));  // 2995 s alone
  clock.Advance(seconds(600));
  EXPECT_TRUE(map.Find(used));  // exactly the timeout is still live
  clock.Advance(seconds(601));
  EXPECT_FALSE(map.Find(used));
  EXPECT_EQ(map.Size(), 0u);
}

// Use keeps a session alive only up to its absolute lifetime, counted from
// its creation or from the login that raised it.
TEST(SessionMap, UseNeverKeepsASessionBeyondItsAbsoluteLifetime) {
  platform::FakeClock clock;
  SessionMap map(clock);
  map.SetMaxLifetime(60);
  std::string owner = map.Create(20, true)->Id();
  std::string guest = map.Create(600, false)->Id();
  for (int i = 0; i < 4; ++i) {
    clock.Advance(seconds(15));
    ASSERT_TRUE(map.Find(owner)) << "after " << (i + 1) * 15 << " s";
    ASSERT_TRUE(map.Find(guest));
  }
  clock.Advance(seconds(15));
  EXPECT_FALSE(map.Find(owner));  // 75 s, used every 15 s
  EXPECT_FALSE(map.Find(guest));
  // Raising to owner rights starts the lifetime anew (an id for the login).
  guest = map.Create(600, false)->Id();
  clock.Advance(seconds(50));
  auto raised = map.RaiseToOwner(guest);
  ASSERT_TRUE(raised);
  clock.Advance(seconds(59));
  EXPECT_TRUE(map.Find(*raised));
  clock.Advance(seconds(2));
  EXPECT_FALSE(map.Find(*raised));
}

TEST(SessionMap, ExpiredSessionsAreSweptOnInsertion) {
  platform::FakeClock clock;
  SessionMap map(clock);
  for (int i = 0; i < 100; ++i) map.Create(600, false);
  clock.Advance(seconds(601));
  map.Create(600, false);
  EXPECT_EQ(map.Size(), 1u);
  // Within one sweep interval nothing is scanned again.
  map.Create(1, false);
  clock.Advance(seconds(2));
  map.Create(600, false);
  EXPECT_EQ(map.Size(), 3u);
  clock.Advance(seconds(SessionMap::kSweepInterval));
  map.Create(600, false);
  EXPECT_EQ(map.Size(), 3u);
}

// Anyone may ask for a guest session: their number is bounded, the oldest
// guest goes first, and no owner session is ever ended for a guest.
TEST(SessionMap, GuestSessionsAreCappedOldestFirstAndOwnersStay) {
  platform::FakeClock clock;
  SessionMap map(clock);
  map.SetGuestLimit(100);
  std::string owner = map.Create(600, true)->Id();
  std::string first = map.Create(600, false)->Id();
  std::string told = map.Create(600, false)->Id();
  map.Store(told, 600, true);  // a guest id stored over by an owner session
  std::string raised = *map.RaiseToOwner(map.Create(600, false)->Id());
  std::string second = map.Create(600, false)->Id();
  for (int i = 0; i < 20000; ++i) map.Create(600, false);
  EXPECT_EQ(map.Size(), 100u + 3u);
  EXPECT_FALSE(map.Find(first));
  EXPECT_FALSE(map.Find(second));
  for (const std::string& id : {owner, told, raised}) EXPECT_TRUE(map.Find(id)) << id;
  std::string newest = map.Create(600, false)->Id();
  EXPECT_TRUE(map.Find(newest));
  EXPECT_EQ(map.Size(), 100u + 3u);
}

TEST(SessionMap, IdsAreSixteenCharactersWithoutZ) {
  SessionMap map;
  std::set<char> seen;
  std::set<std::string> ids;
  for (int i = 0; i < 2000; ++i) {
    std::string id = map.Create(600, false)->Id();
    ASSERT_EQ(id.size(), 16u);
    ids.insert(id);
    seen.insert(id.begin(), id.end());
  }
  EXPECT_EQ(ids.size(), 2000u);
  EXPECT_FALSE(seen.contains('Z'));
  EXPECT_EQ(seen.size(), 61u);  // every other character of the alphabet shows up
  for (char c : seen) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

TEST(SessionMap, RaisingToOwnerMovesTheSessionToANewId) {
  SessionMap map;
  auto guest = map.Create(600, false);
  guest->SetValue("account", "a@example.com");
  std::string oldId = guest->Id();
  EXPECT_EQ(guest->PermissionFlags(), 0);

  auto newId = map.RaiseToOwner(oldId);
  ASSERT_TRUE(newId);
  EXPECT_NE(*newId, oldId);
  EXPECT_FALSE(map.Find(oldId));
  auto owner = map.Find(*newId);
  ASSERT_EQ(owner, guest);
  EXPECT_EQ(owner->Id(), *newId);
  EXPECT_EQ(owner->PermissionFlags(), 0xF17);
  EXPECT_TRUE(owner->Authenticated());
  EXPECT_EQ(owner->GetValue("account"), "a@example.com");
  EXPECT_FALSE(map.RaiseToOwner("unknown"));
}

TEST(SessionMap, StoringUnderAnIdReplacesTheSessionThere) {
  SessionMap map;
  auto first = map.Store("given-id", 600, false);
  auto second = map.Store("given-id", 30, true);
  EXPECT_EQ(map.Find("given-id"), second);
  EXPECT_EQ(second->PermissionFlags(), 0xF17);
  EXPECT_EQ(second->Level(), 10);
  EXPECT_EQ(first->Level(), 0);
  EXPECT_EQ(map.Size(), 1u);
}

}  // namespace

namespace {

// Connection threads look sessions up, create, lift and sweep them at once;
// every lifted session stays reachable under its new id.
TEST(SessionMap, ConcurrentUseKeepsEverySession) {
  SessionMap map;
  std::vector<std::thread> threads;
  std::atomic<int> lost{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto guest = map.Create(600, false);
        guest->SetValue("n", std::to_string(i));
        auto raised = map.RaiseToOwner(guest->Id());
        if (!raised || !map.Find(*raised) || map.Find(*raised)->PermissionFlags() != 0xF17) ++lost;
        if (i % 50 == 0) map.SweepExpired();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(map.Size(), 1600u);
}

}  // namespace
