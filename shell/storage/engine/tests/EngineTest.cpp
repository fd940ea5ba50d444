// The action engine with scripted actions, a recording progress sink and
// recording callbacks: batches, failures, cancels, preset totals, stop, and
// registrations racing the end of batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/storage/engine/CrvComnActionTransfer.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/log/SessionLog.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Written by the engine thread and by callbacks while the test thread reads, so each access takes
// the mutex. Since all recorders share one journal, its order shows how runs, sink calls,
// callbacks and deletions interleave.
class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  // Returns a copy, so callers can search and iterate without holding the lock while the engine
  // goes on writing.
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  bool Has(const std::string& entry) const {
    auto e = Entries();
    return std::find(e.begin(), e.end(), entry) != e.end();
  }
  // Position of the first entry, or -1.
  long IndexOf(const std::string& entry) const {
    auto e = Entries();
    auto it = std::find(e.begin(), e.end(), entry);
    return it == e.end() ? -1 : it - e.begin();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

using Body = std::function<int(CCrvComnAction&)>;

// An action whose run is a script; its run and deletion go to the journal.
// Over CCrvComnProgressAction it is counted and shows its name as caption.
template <class Base>
class Scripted : public Base {
 public:
  // The first three arguments belong to the script; the rest go to the constructor of Base, which
  // differs between plain and progress actions.
  template <class... BaseArgs>
  Scripted(Journal& journal, std::string name, Body body, BaseArgs&&... args)
      : Base(std::forward<BaseArgs>(args)...),
        journal_(journal),
        name_(std::move(name)),
        body_(std::move(body)) {}
  // Shows when the engine lets go of an action. The journal must therefore outlive the engine and
  // whatever is still queued in it.
  ~Scripted() override { journal_.Add("delete " + name_); }
  int RunMainAction() override {
    // Written before the body, so the run is on record even while a script is still blocking.
    journal_.Add("run " + name_);
    return body_(*this);
  }

 private:
  Journal& journal_;
  std::string name_;
  Body body_;
};

// The name is used twice, for the journal and as the caption. Nodes are null and paths empty
// because the script replaces the transfer.
Scripted<CCrvComnProgressAction>* NewProgress(Journal& journal, const std::string& name, Body body) {
  return new Scripted<CCrvComnProgressAction>(journal, name, std::move(body), name, nullptr, nullptr, "", "");
}

// A plain action has no sink and no caption.
Scripted<CCrvComnAction>* NewPlain(Journal& journal, const std::string& name, Body body) {
  return new Scripted<CCrvComnAction>(journal, name, std::move(body), nullptr, "", "", nullptr);
}

Body Returns(int result) {
  return [result](CCrvComnAction&) { return result; };
}

// Runs until aborted, feeding the sink it was given like a transfer loop.
Body UntilAborted(std::atomic<bool>* started = nullptr) {
  // Works only for progress actions: the cast to a reference throws std::bad_cast for a plain one.
  // The flag is raised first, so a test that sees it knows that the action is running.
  return [started](CCrvComnAction& a) {
    if (started) *started = true;
    auto* sink = dynamic_cast<CCrvComnProgressAction&>(a).GetProgressSink();
    // There is no other way out, so a test that uses this script must cancel or stop. The flag is
    // looked at about once per millisecond.
    for (int64_t i = 0; !a.IsAborted(); ++i) {
      // The sink is null in a silent batch.
      if (sink && sink->IsProgressWindow()) sink->SetFilePos(i);
      std::this_thread::sleep_for(1ms);
    }
    return COMN_ACTION_ABORTED;
  };
}

// Turns each display call into a journal entry beginning with "sink " and counts it. The counter
// lets a test show that no call came at all, or none after a certain point.
class RecordingSink : public CCrvComnProgressDlg {
 public:
  explicit RecordingSink(Journal& journal) : journal_(journal) {}
  void SetCaptionText(const std::string& text) override { Add("caption " + text); }
  void SetSpeedText(const std::string& text) override { Add("speed " + text); }
  void SetCountText(const std::string& text) override { Add("count " + text); }
  void SetOverallRange(int upper) override { Add("range " + std::to_string(upper)); }
  // Recorded without the value, since file positions depend on timing and could not be compared.
  void SetFileRange(int64_t) override { Add("file range"); }
  void SetFilePos(int64_t) override { Add("file pos"); }
  void SetOverallPos(int position) override { Add("pos " + std::to_string(position)); }
  void ShowProgress() override {
    shown_ = true;
    Add("show");
  }
  void HideProgress() override {
    shown_ = false;
    Add("hide");
  }
  bool IsProgressShown() override { return shown_; }
  // Reports a window, so that UntilAborted does feed file positions.
  bool IsProgressWindow() override { return true; }
  int Calls() const { return calls_; }

 private:
  void Add(const std::string& what) {
    ++calls_;
    journal_.Add("sink " + what);
  }
  Journal& journal_;
  std::atomic<bool> shown_{false};
  std::atomic<int> calls_{0};
};

// One object serves both interfaces, so action results and batch boundaries land in the same
// journal in the order they were reported.
class Callbacks : public IComnManagerComnActionCallback, public IComnManagerAsyncOperationCallback {
 public:
  explicit Callbacks(Journal& journal) : journal_(journal) {}
  void OnComnActionSuccess() override {
    journal_.Add("success");
    // Runs inside the callback, after the entry is written. A test can use it to act exactly
    // between two actions.
    if (onSuccess) onSuccess();
  }
  void OnComnActionAborted() override { journal_.Add("aborted"); }
  void OnComnActionError() override { journal_.Add("error"); }
  void OnAsyncOperationStart() override { journal_.Add("start"); }
  void OnAsyncOperationFinish(int result, int effect) override {
    journal_.Add("finish " + std::to_string(result) + " " + std::to_string(effect));
    // Counted before the event is set, so a thread that wakes from WaitFinish() sees the new
    // number.
    ++finished_;
    finishedEvent_.Set();
  }
  // Waits for the next end of a batch.
  bool WaitFinish() { return finishedEvent_.WaitFor(10s); }
  int Finished() const { return finished_; }
  std::function<void()> onSuccess;

 private:
  Journal& journal_;
  std::atomic<int> finished_{0};
  // Auto reset makes each wait use up one batch end. Two ends without a wait between them would
  // leave a single signal.
  platform::Event finishedEvent_{platform::Event::Reset::Auto};
};

class Engine : public ::testing::Test {
 protected:
  // To be called before actions are registered, because the engine refuses these settings while a
  // batch holds actions. The sink is left out: a test that wants one sets it itself.
  void SetUpBatch(bool silent, bool keep) {
    ASSERT_TRUE(engine_.SetSilent(silent));
    ASSERT_TRUE(engine_.SetKeepProgressDialog(keep));
    ASSERT_TRUE(engine_.SetComnActionCallback(&callbacks_));
    ASSERT_TRUE(engine_.SetAsyncOperationCallback(&callbacks_));
  }
  CCrvComnAction* Progress(const std::string& name, Body body) {
    return NewProgress(journal_, name, std::move(body));
  }

  // The order of these members matters: the engine is declared last and destroyed first, while the
  // journal, sink and callbacks it uses still exist.
  Journal journal_;
  RecordingSink sink_{journal_};
  Callbacks callbacks_{journal_};
  CCrvComnManager engine_;
};

TEST_F(Engine, AFailureDeletesTheRestOfTheQueueAndEndsTheBatch) {
  for (bool keep : {false, true}) {
    // Everything is built anew for each value of keep, because the comparison below needs a
    // journal that starts empty.
    Journal journal;
    RecordingSink sink(journal);
    Callbacks callbacks(journal);
    CCrvComnManager engine;
    engine.SetProgressSink(&sink);
    engine.SetSilent(false);
    engine.SetKeepProgressDialog(keep);
    engine.SetComnActionCallback(&callbacks);
    engine.SetAsyncOperationCallback(&callbacks);
    // All three are queued before Start(), which fixes the total at 3, so the captions count 1/3
    // and 2/3.
    engine.RegisterAction(NewProgress(journal, "A", Returns(COMN_ACTION_DONE)));
    engine.RegisterAction(NewProgress(journal, "B", Returns(COMN_ACTION_FAILED)));
    engine.RegisterAction(NewProgress(journal, "C", Returns(COMN_ACTION_DONE)));
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(callbacks.WaitFinish());
    // Only the common beginning is compared in full. What follows B's run depends on keep, which
    // decides whether the dialog is hidden, and is checked entry by entry.
    std::vector<std::string> want = {"start",          "sink show",      "sink range 3",   "sink range 3",
                                     "sink pos 1",     "sink caption A", "sink count 1/3", "run A",
                                     "success",        "sink range 3",   "sink range 3",   "sink pos 2",
                                     "sink caption B", "sink count 2/3", "run B"};
    auto e = journal.Entries();
    // Protects the iterator range in the next line from running past the end.
    ASSERT_GE(e.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(e.begin(), e.begin() + want.size()), want) << "keep " << keep;
    EXPECT_FALSE(journal.Has("run C"));
    EXPECT_LT(journal.IndexOf("delete C"), journal.IndexOf("error"))
        << "the queue is cleared before the error";
    EXPECT_TRUE(journal.Has("delete A") && journal.Has("delete B"));
    EXPECT_EQ(journal.Has("sink hide"), !keep);
    // The end of the batch is reported last, after the error, the deletions and any hiding of the
    // sink.
    EXPECT_EQ(e.back(), "finish 0 0");
    engine.Stop();
  }
}

TEST_F(Engine, TheActiveActionLineGivesTheWholePointerInHex) {
  testsupport::TempDir dir{"corvane-engine-log"};
  OpenSessionLog(dir / "session.log");
  SetUpBatch(true, false);
  CCrvComnAction* action = Progress("A", Returns(COMN_ACTION_DONE));
  char want[64];
  // Built before the action is registered, since the engine deletes it after the run. The format
  // pads to 16 upper-case digits: an address 0x7f00 would read 0x0000000000007F00.
  std::snprintf(want, sizeof want, "Active action pointer = 0x%016" PRIXPTR "\n", reinterpret_cast<uintptr_t>(action));
  engine_.RegisterAction(action);
  ASSERT_TRUE(engine_.Start());
  ASSERT_TRUE(callbacks_.WaitFinish());
  engine_.Stop();
  // The engine is stopped and the log closed before the file is read, so the line has been written
  // out.
  CloseSessionLog();
  EXPECT_NE(testsupport::ReadFile(dir / "session.log").find(want), std::string::npos) << want;
}

TEST_F(Engine, ASilentBatchNeverTouchesTheSink) {
  // A sink is set on purpose: that it receives no call must come from the silent setting and not
  // from its absence.
  engine_.SetProgressSink(&sink_);
  SetUpBatch(true, false);
  engine_.RegisterAction(NewPlain(journal_, "refresh", Returns(COMN_ACTION_DONE)));
  engine_.RegisterAction(Progress("download", [](CCrvComnAction& a) {
    // The action itself reports whether it was handed a sink. Its failure would appear as an
    // "error" entry, which is checked below.
    return dynamic_cast<CCrvComnProgressAction&>(a).GetProgressSink() ? COMN_ACTION_FAILED : COMN_ACTION_DONE;
  }));
  engine_.Start();
  ASSERT_TRUE(callbacks_.WaitFinish());
  EXPECT_EQ(sink_.Calls(), 0);
  EXPECT_FALSE(journal_.Has("error")) << "a silent batch gives its actions no sink";
}

TEST_F(Engine, APresetTotalCountsAcrossBatches) {
  engine_.SetProgressSink(&sink_);
  SetUpBatch(false, true);
  // Fixes the total at 5 although the actions come one at a time. Without it each would be a batch
  // of its own and read 1/1.
  ASSERT_TRUE(engine_.PresetActionTotal(true, 5));
  engine_.Start();
  for (int i = 1; i <= 5; ++i) {
    engine_.RegisterAction(Progress("f" + std::to_string(i), Returns(COMN_ACTION_DONE)));
    // Waiting here makes the next registration start a new batch instead of joining this one.
    ASSERT_TRUE(callbacks_.WaitFinish());
  }
  std::vector<std::string> counts;
  // rfind from position 0 is a test for the prefix. That prefix has 11 characters, so "sink count
  // 2/5" leaves "2/5".
  for (const auto& e : journal_.Entries())
    if (e.rfind("sink count ", 0) == 0) counts.push_back(e.substr(11));
  EXPECT_EQ(counts, (std::vector<std::string>{"1/5", "2/5", "3/5", "4/5", "5/5"}));
  // Released, the next batch counts its own actions again.
  ASSERT_TRUE(engine_.PresetActionTotal(false, 0));
  engine_.RegisterAction(Progress("g", Returns(COMN_ACTION_DONE)));
  ASSERT_TRUE(callbacks_.WaitFinish());
  EXPECT_TRUE(journal_.Has("sink count 1/1"));
}

TEST_F(Engine, SettingsAreRefusedWhileABatchHoldsActions) {
  engine_.SetProgressSink(&sink_);
  SetUpBatch(false, false);
  std::atomic<bool> release{false}, started{false};
  // Holds the batch open until release is set, so the setters below are certain to meet a running
  // action.
  engine_.RegisterAction(Progress("slow", [&](CCrvComnAction&) {
    started = true;
    while (!release) std::this_thread::sleep_for(1ms);
    return COMN_ACTION_DONE;
  }));
  engine_.Start();
  while (!started) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(engine_.SetSilent(true));
  EXPECT_FALSE(engine_.SetKeepProgressDialog(true));
  EXPECT_FALSE(engine_.PresetActionTotal(true, 9));
  EXPECT_FALSE(engine_.SetComnActionCallback(nullptr));
  release = true;
  ASSERT_TRUE(callbacks_.WaitFinish());
  // Had the refused SetKeepProgressDialog(true) taken effect, the dialog would not have been
  // hidden; had the null callback, "success" would be missing.
  EXPECT_TRUE(journal_.Has("sink hide")) << "the batch kept its settings";
  EXPECT_TRUE(journal_.Has("success"));
  while (engine_.IsBusy()) std::this_thread::sleep_for(1ms);
  // The finish callback can come before the engine counts as idle, hence the loop on IsBusy()
  // before a setting is expected to be accepted again.
  EXPECT_TRUE(engine_.SetSilent(true));
}

TEST_F(Engine, ACancelAbortsTheRunningActionAndDropsWhatWasQueued) {
  SetUpBatch(true, false);
  std::atomic<bool> started{false};
  // This script ends only through an abort, so B is certain to be still queued when the cancel
  // comes.
  engine_.RegisterAction(Progress("A", UntilAborted(&started)));
  engine_.RegisterAction(Progress("B", Returns(COMN_ACTION_DONE)));
  engine_.Start();
  while (!started) std::this_thread::sleep_for(1ms);
  engine_.Cancel();
  // Registered after the cancel: not dropped by it.
  engine_.RegisterAction(Progress("C", Returns(COMN_ACTION_DONE)));
  ASSERT_TRUE(callbacks_.WaitFinish());
  EXPECT_FALSE(journal_.Has("run B"));
  EXPECT_TRUE(journal_.Has("delete B"));
  EXPECT_TRUE(journal_.Has("run C"));
  auto e = journal_.Entries();
  // The abort of A and the dropping of B are one cancel and are reported once, not once per
  // action.
  EXPECT_EQ(std::count(e.begin(), e.end(), "aborted"), 1);
}

TEST_F(Engine, ACancelBetweenTwoActionsStopsTheNextOne) {
  SetUpBatch(true, false);
  bool once = false;
  // Cancel() is called here from within a callback of the engine, so it must work while the engine
  // is in the middle of reporting.
  callbacks_.onSuccess = [&] {
    // The first action has ended and the next has not started.
    if (!once) engine_.Cancel();
    // Limits the cancel to the first success.
    once = true;
  };
  engine_.RegisterAction(Progress("A", Returns(COMN_ACTION_DONE)));
  engine_.RegisterAction(Progress("B", Returns(COMN_ACTION_DONE)));
  engine_.RegisterAction(Progress("C", Returns(COMN_ACTION_DONE)));
  engine_.Start();
  ASSERT_TRUE(callbacks_.WaitFinish());
  EXPECT_TRUE(journal_.Has("run A"));
  EXPECT_FALSE(journal_.Has("run B"));
  EXPECT_FALSE(journal_.Has("run C"));
  EXPECT_TRUE(journal_.Has("aborted")) << "the dropped actions are reported";
}

TEST_F(Engine, StopAbortsTheTransferJoinsAndCallsTheSinkNoMore) {
  engine_.SetProgressSink(&sink_);
  SetUpBatch(false, false);
  std::atomic<bool> started{false};
  engine_.RegisterAction(Progress("transfer", UntilAborted(&started)));
  engine_.RegisterAction(Progress("next", Returns(COMN_ACTION_DONE)));
  engine_.Start();
  while (!started) std::this_thread::sleep_for(1ms);
  // Gives the transfer time to send some positions, so that the comparison of call counts starts
  // from real traffic.
  std::this_thread::sleep_for(20ms);
  engine_.Stop();
  // Taken after Stop() has returned. Any later difference would be a call to a display that may no
  // longer exist.
  int calls = sink_.Calls();
  EXPECT_GT(calls, 0);
  EXPECT_EQ(callbacks_.Finished(), 1);
  EXPECT_TRUE(journal_.Has("aborted"));
  EXPECT_FALSE(journal_.Has("run next"));
  EXPECT_TRUE(journal_.Has("delete transfer") && journal_.Has("delete next"));
  EXPECT_FALSE(journal_.Has("sink hide")) << "the sink was cleared before the stop";
  // Refused once stopped, and reported as such.
  EXPECT_FALSE(engine_.RegisterAction(Progress("late", Returns(COMN_ACTION_DONE))));
  // A refused action is deleted as well: the engine owns it from the call on, and the caller must
  // not delete it again.
  EXPECT_TRUE(journal_.Has("delete late"));
  EXPECT_EQ(sink_.Calls(), calls);
}

// Registrations from several threads while batches keep ending: every action
// runs exactly once and is deleted exactly once.
TEST_F(Engine, NoActionIsLostWhileBatchesEnd) {
  constexpr int kThreads = 4;
  constexpr int kEach = 1000;
  std::atomic<int> ran{0}, deleted{0};
  // One counter per action. Atomics can be neither copied nor moved, so the vector gets its final
  // size here.
  std::vector<std::atomic<int>> runs(kThreads * kEach);
  class Counted : public CCrvComnProgressAction {
   public:
    Counted(std::atomic<int>& ran, std::atomic<int>& deleted, std::atomic<int>& mine)
        : CCrvComnProgressAction("c", nullptr, nullptr, "", ""), ran_(ran), deleted_(deleted), mine_(mine) {}
    ~Counted() override { ++deleted_; }
    int RunMainAction() override {
      ++mine_;
      ++ran_;
      return COMN_ACTION_DONE;
    }

   private:
    std::atomic<int>&ran_, &deleted_, &mine_;
  };
  engine_.SetProgressSink(&sink_);
  SetUpBatch(false, false);
  engine_.Start();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      // Seeded with the thread number: each thread draws the same pauses in every run, though the
      // interleaving still varies.
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < kEach; ++i) {
        // Each thread has its own block of 1000 counters: thread 2 with i = 5 uses number 2005,
        // and the highest is 3999.
        EXPECT_TRUE(engine_.RegisterAction(new Counted(ran, deleted, runs[t * kEach + i])));
        // Pauses empty the queue, so batches keep ending as registrations come.
        if (random() % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 100));
        // The result is ignored, because the setting is refused whenever a batch holds actions.
        // The point is the call itself racing with the end of batches.
        if (random() % 64 == 0) engine_.SetSilent(random() % 2 == 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Waits up to about ten seconds for all runs before stopping, because Stop() drops what is still
  // queued.
  for (int i = 0; i < 10000 && ran < kThreads * kEach; ++i) std::this_thread::sleep_for(1ms);
  engine_.Stop();
  EXPECT_EQ(ran.load(), kThreads * kEach);
  EXPECT_EQ(deleted.load(), kThreads * kEach);
  // The totals alone would not notice one action run twice and another not at all, so each counter
  // is checked.
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "action " << i;
  EXPECT_FALSE(journal_.Has("error"));
}

// A frame that handles each posted command at once, or never (a window
// that is going away).
class FakeFrame : public IComnFrameWindow {
 public:
  explicit FakeFrame(bool handles) : handles_(handles) {}
  // Returns true in both modes: the post succeeds even if nobody ever handles the command.
  // Handlers run on the calling thread with the mutex held, so a handler must not call back into
  // the frame.
  bool PostFrameCommand(int command, std::function<void()> handled) override {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
    pending_.push_back(std::move(handled));
    if (handles_) {
      for (auto& h : pending_) h();
      pending_.clear();
    }
    return true;
  }
  // Runs what was never handled (late, after its action may be gone).
  void HandleLate() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& h : pending_) h();
    pending_.clear();
  }
  std::vector<int> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  bool handles_;
  std::mutex mutex_;
  std::vector<int> commands_;
  std::vector<std::function<void()>> pending_;
};

