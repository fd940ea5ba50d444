// The file monitor with real child processes standing in for editors, and
// the monitor engine's passes, reports and deletion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "common/Utils.h"
#include "shell/storage/engine/CrvFileMonitorManager.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Starts argv[0] with the remaining strings as its arguments. A failed launch is recorded by
// EXPECT_TRUE but does not stop the calling test.
pid_t Editor(const std::vector<std::string>& argv) {
  pid_t pid = 0;
  EXPECT_TRUE(Utils::ShellExecuteCommand(&pid, argv[0], {argv.begin() + 1, argv.end()}));
  return pid;
}

// Thirty seconds outlast the polling in a test, so the process ends when the test sends SIGTERM,
// not by itself.
pid_t LongEditor() { return Editor({"/bin/sleep", "30"}); }

// Sets the modification time, as a save does, to a value of its own.
void Save(const std::string& path, long seconds) {
  // Explicit times make two saves differ however quickly they follow each other; access and
  // modification time get the same value.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// True once the process has ended (a zombie waiting to be reaped).
bool Ended(pid_t pid) {
  // Waits at most about 5 seconds (500 tries, 10 ms apart).
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    // The third field is the state. Splitting at blanks works because the names of the programs
    // started here contain none. An unreadable stat file means the process is already gone.
    // Reading it does not reap the child, so the monitor can still notice the end itself.
    if (!(stat >> pidText >> name >> state) || state == "Z") return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Gives each test its own folder with a fresh copy, one node and a clock that moves only when
// advanced. Monitors get the address of `node_`, so they must not outlive the fixture.
class Monitor : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::WriteFile(Copy(), "text"); }
  std::string Copy() const { return (dir_ / "copy.txt").string(); }
  // A monitor whose hand-over window has passed.
  std::unique_ptr<CCrvFileMonitor> Make(pid_t process) {
    auto m = std::make_unique<CCrvFileMonitor>(&node_, Copy(), "/remote/copy.txt", process, clock_);
    // The clock moves after construction, so an editor that ends later counts as closed and not as
    // an opener that handed the file over. The clock is shared, so this also ages monitors made
    // earlier.
    clock_.Advance(CCrvFileMonitor::kHandOverWindow + 1ms);
    return m;
  }

  testsupport::TempDir dir_{"corvane-monitor"};
  CNodeItem node_{1, "http://127.0.0.1:1", "N", "u", "p", "/", "node", 6, 0, 0};
  platform::FakeClock clock_;
};

TEST_F(Monitor, ReportsRunningThenClosedWithOrWithoutChanges) {
  for (bool saved : {true, false}) {
    pid_t pid = LongEditor();
    auto m = Make(pid);
    EXPECT_EQ(m->GetMonitorStatus(), MONITOR_STATUS_OPEN_UNCHANGED);
    EXPECT_EQ(m->PollStatus(), MONITOR_STATUS_OPEN_UNCHANGED);
    if (saved) {
      // `saved` is true here, so the time set is 1001.
      Save(Copy(), 1000 + saved);
      EXPECT_EQ(m->PollStatus(), MONITOR_STATUS_OPEN_MODIFIED);
    }
    kill(pid, SIGTERM);
    // The signal only asks the process to end; polling before it has done so could still report an
    // open file.
    ASSERT_TRUE(Ended(pid));
    int want = saved ? MONITOR_STATUS_CLOSED_MODIFIED : MONITOR_STATUS_CLOSED_UNCHANGED;
    EXPECT_EQ(m->PollStatus(), want);
    Save(Copy(), 5000);
    EXPECT_EQ(m->PollStatus(), want) << "a final status stays";
    EXPECT_FALSE(m->IsHandedOver());
    m->MarkFinished();
    EXPECT_EQ(m->GetMonitorStatus(), MONITOR_STATUS_FINISHED);
    EXPECT_EQ(m->GetNode()->title, "node");
    EXPECT_EQ(m->GetRemotePath(), "/remote/copy.txt");
  }
}

