#include "agent/server/actions/AccessLog.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "agent/server/core/AgentLog.h"
#include "agent/server/core/LiveFiles.h"
#include "agent/server/http/HttpResponse.h"

namespace {

constexpr const char* kCreateTable =
    "create table logs ( id integer primary key,\tpeer\ttext,\tuid\t\ttext,\tuser_level\tinteger,\tpublic\tinteger,"
    "\taction\tinteger,\thref\ttext,\tsize\tinteger,\tquery\ttext,\tresponse\tinteger,\ttimestamp\tdatetime\t)";

// Rows waiting for the writer at most; a request that finds the queue full
// waits for room (the disk has fallen that far behind), so no row is dropped.
constexpr size_t kMaxQueuedRows = 8192;
// Batches begin at most this often. While requests keep coming, their rows
// are gathered for this moment instead of a disk flush (and a journal made
// and removed) for every few of them; a row that comes after a quiet spell
// is written at once, and a flush, a close or a half-full queue ends the
// gathering at once too.
constexpr auto kBatchSpacing = std::chrono::milliseconds(50);
constexpr size_t kGatherRows = kMaxQueuedRows / 2;
// The writer's nice value: it gives way to the connection threads, so that a
// batch (a millisecond of work at a busy moment) never holds up an answer.
// Under full load it still gets its share, and the queue's bound paces the
// requests to what it writes.
constexpr int kWriterNice = 10;

// A row as the request gave it: the time is taken when the file is served,
// not when the row reaches the disk.
struct PendingRow {
  std::string href;
  int64_t when = 0;  // seconds since the epoch, UTC
};

// The connection and the item list: used by the writer for each batch and by
// the owner's queries.
std::mutex gDbLock;
sqlite3* gDb = nullptr;
// The writer's statements, prepared once per open connection: an insert of
// kRowsPerInsert rows, one of a single row, and the trim of the oldest rows.
// One statement for many rows costs a fraction of a statement for each.
constexpr int kRowsPerInsert = 64;
sqlite3_stmt* gInsertMany = nullptr;
sqlite3_stmt* gInsertOne = nullptr;
sqlite3_stmt* gTrim = nullptr;
std::vector<CAccessItem> gItems;
// The file of the open log, and the rows it keeps at most.
std::string gPath;
int64_t gMaxRows = kAccessLogDefaultRows;

// The queue between the connection threads and the writer.
std::mutex gQueueLock;
std::condition_variable gWork;   // rows queued, or the log closes
std::condition_variable gSpace;  // room in the queue, or the log closes
std::condition_variable gDone;   // a batch reached the disk
std::deque<PendingRow> gQueue;
bool gOpen = false;
uint64_t gQueued = 0;   // rows queued since the log opened
uint64_t gWritten = 0;  // of them, rows the writer has finished with
int gFlushWaiters = 0;  // callers waiting for every row they queued
std::thread gWriter;
// Opening and closing, one at a time.
std::mutex gLifeLock;

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

bool Exec(const char* sql) { return sqlite3_exec(gDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void EnsureTableLocked() {
  if (!gDb) return;
  bool exists = false;
  {
    Statement query(gDb, "SELECT name FROM sqlite_master WHERE type='table' AND name='logs';");
    exists = query && sqlite3_step(query.get()) == SQLITE_ROW;
  }
  if (!exists) Exec(kCreateTable);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)))
              : std::string();
}

// "INSERT ... VALUES (?1, ?2, ?3, ?4), ..." for `rows` rows.
std::string InsertSql(int rows) {
  std::string sql = "INSERT INTO logs (action, href, response, timestamp) VALUES ";
  for (int i = 0; i < rows; ++i) {
    const int first = 4 * i + 1;
    sql += i ? ", (?" : "(?";
    sql += std::to_string(first) + ", ?" + std::to_string(first + 1) + ", ?" + std::to_string(first + 2) +
           ", ?" + std::to_string(first + 3) + ")";
  }
  return sql + ";";
}

bool Prepare(sqlite3_stmt*& statement, const char* sql) {
  if (!statement) sqlite3_prepare_v2(gDb, sql, -1, &statement, nullptr);
  return statement != nullptr;
}

