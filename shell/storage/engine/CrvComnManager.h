// The action engine of one frame: a queue of queued actions and one worker
// thread that runs them in batches, feeds the frame's progress window and
// reports each action's outcome and the start and end of each batch through
// the view's callbacks (all called on the engine thread).
//
// A batch is everything queued from the moment the engine finds the queue
// non-empty until it finds it exhausted; an action registered at any moment
// either runs in the current batch or stays queued for the next, and an
// action refused after Stop is deleted at once and reported by the return
// value of RegisterAction. A failed action (10) ends the batch and deletes
// what was queued behind it; a cancel aborts the running action and drops the
// actions that were queued when it came, also when it comes between two
// actions.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync/Event.h"
#include "shell/storage/backend/CrvComnProgressDlg.h"
#include "shell/storage/engine/CrvComnAction.h"

class CCrvFileSystemService;
class CCrvFileMonitorManager;

// The view's reaction to each action; called on the engine thread, which
// waits for it to return.
class IComnManagerComnActionCallback {
 public:
  virtual ~IComnManagerComnActionCallback() = default;
  virtual void OnComnActionSuccess() = 0;
  virtual void OnComnActionAborted() = 0;
  virtual void OnComnActionError() = 0;
};

// The start and end of a batch (the engine passes 0 and 0 at the end).
class IComnManagerAsyncOperationCallback {
 public:
  virtual ~IComnManagerAsyncOperationCallback() = default;
  virtual void OnAsyncOperationStart() = 0;
  virtual void OnAsyncOperationFinish(int result, int effect) = 0;
};

class CCrvComnManager {
 public:
  static constexpr std::chrono::milliseconds kIdleWake{5000};
  static constexpr std::chrono::milliseconds kStopWait{5000};

  CCrvComnManager();
  // Stops the thread, then deletes every queued action.
  ~CCrvComnManager();
  CCrvComnManager(const CCrvComnManager&) = delete;
  CCrvComnManager& operator=(const CCrvComnManager&) = delete;

  // Set-up by the frame. Neither is owned.
  void SetFileSystemService(CCrvFileSystemService* service) { fileSystemService_ = service; }
  void SetMonitorManager(CCrvFileMonitorManager* manager) { monitorManager_ = manager; }
  // The frame's progress window; null when there is none or it is going
  // away. Once this returns with null, no operation of the old sink is
  // running or will be called, neither by the engine nor by a transfer. The
  // sink's operations must not wait for the user-interface thread.
  void SetProgressSink(CCrvComnProgressDlg* sink);
  // Starts the worker thread; false when it already runs.
  bool Start();
  // Clears the sink, aborts the running action, drops the queue and joins
  // the thread (after a warning when it takes longer than 5000 ms). Never
  // from the engine thread.
  void Stop();

  // Batch settings: each is taken only while no batch holds actions (false
  // and no change otherwise).
  bool SetSilent(bool silent);
  bool SetKeepProgressDialog(bool keep);
  bool PresetActionTotal(bool fixed, int total);
  bool SetComnActionCallback(IComnManagerComnActionCallback* callback);
  bool SetAsyncOperationCallback(IComnManagerAsyncOperationCallback* callback);

  // The engine owns the action from this call on. false when the engine has
  // been stopped: the action is deleted unrun.
  bool RegisterAction(CCrvComnAction* action);
  // The progress window's Cancel: aborts the running action and drops every
  // action queued so far.
  void Cancel();
  // Deletes the actions waiting in the queue (not the one running).
  void ClearActions();
  // When nothing is queued or running: progress counts to 0 and the preset
  // total released.
  void ResetProgressIfIdle();
  bool IsActionRunning() const;
  // Something is queued or running.
  bool IsBusy() const;
  // The status of the action whose failure was reported last: what its
  // last request answered, -1 for a local step that failed after it, 0 when
  // the action keeps no status. Set before OnComnActionError is called.
  int GetLastFailureStatus() const { return lastFailureStatus_.load(); }

  static void ThreadProc(CCrvComnManager* manager);
  void CrvComnManagerEngine();

 private:
  // Forwards to the frame's sink while one is set, one call at a time.
  class SinkGate : public CCrvComnProgressDlg {
   public:
    void SetTarget(CCrvComnProgressDlg* target);
    bool HasTarget() const;
    void SetCaptionText(const std::string& text) override;
    void SetSpeedText(const std::string& text) override;
    void SetCountText(const std::string& text) override;
    void SetOverallRange(int upper) override;
    void SetFileRange(int64_t upper) override;
    void SetFilePos(int64_t position) override;
    void SetOverallPos(int position) override;
    void ShowProgress() override;
    void HideProgress() override;
    bool IsProgressShown() override;
    bool IsProgressWindow() override;

   private:
    mutable std::mutex mutex_;
    CCrvComnProgressDlg* target_ = nullptr;
  };

  using ActionList = std::vector<std::unique_ptr<CCrvComnAction>>;
  std::atomic<int> lastFailureStatus_{0};

  bool Idle() const { return queue_.empty() && batch_.empty(); }
  void RunBatch();
  int RunOne(CCrvComnAction* action, bool silent);
  void EndBatchLocked(ActionList& doomed);
  void DropQueueLocked(ActionList& doomed, size_t count);
  IComnManagerComnActionCallback* ActionCallback() const;
  IComnManagerAsyncOperationCallback* AsyncCallback() const;

  std::atomic<CCrvFileSystemService*> fileSystemService_{nullptr};
  std::atomic<CCrvFileMonitorManager*> monitorManager_{nullptr};
  SinkGate sink_;
  std::thread thread_;
  platform::Event wake_{platform::Event::Reset::Auto};
  platform::Event ended_{platform::Event::Reset::Manual};

  // Everything below is guarded by the lock.
  mutable std::mutex mutex_;
  IComnManagerAsyncOperationCallback* asyncCallback_ = nullptr;
  IComnManagerComnActionCallback* actionCallback_ = nullptr;
  CCrvComnAction* activeAction_ = nullptr;
  std::atomic<int> terminate_{0};
  // Waiting actions at the front of the queue that a cancel dropped.
  size_t dropCount_ = 0;
  bool silent_ = false;
  bool keepProgress_ = false;
  bool fixedTotal_ = false;
  int doneCount_ = 0;
  int totalCount_ = 0;
  // Waiting actions, in run order.
  std::deque<std::unique_ptr<CCrvComnAction>> queue_;
  // Actions of the running batch that have run or are running; deleted when
  // the batch ends.
  ActionList batch_;
};
