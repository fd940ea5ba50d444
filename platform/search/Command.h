// Runs a program with an argument vector (never through a shell), with a
// time limit and a bound on the output that is kept, and gives what it
// printed on its standard output.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

struct CommandLimits {
  // The program (and everything it started) is killed when it runs longer.
  int timeoutMs = 10000;
  // At most this many bytes of standard output are kept; a program that
  // prints more is killed and the result is marked truncated.
  size_t maxOutput = 8u << 20;
  // When set and true, the program is killed as on its time limit.
  const std::atomic<bool>* cancel = nullptr;
};

struct CommandResult {
  bool started = false;
  bool timedOut = false;
  bool truncated = false;
  // The exit status when the program ended by itself, else -1.
  int exitCode = -1;
  std::string output;

  bool Succeeded() const { return started && !timedOut && !truncated && exitCode == 0; }
};

// argv[0] is looked up on PATH. Standard input and error are /dev/null; the
// program runs in a process group of its own with default signal handling.
CommandResult RunCommand(const std::vector<std::string>& argv, const CommandLimits& limits = {});

// A program that runs beside its starter until stopped (an indexer that
// watches folders): started as RunCommand starts its programs, with its
// output dropped, and stopped by its own process id.
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  ~BackgroundProgram() { Stop(); }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // False when it cannot be started (or one runs already).
  bool Start(const std::vector<std::string>& argv);
  // True while it runs; reaps it once it has ended by itself.
  bool Running();
  // Asks it to end (SIGTERM to its process group), waits up to `graceMs`,
  // then kills the group. Nothing when none runs.
  void Stop(int graceMs = 5000);
  int Pid() const { return pid_; }

 private:
  int pid_ = 0;
};

}  // namespace platform
