/*
 * Runs queued actions one after another on a single engine thread and reports their progress and
 * results. RegisterAction() puts an action in queue_ and wakes the thread; RunBatch() moves it to
 * batch_, marks it active and passes it to RunOne(). One mutex guards the queue, the batch, the
 * counters and the active pointer. Actions and callbacks run without that mutex, so other threads
 * can cancel meanwhile. Removed actions mostly travel through a local "doomed" list, to be
 * destroyed after the mutex is released.
 */
#include "shell/storage/engine/CrvComnManager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>

#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

// ---- Progress sink gate

void CCrvComnManager::SinkGate::SetTarget(CCrvComnProgressDlg* target) {
  // Forwarded calls hold this same mutex, so once SetTarget() returns no call is still inside the
  // old target and its owner may destroy it. A target must not call back into the gate from such a
  // call, as the mutex is not recursive.
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = target;
}

bool CCrvComnManager::SinkGate::HasTarget() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_ != nullptr;
}

// Expands to several statements, with a lock that lasts to the end of the scope, so it has to be
// the whole body of a function.
#define FORWARD(call)                       \
  std::lock_guard<std::mutex> lock(mutex_); \
  if (target_) target_->call

void CCrvComnManager::SinkGate::SetCaptionText(const std::string& text) { FORWARD(SetCaptionText(text)); }
void CCrvComnManager::SinkGate::SetSpeedText(const std::string& text) { FORWARD(SetSpeedText(text)); }
void CCrvComnManager::SinkGate::SetCountText(const std::string& text) { FORWARD(SetCountText(text)); }
void CCrvComnManager::SinkGate::SetOverallRange(int upper) { FORWARD(SetOverallRange(upper)); }
void CCrvComnManager::SinkGate::SetFileRange(int64_t upper) { FORWARD(SetFileRange(upper)); }
void CCrvComnManager::SinkGate::SetFilePos(int64_t position) { FORWARD(SetFilePos(position)); }
void CCrvComnManager::SinkGate::SetOverallPos(int position) { FORWARD(SetOverallPos(position)); }
void CCrvComnManager::SinkGate::ShowProgress() { FORWARD(ShowProgress()); }
void CCrvComnManager::SinkGate::HideProgress() { FORWARD(HideProgress()); }

#undef FORWARD

bool CCrvComnManager::SinkGate::IsProgressShown() {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_ && target_->IsProgressShown();
}

bool CCrvComnManager::SinkGate::IsProgressWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_ && target_->IsProgressWindow();
}

// ---- Engine

CCrvComnManager::CCrvComnManager() = default;

CCrvComnManager::~CCrvComnManager() {
  Stop();
  // Declared before the lock and therefore destroyed after it, so the queued actions' destructors
  // run with the mutex free.
  ActionList doomed;
  std::lock_guard<std::mutex> lock(mutex_);
  DropQueueLocked(doomed, queue_.size());
  batch_.clear();
}

void CCrvComnManager::SetProgressSink(CCrvComnProgressDlg* sink) { sink_.SetTarget(sink); }

bool CCrvComnManager::Start() {
  // A thread that has ended but was not joined still counts as joinable, so a restart needs a
  // Stop() first.
  if (thread_.joinable()) return false;
  terminate_ = 0;
  // Both flags are reset before the thread exists; done later, this could wipe out the new
  // thread's own signal.
  ended_.Reset();
  thread_ = std::thread(&CCrvComnManager::ThreadProc, this);
  return true;
}

void CCrvComnManager::Stop() {
  // Detaching the sink first keeps the engine from entering the dialog while the caller waits
  // here.
  sink_.SetTarget(nullptr);
  if (!thread_.joinable()) {
    // Even without a thread the flag matters: RegisterAction() refuses actions from now on.
    terminate_ = 1;
    return;
  }
  // A thread cannot join itself, so the call gives up before it changes the terminate flag.
  if (thread_.get_id() == std::this_thread::get_id()) {
    LogText(SL_ERROR, "CCrvComnManager::Stop(): called on the engine thread!");
    return;
  }
  {
    // Abort and flag share one hold, and RunBatch() tests the flag and sets the active action
    // under the same mutex. So either the action is visible here and gets aborted, or RunBatch()
    // sees the flag and starts none.
    std::lock_guard<std::mutex> lock(mutex_);
    if (activeAction_) activeAction_->Abort();
    terminate_ = 1;
  }
  wake_.Set();
  // The time limit only decides whether a warning is logged; the join below waits as long as the
  // action takes.
  if (!ended_.WaitFor(kStopWait))
    LogText(SL_WARNING, "CCrvComnManager::Stop(): the engine thread is still in an action; waiting for it");
  thread_.join();
}

bool CCrvComnManager::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Refused while the engine is busy, so the settings of a batch do not change under it. The other
  // setters keep the same rule.
  if (!Idle()) return false;
  silent_ = silent;
  return true;
}