bool PrepareInsert(sqlite3_stmt*& statement, int rows) {
  return statement || Prepare(statement, InsertSql(rows).c_str());
}

void FinalizeStatements() {
  for (sqlite3_stmt** statement : {&gInsertMany, &gInsertOne, &gTrim}) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
  }
}

// The rows' time texts, "2007-03-02 09:05:03"; the rows of a batch mostly
// share their second.
using TimeText = LastTimeText<UtcTextTo>;

// Binds and runs `statement` for `count` rows from `rows`, each with action
// 0, response 200 and the time it was served; the path and the numbers are
// bound parameters. The statement is reset after a failed step too, so that
// it serves the next batch; the bound texts are not used after this.
bool InsertRows(sqlite3_stmt* statement, const PendingRow* rows, int count, TimeText& times) {
  bool ok = true;
  for (int i = 0; ok && i < count; ++i) {
    const int first = 4 * i + 1;
    // A text of TimeText lives only until its next call: SQLite copies it.
    std::string_view stamp = times(rows[i].when);
    ok = sqlite3_bind_int(statement, first, 0) == SQLITE_OK &&
         sqlite3_bind_text(statement, first + 1, rows[i].href.data(), static_cast<int>(rows[i].href.size()),
                           SQLITE_STATIC) == SQLITE_OK &&
         sqlite3_bind_int(statement, first + 2, 200) == SQLITE_OK &&
         sqlite3_bind_text(statement, first + 3, stamp.data(), static_cast<int>(stamp.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
  }
  ok = ok && sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  return ok;
}

// One transaction for the whole batch: one disk flush however many requests
// it holds, and all of its rows or none.
bool WriteBatch(const std::vector<PendingRow>& rows) {
  std::lock_guard<std::mutex> guard(gDbLock);
  if (!gDb || !Exec("BEGIN;")) return false;
  TimeText times;
  bool ok = true;
  size_t done = 0;
  for (; ok && rows.size() - done >= kRowsPerInsert; done += kRowsPerInsert)
    ok = PrepareInsert(gInsertMany, kRowsPerInsert) &&
         InsertRows(gInsertMany, &rows[done], kRowsPerInsert, times);
  for (; ok && done < rows.size(); ++done)
    ok = PrepareInsert(gInsertOne, 1) && InsertRows(gInsertOne, &rows[done], 1, times);
  // The oldest rows beyond the bound go in the same transaction (ids grow
  // with every row).
  if (ok && gMaxRows > 0) {
    ok = Prepare(gTrim, "DELETE FROM logs WHERE id <= (SELECT max(id) FROM logs) - ?1;") &&
         sqlite3_bind_int64(gTrim, 1, gMaxRows) == SQLITE_OK && sqlite3_step(gTrim) == SQLITE_DONE;
    if (gTrim) sqlite3_reset(gTrim);
  }
  if (ok && Exec("COMMIT;")) return true;
  Exec("ROLLBACK;");
  return false;
}

// Takes what is queued, writes it as one batch, and goes on until the log
// closes with nothing left in the queue.
void WriterLoop() {
  // On Linux the nice value is each thread's own.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWriterNice);
  std::vector<PendingRow> batch;
  std::chrono::steady_clock::time_point lastBatch{};
  std::unique_lock<std::mutex> queue(gQueueLock);
  for (;;) {
    gWork.wait(queue, [] { return !gQueue.empty() || !gOpen; });
    if (gQueue.empty()) return;  // closed and drained
    gWork.wait_until(queue, lastBatch + kBatchSpacing,
                     [] { return !gOpen || gFlushWaiters > 0 || gQueue.size() >= kGatherRows; });
    lastBatch = std::chrono::steady_clock::now();
    batch.assign(std::make_move_iterator(gQueue.begin()), std::make_move_iterator(gQueue.end()));
    gQueue.clear();
    gSpace.notify_all();
    queue.unlock();
    // A reader holding the file past the busy time-out costs one more try
    // before the batch is given up.
    bool written = WriteBatch(batch) || WriteBatch(batch);
    if (!written) WriteLog(LOG_EVENT, "Access log: %zu rows could not be written", batch.size());
    queue.lock();
    gWritten += batch.size();
    batch.clear();
    gDone.notify_all();
  }
}

// Stops the writer once everything queued is on disk, then closes the file.
void CloseAll() {
  {
    std::lock_guard<std::mutex> queue(gQueueLock);
    gOpen = false;
  }
  gWork.notify_all();
  gSpace.notify_all();
  if (gWriter.joinable()) gWriter.join();
  std::lock_guard<std::mutex> guard(gDbLock);
  FinalizeStatements();
  if (gDb) sqlite3_close(gDb);
  gDb = nullptr;
  gItems.clear();
  UnmarkLiveFile(gPath);
  gPath.clear();
}

// A clean exit of the program writes what is still queued.
struct CloseAtExit {
  ~CloseAtExit() {
    std::lock_guard<std::mutex> life(gLifeLock);
    CloseAll();
  }
} gCloseAtExit;

}  // namespace

bool AccessLogOpen(const std::filesystem::path& path, int64_t maxRows) {
  std::lock_guard<std::mutex> life(gLifeLock);
  CloseAll();
  // The rows name every file anyone fetched: the file is the agent's user's
  // alone (sqlite gives its journal files the same mode).
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // A reader of the file (the owner's own tools) may hold it for a moment.
  sqlite3_busy_timeout(db, 2000);
  {
    std::lock_guard<std::mutex> guard(gDbLock);
    gDb = db;
    EnsureTableLocked();
    gMaxRows = maxRows > 0 ? maxRows : kAccessLogDefaultRows;
    gPath = path.string();
    MarkLiveFile(gPath);
  }
  std::lock_guard<std::mutex> queue(gQueueLock);
  gOpen = true;
  gQueued = gWritten = 0;
  gWriter = std::thread(WriterLoop);
  return true;
}

bool AccessLogIsOpen() {
  std::lock_guard<std::mutex> queue(gQueueLock);
  return gOpen;
}

void AccessLogEnsureTable() {
  std::lock_guard<std::mutex> guard(gDbLock);
  EnsureTableLocked();
}

bool AccessLogInsert(std::string_view path) {
  PendingRow row{std::string(path), static_cast<int64_t>(std::time(nullptr))};
  std::unique_lock<std::mutex> queue(gQueueLock);
  gSpace.wait(queue, [] { return gQueue.size() < kMaxQueuedRows || !gOpen; });
  if (!gOpen) return false;
  gQueue.push_back(std::move(row));
  ++gQueued;
  if (gQueue.size() == 1 || gQueue.size() == kGatherRows) gWork.notify_one();
  return true;
}

void AccessLogFlush() {
  std::unique_lock<std::mutex> queue(gQueueLock);
  const uint64_t target = gQueued;
  if (gWritten >= target) return;
  // The writer stops gathering for this caller.
  ++gFlushWaiters;
  gWork.notify_one();
  gDone.wait(queue, [target] { return gWritten >= target || !gOpen; });
  --gFlushWaiters;
}

std::vector<CAccessItem> AccessLogSelectRecent(int days) {
  // The owner sees every file served up to now.
  AccessLogFlush();
  std::lock_guard<std::mutex> guard(gDbLock);
  gItems.clear();
  if (!gDb) return {};
  Statement select(gDb,
                   "SELECT action,href,size,datetime(timestamp,'localtime') from logs "
                   "where timestamp > datetime('now',?1)");
  if (!select) return {};
  std::string span = "-" + std::to_string(days) + " days";
  sqlite3_bind_text(select.get(), 1, span.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(select.get()) == SQLITE_ROW) {
    CAccessItem item;
    item.action = sqlite3_column_int(select.get(), 0);
    item.href = ColumnText(select.get(), 1);
    item.size = sqlite3_column_int(select.get(), 2);
    item.timestamp = ColumnText(select.get(), 3);
    gItems.push_back(std::move(item));
  }
  return gItems;
}

void AccessLogClearItems() {
  std::lock_guard<std::mutex> guard(gDbLock);
  gItems.clear();
}

void AccessLogClose() {
  std::lock_guard<std::mutex> life(gLifeLock);
  CloseAll();
}
