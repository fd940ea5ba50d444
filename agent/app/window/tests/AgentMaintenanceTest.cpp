// The maintenance thread's cache cleaning and its rounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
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
// cleaned all the same; once an update is found the reminder comes hourly.
TEST(AgentMaintenance, CleansWithoutAnUpdateAndRemindsOnceOneIsFound) {
  Folder cache;
  std::atomic<int> checks{0}, reminders{0};
  std::atomic<bool> updateOut{false};
  {
    AgentMaintenance maintenance(cache.path, {[&] {
                                                ++checks;
                                                return updateOut.load();
                                              },
                                              [&] { ++reminders; }},
                                 30ms, 10ms);
    fs::path stale = cache.Touch("stale.jpg");
    SetAccessAge(stale, 13h);
    for (int i = 0; i < 200 && fs::exists(stale); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(stale)) << "cleaned though no update was found";
    EXPECT_EQ(reminders, 0);
    updateOut = true;
    for (int i = 0; i < 300 && reminders < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(reminders, 3);
  }
  int after = checks;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(checks, after) << "joined: nothing runs after the window stopped it";
}

}  // namespace
