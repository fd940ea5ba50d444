#include "agent/app/server/AgentServer.h"

#include <utility>

#include "agent/server/controller/CCVMiniMain.h"

AgentServer::AgentServer(Factory factory, Stopped stopped)
    : factory_(std::move(factory)), stopped_(std::move(stopped)) {}

AgentServer::~AgentServer() {
  Stop();
  // The worker takes the lock on its way out; join without it.
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

void AgentServer::StartWorkerLocked() {
  // The worker left its loop; it takes the lock no more, so joining here is safe.
  if (worker_.joinable()) worker_.join();
  workerIdle_ = false;
  state_ = State::Running;
  worker_ = std::thread([this] { Work(); });
}

void AgentServer::Start() {
  std::lock_guard lock(mutex_);
  wanted_ = true;
  if (workerIdle_) StartWorkerLocked();
  // Otherwise the worker is in a run (nothing to do) or ending one (it sees
  // `wanted_` and starts the next).
  if (state_ == State::Stopping && !current_) state_ = State::Running;
  changed_.notify_all();
}

void AgentServer::Stop() {
  std::lock_guard lock(mutex_);
  wanted_ = false;
  if (current_) {
    current_->RequestStop();
    state_ = State::Stopping;
  } else if (!workerIdle_) {
    state_ = State::Stopping;  // between two runs: the worker ends without a new one
  }
  changed_.notify_all();
}

void AgentServer::Restart() {
  std::lock_guard lock(mutex_);
  wanted_ = true;
  if (workerIdle_) {
    StartWorkerLocked();
  } else if (current_) {
    current_->RequestStop();
    state_ = State::Stopping;
  }
  changed_.notify_all();
}

void AgentServer::Work() {
  for (;;) {
    std::unique_ptr<CCVMiniMain> controller;
    bool failed = false;
    std::string error;
    {
      std::lock_guard lock(mutex_);
      if (!wanted_) {
        state_ = State::Stopped;
        workerIdle_ = true;
        failed = lastFailed_;
        error = lastError_;
        changed_.notify_all();
      } else {
        controller = factory_();
        current_ = controller.get();
        state_ = State::Running;
        ++runs_;
        changed_.notify_all();
      }
    }
    if (!controller) {
      // Reported outside the lock. A Start from now on joins this thread
      // before its worker begins, so this report comes before the next run's.
      if (stopped_) stopped_(failed, error);
      return;
    }
    int result = controller->ServerThread();
    {
      std::lock_guard lock(mutex_);
      current_ = nullptr;
      lastResult_ = result;
      // A run that ended without being asked to failed: it is not started
      // again on its own, or a port in use would be retried for ever.
      lastFailed_ = !controller->StopRequested();
      lastError_ = lastFailed_ ? controller->SignInErrorText() : std::string();
      if (lastFailed_) wanted_ = false;
      if (wanted_) state_ = State::Running;
    }
    // Freed outside the lock (it joins the relay watcher); the next run is
    // made only after this one is gone.
    controller.reset();
  }
}

AgentServer::State AgentServer::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool AgentServer::WaitFor(State state, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return state_ == state; });
}

uint16_t AgentServer::LocalPort() const {
  std::lock_guard lock(mutex_);
  return current_ ? current_->LocalPort() : 0;
}

int AgentServer::RunCount() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

int AgentServer::LastResult() const {
  std::lock_guard lock(mutex_);
  return lastResult_;
}

bool AgentServer::LastRunFailed() const {
  std::lock_guard lock(mutex_);
  return lastFailed_;
}
