/*
 * Checks the ticket map against a fake clock and real files in a temporary folder: the encrypted
 * file format, loading and saving, expiry, record parsing, random ids and use from several
 * threads. Tickets built by the fixture go into a map, are saved, and are then read back by a
 * second map or decrypted by a separate Python script, so an error shared by the map's own reader
 * and writer still shows up. Load comes before the first Save because it also gives the map its
 * file path, even when it fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "agent/server/access/TicketMap.h"
#include "common/BlowFish.h"
#include "platform/sync/Clock.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Expiries are absolute seconds, set relative to this start; the 1800000000 used in the record
// cases lies after it, so those tickets are live.
constexpr int64_t kStart = 1700000000;

class Tickets : public ::testing::Test {
 protected:
  // An expiry of 0 means the ticket never expires, so hasExpiry is derived from it and the two
  // cannot disagree.
  std::unique_ptr<AccessTicket> Ticket(const std::string& id, const std::string& path, int64_t expiry = 0,
                                       const std::string& password = "", int kind = kDownloadTicket) {
    auto t = std::make_unique<AccessTicket>();
    t->id = id;
    t->SetPath(path);
    t->expiry = expiry;
    t->hasExpiry = expiry != 0;
    t->password = password;
    t->kind = kind;
    return t;
  }
  // The file's plain data as a second Blowfish implementation reads it.
  std::string PeerDecrypt() {
    auto r = testsupport::Run({"python3", CORVANE_SOURCE_DIR "/common/tests/blowfish_peer.py", "decrypt",
                               std::string(kDefaultTicketKeyHex), "le"},
                              testsupport::ReadFile(file_));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  // Members are built in this order: map_ takes the key and the clock, and file_ needs the folder,
  // so each must be declared after what it uses.
  platform::FakeClock clock_{platform::Clock::WallTime(std::chrono::seconds(kStart))};
  FileKey key_{BlowFishKeyFromHex(kDefaultTicketKeyHex)};
  testsupport::TempDir tmp_;
  fs::path file_ = tmp_ / "tickets.db";
  TicketMap map_{key_, clock_};
};

TEST_F(Tickets, FileFormatAsASecondImplementationReadsIt) {
  if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  map_.Load(file_);  // missing: keeps the path
  map_.Add(Ticket("aaaaaaaaaaaaaaaa", "/srv/a,b.txt", kStart + 60, "pw,1"));
  map_.Add(Ticket("bbbbbbbbbbbbbbbb", "/srv/日本.txt", 0, "", kUploadTicket));
  ASSERT_EQ(map_.Save(), 0);
  // Each record is password, expiry, id, path, ended by a tab. Commas inside a value become %2C,
  // so "pw,1" does not split into two fields.
  std::string records = "pw%2C1,1700000060,aaaaaaaaaaaaaaaa,/srv/a%2Cb.txt\t"
                        ",0,bbbbbbbbbbbbbbbb,/srv/\x93\xfa\x96\x7b.txt\t";  // CP932
  // The explicit length 8 keeps the zero bytes of the header; without it the string would end
  // after "TX".
  std::string expected = std::string("TX\0\0\0\0\0\0", 8) + records;
  // The header fills one 8-byte block by itself, so the zero padding depends on the length of the
  // records alone.
  expected.resize(8 + BlowFishPaddedLength(records.size()), '\0');
  EXPECT_EQ(PeerDecrypt(), expected);
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Read back: the comma returns, every ticket is a download ticket.
  TicketMap loaded(key_, clock_);
  ASSERT_EQ(loaded.Load(file_), 0);
  EXPECT_EQ(loaded.Size(), 2u);
  auto a = loaded.Find("aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, "/srv/a,b.txt");
  EXPECT_EQ(a->fileName, "a,b.txt");
  EXPECT_EQ(a->password, "pw,1");
  EXPECT_EQ(a->expiry, kStart + 60);
  EXPECT_EQ(a->hasExpiry, 1);
  auto b = loaded.Find("bbbbbbbbbbbbbbbb");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->path, "/srv/日本.txt");
  EXPECT_EQ(b->kind, kDownloadTicket);
  EXPECT_EQ(b->hasExpiry, 0);
  // A record holds no creation time; the loaded ticket carries the clock's time, which has not
  // moved from kStart.
  EXPECT_EQ(b->created, kStart);
}

TEST_F(Tickets, FileMadeElsewhereLoads) {
  if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  // The doubled tabs and the closing blank make empty records, which must be passed over without
  // failing the load.
  std::string plain = std::string("TX\0\0\0\0\0\0", 8) + "  ,0,id1,/x\t\tbad,record\tsecret,0,id2,/y\t\t ";
  plain.resize(BlowFishPaddedLength(plain.size()), '\0');
  auto r = testsupport::Run({"python3", CORVANE_SOURCE_DIR "/common/tests/blowfish_peer.py", "encrypt",
                             std::string(kDefaultTicketKeyHex), "le"},
                            plain);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  testsupport::WriteFile(file_, r.out);
  ASSERT_EQ(map_.Load(file_), 0);
  EXPECT_EQ(map_.Size(), 2u);  // the record of two fields is ignored
  ASSERT_TRUE(map_.Find("id1"));
  EXPECT_EQ(map_.Find("id1")->password, "");  // leading blanks of the text are trimmed
  EXPECT_EQ(map_.Find("id2")->password, "secret");
}

// With an expiry of kStart + 10 the ticket is found at second 10 and refused at second 11. A year
// later the sweep takes t2 and leaves the ticket without expiry.
TEST_F(Tickets, ExpiryIsInclusive) {
  map_.Add(Ticket("t1", "/a", kStart + 10));
  map_.Add(Ticket("t2", "/b", kStart + 20));
  map_.Add(Ticket("forever", "/c"));
  clock_.Advance(10s);
  EXPECT_TRUE(map_.Find("t1"));
  clock_.Advance(1s);
  EXPECT_FALSE(map_.Find("t1"));
  EXPECT_EQ(map_.Size(), 2u);  // the lookup removed it
  clock_.Advance(std::chrono::hours(24 * 365));
  map_.RemoveExpired();
  EXPECT_EQ(map_.Size(), 1u);
  EXPECT_TRUE(map_.Find("forever"));
}

TEST_F(Tickets, Records) {
  struct Case {
    const char* record;
    bool added;
    const char* path;
    int64_t expiry;
  } cases[] = {
      {"pw,0,id,/p", true, "/p", 0},
      {",1800000000,id,/a%2Cb", true, "/a,b", 1800000000},
      {",-1,id,/p", true, "/p", -1},  // already expired
      {",0,id", false, "", 0},
      {"", false, "", 0},
      {",1800000000abc,id,/p,extra", true, "/p", 1800000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Every case uses the same id, so each needs a fresh map; a shared one would refuse the later
    // records as duplicates.
    TicketMap map(key_, clock_);
    map.AddRecord(c.record);
    // The size is checked before Find, since looking up an expired ticket removes it: the record
    // with -1 is added and counts until then.
    EXPECT_EQ(map.Size(), c.added ? 1u : 0u);
    if (!c.added) continue;
    // Find refuses the expired one; look at the rest.
    auto t = map.Find("id");
    if (c.expiry < 0) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t);
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->expiry, c.expiry);
    EXPECT_EQ(t->hasExpiry, c.expiry != 0);
  }
  // A duplicate id keeps the first ticket.
  map_.AddRecord("first,0,dup,/1");
  map_.AddRecord("second,0,dup,/2");
  EXPECT_EQ(map_.Find("dup")->password, "first");
  EXPECT_FALSE(map_.Add(Ticket("dup", "/3")));
  EXPECT_EQ(map_.Find("dup")->path, "/1");
}

// Saving an empty map succeeds by deleting the file, so a later Load finds nothing and returns 1,
// the same result as for any failed load.
TEST_F(Tickets, EmptySaveRemovesTheFile) {
  map_.Load(file_);
  map_.Add(Ticket("one", "/1", kStart + 5));
  ASSERT_EQ(map_.Save(), 0);
  clock_.Advance(10s);
  map_.RemoveExpired();
  ASSERT_EQ(map_.Save(), 0);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(map_.Save(), 0);  // nothing left to remove
  TicketMap loaded(key_, clock_);
  EXPECT_EQ(loaded.Load(file_), 1);
  EXPECT_EQ(loaded.Size(), 0u);
}

TEST_F(Tickets, FailedLoadKeepsTheMap) {
  map_.Load(file_);
  map_.Add(Ticket("one", "/1"));
  ASSERT_EQ(map_.Save(), 0);
  std::string sound = testsupport::ReadFile(file_);
  TicketMap other(FileKey(BlowFishKeyFromHex("0011223344556677")), clock_);
  other.Load(tmp_ / "other.db");
  other.Add(Ticket("x", "/x"));
  ASSERT_EQ(other.Save(), 0);
  // The sound file is 24 bytes, an 8-byte header and a 10-byte record padded to 16. Cutting 3
  // leaves 21, which is no whole number of blocks; 5 bytes are not even one.
  testsupport::WriteFile(tmp_ / "partial.db", sound.substr(0, sound.size() - 3));
  testsupport::WriteFile(tmp_ / "short.db", sound.substr(0, 5));
  for (const char* name : {"missing.db", "other.db", "partial.db", "short.db"}) {
    SCOPED_TRACE(name);
    TicketMap map(key_, clock_);
    // The ticket is in the map before Load, so a load that cleared the map before checking the
    // file would be caught.
    map.AddRecord(",0,kept,/k");
    EXPECT_EQ(map.Load(tmp_ / name), 1);
    EXPECT_TRUE(map.Find("kept"));
  }
}

TEST_F(Tickets, WholeBlocksGetNoPaddingAndFailedSaveKeepsTheOldFile) {
  map_.Load(file_);
  map_.Add(Ticket("b", "c", 0, "a"));  // "a,0,b,c\t" is exactly 8 bytes
  ASSERT_EQ(map_.Save(), 0);
  // 8 bytes of header plus 8 of record; a scheme that adds a block to already whole data would
  // give 24.
  EXPECT_EQ(fs::file_size(file_), 16u);
  std::string before = testsupport::ReadFile(file_);
  // A folder in the file's place: the save fails and reports it.
  TicketMap blocked(key_, clock_);
  // The child keeps the folder from being empty, so a plain remove cannot clear it out of the way.
  fs::create_directories(tmp_ / "dir.db" / "child");
  blocked.Load(tmp_ / "dir.db");
  blocked.Add(Ticket("x", "/x"));
  EXPECT_EQ(blocked.Save(), 1);
  EXPECT_TRUE(blocked.Find("x"));
  EXPECT_EQ(testsupport::ReadFile(file_), before);
}

TEST_F(Tickets, TicketThatCannotBeStoredIsLeftOut) {
  map_.Load(file_);
  // A tab ends a record, so this path cannot be written. Save leaves out that one ticket and still
  // returns 0.
  map_.Add(Ticket("tab", "/a\tb"));
  map_.Add(Ticket("fine", "/ok"));
  ASSERT_EQ(map_.Save(), 0);
  TicketMap loaded(key_, clock_);
  ASSERT_EQ(loaded.Load(file_), 0);
  EXPECT_EQ(loaded.Size(), 1u);
  EXPECT_TRUE(loaded.Find("fine"));
}

TEST_F(Tickets, RandomIds) {
  auto a = AccessTicket::CreateRandom(kUploadTicket, clock_);
  auto b = AccessTicket::CreateRandom(kUploadTicket, clock_);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id.size(), 16u);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(a->created, kStart);
  EXPECT_EQ(a->kind, kUploadTicket);
  std::string seen;
  // 200 ids of 16 characters give 3200 samples, enough to make a character outside the alphabet,
  // which has no Z, likely to show.
  for (int i = 0; i < 200; ++i) seen += AccessTicket::CreateRandom(0, clock_)->id;
  EXPECT_EQ(seen.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXY"),
            std::string::npos);
}

TEST_F(Tickets, ConnectionsShareTheMap) {
  map_.Load(file_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        // Ids are unique per thread and the clock stands still, so even the ticket expiring at
        // kStart is live. RemoveExpired therefore takes nothing, and 4 threads of 50 tickets must
        // leave 200.
        map_.Add(Ticket(id, "/f" + id, kStart + i));
        EXPECT_TRUE(map_.Find(id));
        if (i % 10 == 0) {
          EXPECT_EQ(map_.Save(), 0);
        }
        map_.RemoveExpired();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(map_.Size(), 200u);
  // This save comes after the joins, so it holds all tickets; those made inside the threads may
  // catch the map half filled.
  ASSERT_EQ(map_.Save(), 0);
  TicketMap loaded(key_, clock_);
  ASSERT_EQ(loaded.Load(file_), 0);
  EXPECT_EQ(loaded.Size(), 200u);
}

}  // namespace
