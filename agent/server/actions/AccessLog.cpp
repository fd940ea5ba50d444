#include "agent/server/actions/AccessLog.h"

#include <sqlite3.h>

#include <mutex>

namespace {

constexpr const char* kCreateTable =
    "create table logs ( id integer primary key,\tpeer\ttext,\tuid\t\ttext,\tuser_level\tinteger,\tpublic\tinteger,"
    "\taction\tinteger,\thref\ttext,\tsize\tinteger,\tquery\ttext,\tresponse\tinteger,\ttimestamp\tdatetime\t)";

std::mutex gLock;
sqlite3* gDb = nullptr;
std::vector<CAccessItem> gItems;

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

void CloseLocked() {
  if (gDb) sqlite3_close(gDb);
  gDb = nullptr;
}

}  // namespace

bool AccessLogOpen(const std::filesystem::path& path) {
  std::lock_guard<std::mutex> guard(gLock);
  CloseLocked();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // A reader of the file (the owner's own tools) may hold it for a moment.
  sqlite3_busy_timeout(db, 2000);
  gDb = db;
  EnsureTableLocked();
  return true;
}

bool AccessLogIsOpen() {
  std::lock_guard<std::mutex> guard(gLock);
  return gDb != nullptr;
}

void AccessLogEnsureTable() {
  std::lock_guard<std::mutex> guard(gLock);
  EnsureTableLocked();
}

bool AccessLogInsert(std::string_view path) {
  std::lock_guard<std::mutex> guard(gLock);
  if (!gDb || !Exec("BEGIN;")) return false;
  bool ok = false;
  {
    Statement insert(gDb, "INSERT INTO logs (action, href, response, timestamp) VALUES (?1, ?2, ?3, datetime('now'));");
    ok = insert && sqlite3_bind_int(insert.get(), 1, 0) == SQLITE_OK &&
         sqlite3_bind_text(insert.get(), 2, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT) ==
             SQLITE_OK &&
         sqlite3_bind_int(insert.get(), 3, 200) == SQLITE_OK && sqlite3_step(insert.get()) == SQLITE_DONE;
  }
  if (ok && Exec("COMMIT;")) return true;
  Exec("ROLLBACK;");
  return false;
}

std::vector<CAccessItem> AccessLogSelectRecent(int days) {
  std::lock_guard<std::mutex> guard(gLock);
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
  std::lock_guard<std::mutex> guard(gLock);
  gItems.clear();
}

void AccessLogClose() {
  std::lock_guard<std::mutex> guard(gLock);
  CloseLocked();
  gItems.clear();
}