TEST_F(Monitor, WithoutProcessOrCopyTheStatusIsUndetermined) {
  // Process 0 stands for an editor without a known process.
  auto none = Make(0);
  EXPECT_EQ(none->GetMonitorStatus(), MONITOR_STATUS_UNKNOWN);
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(none->PollStatus(), MONITOR_STATUS_UNKNOWN);

  pid_t pid = LongEditor();
  auto deleted = Make(pid);
  // The editor still runs, so the missing copy alone makes the status unknown.
  std::filesystem::remove(Copy());
  EXPECT_EQ(deleted->PollStatus(), MONITOR_STATUS_UNKNOWN);
  EXPECT_EQ(deleted->PollStatus(), MONITOR_STATUS_UNKNOWN);
  kill(pid, SIGTERM);
}

// The opener hands the file to an editor that already runs and ends at once:
// the copy is watched on its own, every settled save is offered, and the
// monitor is never dropped while the file may still be open.
TEST_F(Monitor, AnOpenerThatEndsAtOnceDoesNotMakeTheShellForgetTheFile) {
  pid_t pid = Editor({"/bin/true"});
  // Built directly and not through Make(), so the clock stands still and the process ends inside
  // the hand-over window.
  CCrvFileMonitor m(&node_, Copy(), "/remote/copy.txt", pid, clock_);
  ASSERT_TRUE(Ended(pid));
  EXPECT_EQ(m.PollStatus(), MONITOR_STATUS_OPEN_UNCHANGED);
  EXPECT_TRUE(m.IsHandedOver());
  clock_.Advance(1h);
  EXPECT_EQ(m.PollStatus(), MONITOR_STATUS_OPEN_UNCHANGED);
  // Two rounds with different times show that a later save is noticed after the first has been
  // dealt with.
  for (long save : {2000L, 3000L}) {
    Save(Copy(), save);
    // The first poll sees a new time; the second finds the same time again and takes the save as
    // settled.
    EXPECT_EQ(m.PollStatus(), MONITOR_STATUS_OPEN_MODIFIED) << "the save may still be going on";
    EXPECT_EQ(m.PollStatus(), MONITOR_STATUS_CLOSED_MODIFIED);
    // On a handed-over monitor this starts the next round of watching, where an ordinary monitor
    // would become finished.
    m.MarkFinished();
    EXPECT_EQ(m.GetMonitorStatus(), MONITOR_STATUS_OPEN_UNCHANGED) << "watched on after the upload question";
    EXPECT_EQ(m.PollStatus(), MONITOR_STATUS_OPEN_UNCHANGED);
  }
}

// Keeps every report in order of arrival. The mutex lets the test read the list while the manager
// is still reporting.
class Recorder : public IMonitorManagerFileStatusCallback {
 public:
  void OnFileStatusUnknown(CCrvFileMonitor* m) override { Add(m, MONITOR_STATUS_UNKNOWN); }
  void OnFileOpenUnchanged(CCrvFileMonitor* m) override { Add(m, MONITOR_STATUS_OPEN_UNCHANGED); }
  void OnFileOpenModified(CCrvFileMonitor* m) override { Add(m, MONITOR_STATUS_OPEN_MODIFIED); }
  void OnFileClosedUnchanged(CCrvFileMonitor* m) override { Add(m, MONITOR_STATUS_CLOSED_UNCHANGED); }
  void OnFileClosedModified(CCrvFileMonitor* m) override { Add(m, MONITOR_STATUS_CLOSED_MODIFIED); }

  std::vector<std::pair<CCrvFileMonitor*, int>> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  // Relies on the closed statuses being numbered from MONITOR_STATUS_CLOSED_UNCHANGED upwards.
  std::vector<std::pair<CCrvFileMonitor*, int>> Final() {
    std::vector<std::pair<CCrvFileMonitor*, int>> out;
    for (auto& r : Reports())
      if (r.second >= MONITOR_STATUS_CLOSED_UNCHANGED) out.push_back(r);
    return out;
  }
  // Optional hook run inside each callback; set it before the manager starts, as it is read
  // without the lock.
  std::function<void()> during;

 private:
  void Add(CCrvFileMonitor* m, int status) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.emplace_back(m, status);
    }
    // Called after the lock is released, so a slow hook does not block Reports().
    if (during) during();
  }
  std::mutex mutex_;
  std::vector<std::pair<CCrvFileMonitor*, int>> reports_;
};

