/*
 * Checks the access log against a real SQLite file in a temporary folder, read back by a separate
 * process, the sqlite3 shell, so that what is tested is what reached the file. Inserts are queued
 * for a writer thread, so a test flushes the log, closes it or selects through it before it asks
 * the shell for rows it has just queued. The log is one per process: the fixture opens it before a
 * test and closes it afterwards, and some tests close and reopen it in between.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "agent/server/actions/AccessLog.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class AccessLog : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
  // so AccessLogClose has to bear a log that was not opened.
  void SetUp() override {
    if (!testsupport::HaveProgram("sqlite3")) GTEST_SKIP() << "sqlite3 shell missing";
    ASSERT_TRUE(AccessLogOpen(db_));
  }
  void TearDown() override { AccessLogClose(); }
  // What the sqlite3 shell reads from the file.
  std::string Shell(const std::string& sql) {
    auto r = testsupport::Run({"sqlite3", "-batch", db_.string(), sql});
    // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  testsupport::TempDir tmp_;
  // Initialised from tmp_, so it has to stay declared after it.
  fs::path db_ = tmp_ / "access.db";
};

TEST_F(AccessLog, NewFileGetsTheTable) {
  // SQLite keeps the statement as given, with its first two words in upper case.
  EXPECT_EQ(Shell("select sql from sqlite_master where type='table' and name='logs';"),
            "CREATE TABLE logs ( id integer primary key,\tpeer\ttext,\tuid\t\ttext,\tuser_level\tinteger,\tpublic"
            "\tinteger,\taction\tinteger,\thref\ttext,\tsize\tinteger,\tquery\ttext,\tresponse\tinteger,\ttimestamp"
            "\tdatetime\t)\n");
  EXPECT_EQ(Shell("select group_concat(name, ',') from pragma_table_info('logs');"),
            "id,peer,uid,user_level,public,action,href,size,query,response,timestamp\n");
}

TEST_F(AccessLog, RowsAsTheShellReadsThem) {
  // A quote, a whole SQL statement and multi-byte UTF-8: reading them back unchanged shows that a
  // path is stored as data and does not become part of the statement.
  const std::string paths[] = {
      "/node/MyStorage/it's here.txt",
      "/node/public_html/x'); DROP TABLE logs; --",
      "/node/MyStorage/日本語/ファイル.jpg",
  };
  for (const auto& p : paths) ASSERT_TRUE(AccessLogInsert(p));
  // The writer thread puts the rows into the file a moment later.
  AccessLogFlush();
  EXPECT_EQ(Shell("select href from logs order by id;"), paths[0] + "\n" + paths[1] + "\n" + paths[2] + "\n");
  // "distinct" folds the three rows into one when they agree: action 0, response 200, then ones
  // for the four columns left null, for a time within two minutes of now in UTC, and for a
  // timestamp already in SQLite's own form, which datetime() returns unchanged.
  EXPECT_EQ(Shell("select distinct action, response, peer is null, uid is null, size is null, query is null,"
                  " abs(strftime('%s','now') - strftime('%s',timestamp)) < 120,"
                  " timestamp = datetime(timestamp) from logs;"),
            "0|200|1|1|1|1|1|1\n");
  // Reopening keeps the rows.
  AccessLogClose();
  ASSERT_TRUE(AccessLogOpen(db_));
  ASSERT_TRUE(AccessLogInsert("/fourth"));
  AccessLogFlush();
  EXPECT_EQ(Shell("select count(*) from logs;"), "4\n");
}

TEST_F(AccessLog, RecentRowsByDays) {
  // Written by the shell because the log's own insert stamps the present time. The third row is 72
  // - 1 = 71 hours old, so it lies inside four days and outside two.
  Shell("insert into logs (action, href, size, response, timestamp) values"
        " (0, '/23h', 5, 200, datetime('now','-23 hours')),"
        " (0, '/25h', 6, 200, datetime('now','-25 hours')),"
        " (0, '/3d', 7, 200, datetime('now','-3 days','+1 hour'));");
  struct Case {
    int days;
    std::vector<std::string> hrefs;
  } cases[] = {{1, {"/23h"}}, {2, {"/23h", "/25h"}}, {4, {"/23h", "/25h", "/3d"}}, {0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    std::vector<std::string> hrefs;
    for (const auto& item : AccessLogSelectRecent(c.days)) hrefs.push_back(item.href);
    EXPECT_EQ(hrefs, c.hrefs);
  }
  auto items = AccessLogSelectRecent(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].size, 5);
  EXPECT_EQ(items[0].action, 0);
  // The log gives timestamps in local time although the file holds UTC; 19 characters are the date
  // and time without the shell's newline.
  EXPECT_EQ(items[0].timestamp, testsupport::Run({"sqlite3", db_.string(),
                                                  "select datetime(timestamp,'localtime') from logs where href='/23h';"})
                                        .out.substr(0, 19));
}

TEST_F(AccessLog, ClosedLogDoesNothing) {
  AccessLogClose();
  EXPECT_FALSE(AccessLogIsOpen());
  EXPECT_FALSE(AccessLogInsert("/x"));
  EXPECT_TRUE(AccessLogSelectRecent(7).empty());
  EXPECT_EQ(Shell("select count(*) from logs;"), "0\n");
  EXPECT_FALSE(AccessLogOpen(tmp_ / "missing" / "access.db"));
  EXPECT_FALSE(AccessLogIsOpen());
}

TEST_F(AccessLog, ConnectionThreadsInsertTogether) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        AccessLogInsert("/t" + std::to_string(t) + "/" + std::to_string(i));
        // The owner's query sees this thread's own rows at once.
        if (i % 3 == 0) {
          // No flush comes first, so the select has to take in rows still queued. It runs at i =
          // 0, 3, 6 and 9, which covers a thread's last row; the count after the joins relies on
          // that and has no flush either.
          std::string mine = "/t" + std::to_string(t) + "/" + std::to_string(i);
          bool found = false;
          for (const auto& item : AccessLogSelectRecent(1)) found = found || item.href == mine;
          EXPECT_TRUE(found) << mine;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(Shell("select count(distinct href) from logs;"), "40\n");
}

TEST_F(AccessLog, KeepsTheNewestRowsUpToItsBound) {
  AccessLogClose();
  ASSERT_TRUE(AccessLogOpen(db_, 100));
  // Rows in statements of many and of one, over more than one batch.
  for (int i = 0; i < 150; ++i) AccessLogInsert("/r" + std::to_string(i));
  AccessLogFlush();
  for (int i = 150; i < 250; ++i) AccessLogInsert("/r" + std::to_string(i));
  AccessLogFlush();
  // 250 rows under a bound of 100 leave 150 to 249. substr counts from 1, so 3 skips "/r", and the
  // cast makes min and max compare numbers: as text, "99" would come after "249".
  EXPECT_EQ(
      Shell("select count(*), min(cast(substr(href, 3) as integer)), max(cast(substr(href, 3) as integer))"
            " from logs;"),
      "100|150|249\n");
}

TEST_F(AccessLog, ClosingWritesEveryQueuedRow) {
  // Far more rows than one batch or the queue holds, closed without a flush.
  constexpr int kRows = 20000;
  // Four threads insert 5000 rows each under names that differ, so a lost row shows as a distinct
  // count below 20000.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kRows / 4; ++i) AccessLogInsert("/c" + std::to_string(t) + "/" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  AccessLogClose();
  EXPECT_EQ(Shell("select count(distinct href), min(response), max(response) from logs;"), "20000|200|200\n");
  EXPECT_FALSE(AccessLogInsert("/after"));
}

}  // namespace
