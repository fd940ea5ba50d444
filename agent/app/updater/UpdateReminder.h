// The update duty of the agent's maintenance thread, without the thread:
// the thread waits `interval()`, and each time the wait ends by time-out it
// calls Round. Until an update has been found, a round runs the update
// check (once a day) and then cleans the thumbnail cache; once one has been
// found, the check is not repeated, the wait becomes an hour and every
// round reminds the user by a balloon (string 128), cleaning the cache
// every 24th round. Nothing is downloaded or started here.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "agent/app/updater/Updater.h"

namespace agentupdate {

class UpdateReminder {
 public:
  static constexpr std::chrono::milliseconds kDaily{86'400'000};
  static constexpr std::chrono::milliseconds kHourly{3'600'000};

  struct Round {
    bool remind = false;      // show the balloon
    bool cleanCache = false;  // run the thumbnail-cache clean-up
  };

  // `check`: ReadLocalVersion, then (only when it gave true) CheckForUpdate.
  Round OnWaitTimedOut(const std::function<bool()>& check);

  std::chrono::milliseconds interval() const { return found_ ? kHourly : kDaily; }
  bool updateFound() const { return found_; }

 private:
  bool found_ = false;
  int rounds_ = 0;
};

// The check of one round with a fresh Updater (nothing is kept).
bool CheckForAgentUpdate(const UpdaterConfig& config);

// The balloon: its title and string 128, English or Japanese.
inline constexpr const char* kReminderTitle = "Corvane@Agent";
std::string UpdateReminderText(bool japanese);

}  // namespace agentupdate
