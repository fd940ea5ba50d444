#include <gtest/gtest.h>

#include "agent/app/updater/UpdateReminder.h"

namespace {

using agentupdate::UpdateReminder;

TEST(UpdateReminder, ChecksDailyUntilFoundThenRemindsHourlyWithoutCheckingAgain) {
  UpdateReminder reminder;
  int checks = 0;
  bool available = false;
  auto check = [&] {
    ++checks;
    return available;
  };
  EXPECT_EQ(reminder.interval(), UpdateReminder::kDaily);
  // Nothing newer: a check and a clean-up each day, no balloon.
  for (int day = 0; day < 3; ++day) {
    const auto round = reminder.OnWaitTimedOut(check);
    EXPECT_FALSE(round.remind);
    EXPECT_TRUE(round.cleanCache);
    EXPECT_EQ(reminder.interval(), UpdateReminder::kDaily);
  }
  EXPECT_EQ(checks, 3);
  // The day it is found the balloon shows at once; then every hour, with
  // no further check and a clean-up every 24th round.
  available = true;
  auto first = reminder.OnWaitTimedOut(check);
  EXPECT_TRUE(first.remind);
  EXPECT_TRUE(first.cleanCache);
  EXPECT_EQ(reminder.interval(), UpdateReminder::kHourly);
  available = false;  // what a further check would say: it is never asked
  int cleanups = 0;
  for (int hour = 0; hour < 50; ++hour) {
    const auto round = reminder.OnWaitTimedOut(check);
    EXPECT_TRUE(round.remind) << hour;
    cleanups += round.cleanCache;
  }
  EXPECT_EQ(checks, 4);
  EXPECT_EQ(cleanups, 2) << "rounds 24 and 49 after the first reminder";
}

TEST(UpdateReminder, TheBalloonTextFollowsTheLanguage) {
  EXPECT_EQ(agentupdate::UpdateReminderText(false), "Updates are available. Please restart application.");
  EXPECT_EQ(agentupdate::UpdateReminderText(true), "アップデートが検出されました。アプリを再起動して下さい。");
}

}  // namespace
