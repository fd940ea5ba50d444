// The maintenance thread's cache cleaning and its rounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "agent/app/window/AgentMaintenance.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Folder {
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
  fs::path Touch(const std::string& name) {
    fs::path file = path / name;
    std::ofstream(file) << "x";
    return file;
  }
  fs::path path = fs::temp_directory_path() / ("agent-cache-" + std::to_string(getpid()));
};

// The file's last access set back by `age` from now.
void SetAccessAge(const fs::path& file, std::chrono::seconds age) {
  timespec times[2] = {{time(nullptr) - age.count(), 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(AgentMaintenance, CleansPicturesByLastAccessAndAge) {
  Folder cache;
  fs::path stale = cache.Touch("stale.jpg");
  fs::path fresh = cache.Touch("fresh.jpg");
  fs::path other = cache.Touch("notes.txt");
  fs::create_directory(cache.path / "folder.jpg");
  SetAccessAge(stale, 12h + 1s);
  SetAccessAge(fresh, 1h);
  SetAccessAge(other, 48h);
  auto now = std::chrono::system_clock::now();
  EXPECT_EQ(CleanImageCache(cache.path, now), 1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other)) << "only pictures";
  EXPECT_TRUE(fs::exists(cache.path / "folder.jpg"));
  // Made (this moment) more than 3 days before "now": gone whatever its access.
  EXPECT_EQ(CleanImageCache(cache.path, now + 72h + 1s), 1);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(CleanImageCache(cache.path / "missing", now), 0);
  EXPECT_EQ(CacheFolderOf("/home/a/.local/share/Corvane/Agent/RootDir"), "/home/a/.local/share/Corvane/Agent/cache");
}

// Without an update address the check finds nothing, and the cache is
// cleaned all the same; stopping joins the thread, also while a check is
// under way (the check is told to give up).
TEST(AgentMaintenance, CleansWithoutAnUpdateAndStopsAlsoDuringACheck) {
  Folder cache;
  std::atomic<int> checks{0};
  std::atomic<bool> stopSeen{false};
  fs::path stale = cache.Touch("stale.jpg");
  SetAccessAge(stale, 13h);
  {
    AgentMaintenance::Hooks hooks;
    hooks.checkForUpdate = [&](const std::function<bool()>& stopping) {
      if (++checks < 3) return false;
      while (!stopping()) std::this_thread::sleep_for(1ms);  // a stalled version server
      stopSeen = true;
      return true;
    };
    hooks.waitFor = [](std::chrono::milliseconds) { return 5ms; };
    AgentMaintenance maintenance(cache.path, hooks);
    for (int i = 0; i < 500 && (fs::exists(stale) || checks < 3); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(stale)) << "cleaned though no update was found";
  }
  EXPECT_TRUE(stopSeen);
  int after = checks;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(checks, after) << "joined: nothing runs after the window stopped it";
}

// The rounds on a fake clock: each wait is recorded and runs out at once.
// A check and a clean-up each day until an update is found; from then on an
// hourly reminder, no further check, and a clean-up every 24th round.
TEST(AgentMaintenance, ChecksDailyThenRemindsHourly) {
  std::mutex mutex;
  std::string rounds;  // D/H: a day or an hour waited; c check, r reminder, k clean-up
  std::atomic<int> reminders{0};
  auto note = [&](char c) {
    std::lock_guard lock(mutex);
    rounds += c;
  };
  {
    AgentMaintenance::Hooks hooks;
    int checks = 0;
    hooks.checkForUpdate = [&](const std::function<bool()>&) {
      note('c');
      return ++checks == 3;
    };
    hooks.remind = [&] {
      note('r');
      ++reminders;
    };
    hooks.cleanCache = [&] { note('k'); };
    hooks.waitFor = [&](std::chrono::milliseconds interval) {
      note(interval == 24h ? 'D' : interval == 1h ? 'H' : '?');
      return reminders >= 30 ? 1h : 0ms;
    };
    AgentMaintenance maintenance("/nonexistent", hooks);
    for (int i = 0; i < 500 && reminders < 30; ++i) std::this_thread::sleep_for(10ms);
  }
  std::string expected = "DckDckDcrk";
  for (int hour = 1; hour < 30; ++hour) expected += hour == 24 ? "Hrk" : "Hr";
  std::lock_guard lock(mutex);
  EXPECT_EQ(rounds.substr(0, expected.size()), expected);
  EXPECT_EQ(rounds.size(), expected.size() + 1) << "the last wait is stopped: " << rounds;
}

}  // namespace
