// The access log "access.db": one row of the table "logs" for every file the
// agent serves, read back by days for the owner. One process-wide connection
// (none while the log is closed) and one lock over it and the item list.
#pragma once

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

// Opens (creating when missing) the database and makes sure the table exists.
// An open log is closed first. False when the database cannot be opened.
bool AccessLogOpen(const std::filesystem::path& path);
bool AccessLogIsOpen();
// Creates the table "logs" when it is missing.
void AccessLogEnsureTable();
// One row for the path: action 0, response 200, the current UTC time. Nothing
// while the log is closed; false when the row could not be written.
bool AccessLogInsert(std::string_view path);
// Refills the item list with the rows of the last `days` days and gives a copy
// of it (empty while the log is closed or when the query fails).
std::vector<CAccessItem> AccessLogSelectRecent(int days);
void AccessLogClearItems();
// Closes the connection and clears the item list.
void AccessLogClose();