template <class F>
bool Eventually(F f) {
  // Tries for about 5 seconds (1000 times, 5 ms apart), so a slow machine delays a test instead of
  // failing it.
  for (int i = 0; i < 1000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_F(Monitor, EndedMonitorsAreReportedOnceInListOrderAndStayUntilMarked) {
  testsupport::WriteFile(dir_ / "second.txt", "x");
  pid_t first = LongEditor(), second = LongEditor();
  // The manager takes over the monitors added to it, hence the release() and the plain `new`.
  auto* a = Make(first).release();
  auto* b = new CCrvFileMonitor(&node_, (dir_ / "second.txt").string(), "/r/second.txt", second, clock_);
  // `b` was not made by Make(), so this takes it past the hand-over window as well.
  clock_.Advance(1h);
  // Only the copy watched by `a` changes, which gives the two monitors different final statuses.
  Save(Copy(), 1234);
  kill(first, SIGTERM);
  kill(second, SIGTERM);
  ASSERT_TRUE(Ended(first) && Ended(second));

  // Declared before the manager, so it is destroyed after it even when an ASSERT leaves the test
  // early.
  Recorder recorder;
  CCrvFileMonitorManager manager;
  manager.SetCallback(&recorder);
  manager.SetPollInterval(10ms);
  manager.AddMonitor(a);
  manager.AddMonitor(b);
  manager.Start();
  ASSERT_TRUE(Eventually([&] { return recorder.Final().size() == 2; }));
  // Leaves time for several more passes at the 10 ms interval, in which a repeated report would
  // show up.
  std::this_thread::sleep_for(100ms);
  auto final = recorder.Final();
  ASSERT_EQ(final.size(), 2u) << "each final status is reported once";
  EXPECT_EQ(final[0], std::make_pair(a, static_cast<int>(MONITOR_STATUS_CLOSED_MODIFIED)));
  EXPECT_EQ(final[1], std::make_pair(b, static_cast<int>(MONITOR_STATUS_CLOSED_UNCHANGED)));
  EXPECT_EQ(manager.GetMonitorCount(), 2u);
  // Once marked, a monitor may be dropped by the next pass, so neither pointer may be dereferenced
  // from here on.
  a->MarkFinished();
  b->MarkFinished();
  EXPECT_TRUE(Eventually([&] { return manager.GetMonitorCount() == 0; }));
  manager.Stop();
}

TEST_F(Monitor, WithoutCallbackFinalMonitorsAreDeletedAndStopDropsTheRest) {
  pid_t ends = LongEditor(), runs = LongEditor();
  CCrvFileMonitorManager manager;
  manager.SetPollInterval(10ms);
  manager.AddMonitor(Make(ends).release());
  manager.AddMonitor(Make(runs).release());
  manager.Start();
  kill(ends, SIGTERM);
  EXPECT_TRUE(Eventually([&] { return manager.GetMonitorCount() == 1; }));
  // The second editor still runs, yet stopping empties the list; the test has to end that process
  // itself.
  manager.Stop();
  EXPECT_EQ(manager.GetMonitorCount(), 0u);
  kill(runs, SIGTERM);
}

TEST_F(Monitor, StopWaitsForACallbackInProgress) {
  Recorder recorder;
  std::atomic<bool> inside{false}, leftCallback{false};
  recorder.during = [&] {
    // Only the first callback sleeps; later ones return at once.
    if (inside.exchange(true)) return;
    std::this_thread::sleep_for(200ms);
    // Set at the end of the sleep, so a Stop() that returned early would find it still false.
    leftCallback = true;
  };
  auto manager = std::make_unique<CCrvFileMonitorManager>();
  manager->SetCallback(&recorder);
  manager->SetPollInterval(10ms);
  // A monitor without a process reports the unknown status, which triggers a callback without
  // starting a child.
  manager->AddMonitor(Make(0).release());
  manager->Start();
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  manager->Stop();
  EXPECT_TRUE(leftCallback);
  manager.reset();
}

}  // namespace
