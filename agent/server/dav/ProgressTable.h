// Upload progress: the process-wide table from a key (the uploaded file's
// local path followed by ".progb") to the percentage received so far. The
// upload handler writes it, the file action reads it for the page that shows
// the upload. Entries are dropped once read at 100, and the whole table when
// nobody has read it for more than 10 seconds.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/sync/Clock.h"

class ProgressTable {
 public:
  static constexpr int64_t kStaleSeconds = 10;

  explicit ProgressTable(platform::Clock& clock = platform::Clock::System()) : clock_(clock) {}
  static ProgressTable& Global();

  void Set(const std::string& key, int percentage);
  // 100 for an unknown key; a stored 100 is removed as it is read.
  int Get(const std::string& key);

 private:
  int64_t Now() const;

  platform::Clock& clock_;
  std::mutex lock_;
  std::map<std::string, int> table_;
  int64_t lastRead_ = 0;
};
