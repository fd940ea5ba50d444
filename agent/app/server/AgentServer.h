// The main window's server: one controller run at a time on a worker thread.
// Start, stop and restart go through one state machine under one lock, so a
// restart is never lost (the worker starts the next run as soon as the
// current one has ended) and two runs never overlap (a run starts only after
// the one before it has returned and been freed). None of the calls waits for
// a run to end; WaitFor does, and the destructor stops and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CCVMiniMain;

class AgentServer {
 public:
  enum class State {
    Stopped,   // no run and none wanted
    Running,   // a run is in progress (starting, retrying its sign-in or serving)
    Stopping,  // the run was asked to end and has not yet ended
  };

  // Makes the controller of one run (settings are read when it is made).
  using Factory = std::function<std::unique_ptr<CCVMiniMain>()>;

  // Called on the worker once the server has stopped for good (no run left
  // and none wanted), after the last controller was freed: `failed` when that
  // run ended by itself, with the controller's sign-in error text (empty for
  // any other failure). Must not wait for the caller of Start or Stop.
  using Stopped = std::function<void(bool failed, const std::string& errorText)>;

  explicit AgentServer(Factory factory, Stopped stopped = {});
  // Stops the run and joins the worker; every controller is freed by then.
  ~AgentServer();
  AgentServer(const AgentServer&) = delete;
  AgentServer& operator=(const AgentServer&) = delete;

  // Wants a run: starts one when none is running; while one is ending, the
  // next starts after it.
  void Start();
  // Wants no run: asks the current one (even one waiting between sign-in
  // attempts) to end, and cancels a restart still pending.
  void Stop();
  // Ends the current run and starts a new one; the same as Start without a run.
  void Restart();

  State state() const;
  // Waits until the state is `state`; false after the time-out.
  bool WaitFor(State state, std::chrono::milliseconds timeout);
  // The local listener's port of the current run; 0 while none listens.
  uint16_t LocalPort() const;
  // Runs started so far, and how the last one ended (ServerThread's result;
  // -1 before the first one ended).
  int RunCount() const;
  int LastResult() const;
  // True when the last run ended by itself (its start failed or it gave up).
  bool LastRunFailed() const;

 private:
  void Work();
  void StartWorkerLocked();

  Factory factory_;
  Stopped stopped_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Stopped;
  bool wanted_ = false;      // a run is wanted
  bool workerIdle_ = true;   // the worker has returned (or never started)
  CCVMiniMain* current_ = nullptr;
  std::thread worker_;
  int runs_ = 0;
  int lastResult_ = -1;
  bool lastFailed_ = false;
  std::string lastError_;
};