bool CCrvComnManager::SetKeepProgressDialog(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Idle()) return false;
  keepProgress_ = keep;
  return true;
}

bool CCrvComnManager::PresetActionTotal(bool fixed, int total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Idle()) return false;
  doneCount_ = 0;
  fixedTotal_ = fixed;
  // With a fixed total of 12 the display runs 1/12, 2/12 and so on, however many actions are
  // registered; otherwise the total grows with each registered progress action.
  totalCount_ = fixed ? total : 0;
  return true;
}

bool CCrvComnManager::SetComnActionCallback(IComnManagerComnActionCallback* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Idle()) return false;
  actionCallback_ = callback;
  return true;
}

bool CCrvComnManager::SetAsyncOperationCallback(IComnManagerAsyncOperationCallback* callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Idle()) return false;
  asyncCallback_ = callback;
  return true;
}

bool CCrvComnManager::RegisterAction(CCrvComnAction* action) {
  if (!action) return false;
  // Ownership passes at once, so the caller must not use or delete the action afterwards, even
  // when false comes back.
  std::unique_ptr<CCrvComnAction> owned(action);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!terminate_) {
      if (!fixedTotal_ && dynamic_cast<CCrvComnProgressAction*>(action)) ++totalCount_;
      queue_.push_back(std::move(owned));
    }
  }
  // The pointer is still set only if the queue did not take it, which makes it the sign of a
  // refusal.
  if (owned) {
    LogText(SL_WARNING, "CCrvComnManager::RegisterAction(): the engine has stopped; the action is dropped");
    return false;
  }
  wake_.Set();
  return true;
}

void CCrvComnManager::Cancel() {
  LogText(SL_INFO, "CCrvComnManager::Cancel() invoked...");
  std::lock_guard<std::mutex> lock(mutex_);
  if (activeAction_) activeAction_->Abort();
  // Only the number is noted; the engine thread does the dropping. With 3 actions queued now and 2
  // registered later, the first 3 go and the last 2 still run.
  dropCount_ = queue_.size();
}

void CCrvComnManager::ClearActions() {
  ActionList doomed;
  std::lock_guard<std::mutex> lock(mutex_);
  // The active action is not in the queue any more and keeps running.
  DropQueueLocked(doomed, queue_.size());
  if (!fixedTotal_) doneCount_ = totalCount_ = 0;
}

void CCrvComnManager::ResetProgressIfIdle() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Idle()) return;
  doneCount_ = totalCount_ = 0;
  fixedTotal_ = false;
}

bool CCrvComnManager::IsActionRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return activeAction_ != nullptr;
}

bool CCrvComnManager::IsBusy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !Idle();
}

IComnManagerComnActionCallback* CCrvComnManager::ActionCallback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return actionCallback_;
}

IComnManagerAsyncOperationCallback* CCrvComnManager::AsyncCallback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asyncCallback_;
}

void CCrvComnManager::DropQueueLocked(ActionList& doomed, size_t count) {
  count = std::min(count, queue_.size());
  for (size_t i = 0; i < count; ++i) {
    doomed.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  // Actions removed here also settle a pending cancel: with 3 to drop and 5 removed the count
  // falls to 0, so actions registered later are not hit by the old cancel.
  dropCount_ = dropCount_ > count ? dropCount_ - count : 0;
}

void CCrvComnManager::ThreadProc(CCrvComnManager* manager) {
  if (manager) manager->CrvComnManagerEngine();
}

void CCrvComnManager::CrvComnManagerEngine() {
  wake_.WaitFor(kIdleWake);
  while (!terminate_) {
    bool queued;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued = !queue_.empty();
    }
    if (queued) RunBatch();
    // Skips the idle wait if Stop() came during the batch.
    if (terminate_) break;
    wake_.WaitFor(kIdleWake);
  }
  LogText(SL_INFO, "CCrvComnManager::CrvComnManagerEngine(): Crv Communication Manager will terminate!");
  ended_.Set();
}

