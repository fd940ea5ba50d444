/*
 * Starts child programs with posix_spawnp and follows them until they are reaped. RunCommand and
 * BackgroundProgram::Start both build a SpawnSetup, which fixes the child's descriptors, signals
 * and process group. RunCommand then drains a pipe, waits for the exit under the same deadline and
 * kills the group when the run is cut short. Start just keeps the process id, which stays positive
 * until Running or Stop finds the child gone.
 */
#include "platform/search/Command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace platform {

namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Output to the pipe, nothing in, errors dropped; a process group of its
  // own (so a kill reaches the filters it starts), no blocked signals.
  bool Prepare(int outFd) {
    if (outFd < 0) {
      if (posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) != 0)
        return false;
    } else if (posix_spawn_file_actions_adddup2(&actions_, outFd, STDOUT_FILENO) != 0) {
      return false;
    }
    if (posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0)
      return false;
    if (posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0)
      return false;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    // Ignored signals stay ignored across exec, so they are reset here; clearing the mask alone
    // would not do that.
    posix_spawnattr_setsigdefault(&attributes_, &all);
    // Group 0 makes the child's own id its group id, which is what lets kill(-pid) reach the whole
    // group.
    posix_spawnattr_setpgroup(&attributes_, 0);
    return posix_spawnattr_setflags(
               &attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP) == 0;
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandLimits& limits) {
  CommandResult result;
  if (argv.empty() || argv[0].empty()) return result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  SpawnSetup setup;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  bool spawned = setup.Prepare(pipeFds[1]) &&
                 posix_spawnp(&pid, args[0], &setup.actions_, &setup.attributes_, args.data(), environ) == 0;
  // The parent must drop its write end, or read would never see end of output.
  close(pipeFds[1]);
  if (!spawned) {
    close(pipeFds[0]);
    return result;
  }
  result.started = true;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.timeoutMs);
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || (limits.cancel && *limits.cancel)) {
      result.timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    // With a cancel flag the wait is cut into slices of at most 100 ms, so a cancel is noticed
    // soon even when the program prints nothing.
    int ready = poll(&p, 1, static_cast<int>(limits.cancel && left > 100 ? 100 : left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check above ends the wait
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output
    // The output never exceeds maxOutput, so this cannot wrap. With a limit of 10 and 8 bytes
    // kept, a read of 5 adds 2 and marks the result truncated; a read of exactly 2 does not.
    size_t room = limits.maxOutput - result.output.size();
    if (static_cast<size_t>(n) > room) {
      result.output.append(buffer, room);
      result.truncated = true;
      break;
    }
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  // A program that closed its output may still be running: it gets the rest
  // of its time to end.
  bool ended = false;
  useconds_t pause = 100;
  while (!result.timedOut && !result.truncated && !ended) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ended = true;
    } else if (done < 0 && errno != EINTR) {
      // The child can no longer be waited for, so its status is unknown and exitCode stays -1.
      return result;
    } else if (Clock::now() >= deadline || (limits.cancel && *limits.cancel)) {
      result.timedOut = true;
    } else if (done == 0) {
      usleep(pause);
      // Doubles from 100 microseconds up to 6400, so short programs are reaped quickly and long
      // ones cost few wake-ups.
      pause = pause < 5000 ? pause * 2 : pause;
    }
  }
  if (!ended) {
    // The child has not been reaped yet, so its id cannot have passed to another process.
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A program ended by a signal has no exit status and keeps -1.
  if (!result.timedOut && !result.truncated && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

bool BackgroundProgram::Start(const std::vector<std::string>& argv) {
  // A program that ended by itself still blocks a new Start until Running or Stop has cleared its
  // id.
  if (pid_ > 0 || argv.empty() || argv[0].empty()) return false;
  SpawnSetup setup;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (!setup.Prepare(-1) ||
      posix_spawnp(&pid, args[0], &setup.actions_, &setup.attributes_, args.data(), environ) != 0)
    return false;
  pid_ = pid;
  return true;
}

bool BackgroundProgram::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  // ECHILD means there is no such child left to wait for, which counts as ended.
  if (done == pid_ || (done < 0 && errno == ECHILD)) {
    pid_ = 0;
    return false;
  }
  return true;
}

void BackgroundProgram::Stop(int graceMs) {
  if (!Running()) return;
  // The group is the program's own (it was started as its leader), so the
  // helpers it started end with it.
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    // Checked after waitpid, so a grace of 0 still looks once for an exit before the group is
    // killed.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    usleep(20000);
  }
  pid_ = 0;
}

}  // namespace platform