TEST_F(Engine, ARefreshWaitsForTheFrameAndAStopEndsTheWait) {
  FakeFrame frame(true);
  SetUpBatch(true, false);
  engine_.RegisterAction(new CCrvComnActionRefresh(&frame));
  engine_.Start();
  ASSERT_TRUE(callbacks_.WaitFinish());
  // Exactly one refresh command, handled at once, so the action ends as a success.
  EXPECT_EQ(frame.Commands(), std::vector<int>{ID_VIEW_REFRESH_FRAME});
  EXPECT_TRUE(journal_.Has("success"));

  FakeFrame gone(false);
  auto* refresh = new CCrvComnActionRefresh(&gone);
  // The action looks for an abort between slices of its wait. This frame never answers, so only
  // that check can end it.
  refresh->SetAbortSlice(5ms);
  engine_.RegisterAction(refresh);
  while (gone.Commands().empty()) std::this_thread::sleep_for(1ms);
  // The loop above has seen the posted command, so the stop meets an action that has already
  // posted and gets no answer.
  engine_.Stop();
  EXPECT_TRUE(journal_.Has("aborted"));
  // Runs the handler after its action was deleted. It must rely only on what it keeps alive
  // itself, not on the action.
  gone.HandleLate();
}

TEST(ComnAction, OnlyTheDownloadKeepsAViewMode) {
  // No action is run here, so the null node is never used and the local path is never written.
  CCrvComnActionDownload download("\"f\"", nullptr, "/f", "/tmp/f");
  Journal journal;
  std::unique_ptr<CCrvComnAction> plain(NewPlain(journal, "p", Returns(0)));
  // The modes 0 to 3 are kept and other values become 0. The 4 comes right after the 3 and so
  // shows that an invalid mode resets the old one instead of leaving it in place.
  struct Case {
    int mode, want;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}};
  for (const auto& c : cases) {
    download.SetViewMode(c.mode);
    EXPECT_EQ(download.GetViewMode(), c.want) << c.mode;
    plain->SetViewMode(c.mode);
    EXPECT_EQ(plain->GetViewMode(), 0) << c.mode;
  }
}

}  // namespace