void CCrvComnManager::RunBatch() {
  // The pointer is copied under the mutex but called without it, so the callback may call the
  // manager's locking methods.
  if (IComnManagerAsyncOperationCallback* callback = AsyncCallback()) callback->OnAsyncOperationStart();
  bool silent, keep;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    silent = silent_;
    keep = keepProgress_;
  }
  if (!silent && sink_.HasTarget() && !sink_.IsProgressShown()) sink_.ShowProgress();

  int lastResult = -1;
  for (;;) {
    ActionList doomed;
    CCrvComnAction* action = nullptr;
    bool cancelled = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A cancel drops what was queued when it came, before it can start.
      if (dropCount_ > 0) {
        // The count is passed by value, so the callee can lower dropCount_ while it works.
        DropQueueLocked(doomed, dropCount_);
        cancelled = !doomed.empty();
      }
      if (terminate_ || queue_.empty()) {
        // Decided under the same hold as the emptiness: a registration from
        // now on waits for the next batch.
        EndBatchLocked(doomed);
      } else {
        batch_.push_back(std::move(queue_.front()));
        queue_.pop_front();
        action = batch_.back().get();
        activeAction_ = action;
      }
    }
    doomed.clear();
    // If the cancel also hit a running action, RunOne() has already reported the abort; this
    // reports only a cancel that found no action to abort.
    if (cancelled && lastResult != COMN_ACTION_ABORTED)
      if (IComnManagerComnActionCallback* callback = ActionCallback()) callback->OnComnActionAborted();
    if (!action) break;
    lastResult = RunOne(action, silent);
  }

  if (!silent && !keep && sink_.HasTarget()) sink_.HideProgress();
  if (IComnManagerAsyncOperationCallback* callback = AsyncCallback()) callback->OnAsyncOperationFinish(0, 0);
}

// Finished actions live until here, unless a failure cleared them earlier. The caller holds the
// mutex and empties the list after releasing it. A fixed total and its count carry over to the
// next batch.
void CCrvComnManager::EndBatchLocked(ActionList& doomed) {
  for (auto& action : batch_) doomed.push_back(std::move(action));
  batch_.clear();
  if (terminate_) DropQueueLocked(doomed, queue_.size());
  if (!fixedTotal_) {
    doneCount_ = 0;
    totalCount_ = static_cast<int>(std::count_if(queue_.begin(), queue_.end(), [](const auto& a) {
      return dynamic_cast<CCrvComnProgressAction*>(a.get()) != nullptr;
    }));
  }
}

int CCrvComnManager::RunOne(CCrvComnAction* action, bool silent) {
  LogText(SL_INFO, FormatText("CCrvComnManager::CrvComnManagerEngine(): Active action pointer = 0x%016" PRIXPTR,
                              reinterpret_cast<uintptr_t>(action)));
  bool shown = !silent && sink_.HasTarget();
  int done, total;
  auto* progress = dynamic_cast<CCrvComnProgressAction*>(action);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only progress actions count, here as in RegisterAction(), so the position and the total stay
    // comparable.
    if (progress) ++doneCount_;
    done = doneCount_;
    total = totalCount_;
  }
  if (shown) sink_.SetOverallRange(total);
  if (progress) {
    if (shown) {
      sink_.SetOverallRange(total);
      sink_.SetOverallPos(done);
      sink_.SetCaptionText(progress->GetCaption());
      sink_.SetCountText(FormatText("%d/%d", done, total));
    }
    // The action gets the gate and not the dialog, so the dialog can be detached in the middle of
    // a transfer.
    progress->SetProgressSink(shown ? &sink_ : nullptr);
  }
  action->SetFileSystemService(fileSystemService_.load());
  action->SetMonitorManager(monitorManager_.load());

  // Runs without the mutex, otherwise Cancel() and Stop() could not get through to abort it.
  int result = action->RunMainAction();
  if (result == COMN_ACTION_DONE) {
    switch (action->GetViewMode()) {
      case COMN_VIEW_NONE:
        break;
      case COMN_VIEW_OPEN:
        // The view step's result replaces the transfer's, so a file that arrived but could not be
        // opened counts as a failed action.
        result = action->RunViewAction();
        break;
      case COMN_VIEW_READONLY:
        result = action->RunViewReadonlyAction();
        break;
      case COMN_VIEW_MONITOR:
        result = action->RunViewMonitorAction();
        break;
      default:
        result = COMN_ACTION_FAILED;
        break;
    }
  }

  IComnManagerComnActionCallback* callback = ActionCallback();
  if (result == COMN_ACTION_FAILED) {
    // A request that succeeded (200) and a local step after it that
    // failed: a local failure (-1).
    const int status = action->GetLastStatus();
    lastFailureStatus_ = status == 200 ? -1 : status;
    ActionList doomed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      activeAction_ = nullptr;
      // One failure discards everything still queued. What the error callback registers afterwards
      // is picked up by the same batch.
      DropQueueLocked(doomed, queue_.size());
      for (auto& a : batch_) doomed.push_back(std::move(a));
      batch_.clear();
      if (!fixedTotal_) doneCount_ = totalCount_ = 0;
    }
    doomed.clear();
    if (callback) callback->OnComnActionError();
  } else {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared before the callbacks, so a cancel from inside one does not abort an action that
      // has already finished.
      activeAction_ = nullptr;
    }
    if (callback) {
      if (result == COMN_ACTION_DONE) callback->OnComnActionSuccess();
      if (result == COMN_ACTION_ABORTED) callback->OnComnActionAborted();
    }
  }
  return result;
}
