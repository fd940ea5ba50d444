// The access log "access.db": one row of the table "logs" for every file the
// agent serves, read back by days for the owner. One process-wide connection
// (none while the log is closed). A request only queues its row; a writer
// thread puts the rows of many requests into one transaction (one disk flush
// per batch, batches at most every 50 ms while requests keep coming), so a
// row reaches the file a moment after its request. A flush, closing the log
// and a clean exit of the program write every row queued before at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One row read back.
struct CAccessItem {
  int action = 0;
  std::string href;       // UTF-8
  std::string timestamp;  // local time, "YYYY-MM-DD HH:MM:SS"
  int size = 0;
};

// Rows the log keeps unless told otherwise.
inline constexpr int64_t kAccessLogDefaultRows = 100000;

// Opens (creating when missing, mode 0600) the database and makes sure the
// table exists; it keeps at most `maxRows` rows (0 or less: the default), the
// oldest going first, and is a live file (see LiveFiles.h) while open. An
// open log is closed first. False when the database cannot be opened.
bool AccessLogOpen(const std::filesystem::path& path, int64_t maxRows = kAccessLogDefaultRows);
bool AccessLogIsOpen();
// Creates the table "logs" when it is missing.
void AccessLogEnsureTable();
// Queues one row for the path: action 0, response 200, the current UTC time.
// Nothing while the log is closed (false). Waits only while the queue is full.
bool AccessLogInsert(std::string_view path);
// Returns once every row queued before the call is in the file (or the log
// has closed).
void AccessLogFlush();
// Flushes, refills the item list with the rows of the last `days` days and
// gives a copy of it (empty while the log is closed or when the query fails).
std::vector<CAccessItem> AccessLogSelectRecent(int days);
void AccessLogClearItems();
// Writes what is queued, closes the connection and clears the item list.
void AccessLogClose();
