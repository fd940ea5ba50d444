/*
 * Keeps upload percentages under one lock; Get stamps the read time that a later Set checks.
 */
#include "agent/server/dav/ProgressTable.h"

ProgressTable& ProgressTable::Global() {
  static ProgressTable table;
  return table;
}

int64_t ProgressTable::Now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
}

void ProgressTable::Set(const std::string& key, int percentage) {
  std::lock_guard lock(lock_);
  // With the last read at second 100, a Set at 110 keeps the table, one at 111 empties it first.
  if (Now() - lastRead_ > kStaleSeconds) table_.clear();
  table_[key] = percentage;
}

int ProgressTable::Get(const std::string& key) {
  std::lock_guard lock(lock_);
  lastRead_ = Now();
  auto it = table_.find(key);
  if (it == table_.end()) return 100;
  int value = it->second;
  if (value == 100) table_.erase(it);
  return value;
}
