/*
 * Decides what each timed-out wait of the maintenance thread leads to, using a found flag that is
 * not reset once set.
 */
#include "agent/app/updater/UpdateReminder.h"

namespace agentupdate {

UpdateReminder::Round UpdateReminder::OnWaitTimedOut(const std::function<bool()>& check) {
  Round round;
  if (!found_) {
    found_ = check();
    round.cleanCache = true;
  }
  if (found_) {
    round.remind = true;
    // The finding round counts as 1, so the 24th round after it sees 24 and cleans; the reset to 0
    // puts the next clean-up at the 49th.
    if (rounds_ > 23) {
      round.cleanCache = true;
      rounds_ = 0;
    } else {
      ++rounds_;
    }
  }
  return round;
}

bool CheckForAgentUpdate(const UpdaterConfig& config) {
  Updater updater(config);
  return updater.ReadLocalVersion() && updater.CheckForUpdate();
}

std::string UpdateReminderText(bool japanese) {
  return japanese ? "アップデートが検出されました。アプリを再起動して下さい。"
                  : "Updates are available. Please restart application.";
}

}  // namespace agentupdate
