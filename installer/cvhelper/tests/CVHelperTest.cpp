/*
 * Drives the whole end-and-remove pass against real child processes, then checks both the returned
 * result and how each child ended. The fixture copies one test program to two paths, so that the
 * agent and a lookalike differ in their program file and not in their code. A Standin starts such
 * a copy and collects its wait status, which tells a polite exit from a death by signal. Tests
 * that need the control window must wait for it after the start, because the child sets it up in
 * its own time. Removal runs against a small script that logs its arguments, so no real package is
 * touched there.
 */
#include "installer/cvhelper/CVHelper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/control/ControlPeer.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using installer::CVHelperOptions;
using installer::RemovalResult;

// A child started from a copy of the stand-in; its wait status tells how it ended.
class Standin {
 public:
  // The pointers in argv point into args, so args has to be complete before the first one is
  // taken; growing it later could move the strings.
  Standin(const fs::path& program, std::vector<std::string> flags) {
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }
  ~Standin() {
    // Once the child has been reaped its pid may belong to another process, so neither the kill
    // nor the wait may run then.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The wait status once it ended, or nullopt while it runs.
  std::optional<int> Status(std::chrono::milliseconds wait = 3s) {
    auto until = std::chrono::steady_clock::now() + wait;
    // The check comes before the time test, so a wait of 0 ms still looks once. A status is handed
    // out a single time: after the reaping, a further call finds no child and ends in nullopt.
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
};

class CVHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any Standin starts, since a child receives its copy of the environment when it is
    // spawned.
    setenv("CORVANE_RUNTIME_DIR", (tmp_ / "run").c_str(), 1);
    fs::create_directories(tmp_ / "run");
    agentFile_ = Place("agent/Corvane");
    // A loose match (any path that contains the agent's file name) would take this one.
    lookalike_ = Place("other/NotCorvane");
    options_.agentProgramFile = agentFile_;
    options_.user = getuid();
    // Three rounds of 100 ms and a grace of 300 ms replace the defaults of 30 rounds of 1 s and 5
    // s, so the cases that ignore "exit" stay short.
    options_.pollRounds = 3;
    options_.pollInterval = 100ms;
    options_.termGrace = 300ms;
  }
  void TearDown() override { unsetenv("CORVANE_RUNTIME_DIR"); }

  fs::path Place(const std::string& name) {
    fs::path to = tmp_ / name;
    fs::create_directories(to.parent_path());
    fs::copy_file(CORVANE_STANDIN_AGENT, to);
    return to;
  }
  // Polls up to 300 times with 10 ms between, about 3 s. A failed ASSERT leaves this function but
  // not the test that called it.
  static void WaitForWindow() {
    for (int i = 0; i < 300 && !platform::FindControlListener("Corvane", "Corvane@Agent"); ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(platform::FindControlListener("Corvane", "Corvane@Agent"));
  }

  testsupport::TempDir tmp_;
  fs::path agentFile_, lookalike_;
  CVHelperOptions options_;
};

struct EndCase {
  const char* name;
  std::vector<std::string> flags;
  bool terminated;
  int signal;  // 0: ended by itself with status 0
};

TEST_F(CVHelperTest, EndsTheAgentPolitelyOrBySignalAndLeavesALookalikeAlone) {
  const EndCase cases[] = {
      {"ends on exit", {}, false, 0},
      {"ignores exit", {"--ignore-exit"}, true, SIGTERM},
      {"ignores exit and SIGTERM", {"--ignore-exit", "--ignore-term"}, true, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Standin lookalike(lookalike_, {"--no-listen"});
    Standin agent(agentFile_, c.flags);
    WaitForWindow();
    auto peer = platform::FindControlListener("Corvane", "Corvane@Agent");
    ASSERT_TRUE(peer);
    // Shows that the listener's pid is the agent itself, which is the pid the pass can end
    // directly.
    EXPECT_EQ(peer->pid, agent.pid());

    // "/Uninstall" keeps the package in place, so these cases are about ending the process alone.
    auto result = installer::RunCVHelper({"/Uninstall"}, options_);
    EXPECT_TRUE(result.agentFound);
    EXPECT_EQ(result.agentTerminated, c.terminated);
    EXPECT_EQ(result.removal, RemovalResult::kSkipped);
    auto status = agent.Status();
    ASSERT_TRUE(status);
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal);
    }
    // Asked while the lookalike's Standin is still in scope, because its destructor kills the
    // child.
    EXPECT_FALSE(lookalike.Status(0ms)) << "the lookalike was ended";
  }
}

// The window answers, so the agent counts as found, but the listener runs other/NotCorvane and
// fails the program file check. It ignores "exit", so an end could come only from a signal.
TEST_F(CVHelperTest, AnotherProgramHoldingTheAgentsWindowIsNeverEnded) {
  Standin impostor(lookalike_, {"--ignore-exit"});
  WaitForWindow();
  auto result = installer::RunCVHelper({"/Uninstall"}, options_);
  EXPECT_TRUE(result.agentFound);
  EXPECT_FALSE(result.agentTerminated);
  EXPECT_FALSE(impostor.Status(200ms));
}

// Without a listener pid the search goes over the user's processes, and the running lookalike must
// not match there either.
TEST_F(CVHelperTest, NoAgentRunning) {
  Standin lookalike(lookalike_, {"--no-listen"});
  auto result = installer::RunCVHelper({"/Uninstall"}, options_);
  EXPECT_FALSE(result.agentFound);
  EXPECT_EQ(installer::TerminateAgentProcess(options_, std::nullopt), 0);
  EXPECT_FALSE(lookalike.Status(0ms));
}

TEST_F(CVHelperTest, RemovesOnlyTheProjectsOwnPackage) {
  // A package tool that records what it was asked.
  const fs::path log = tmp_ / "dpkg.log";
  const fs::path tool = tmp_ / "fake-dpkg";
  // The script appends, so a second or unwanted call would show up as an extra line in the log.
  testsupport::WriteFile(tool, "#!/bin/sh\necho \"$@\" >> " + log.string() + "\n");
  fs::permissions(tool, fs::perms::owner_all);
  options_.packageTool.dpkg = tool.string();
  options_.packageTool.root = tmp_ / "root";
  // Without elevation the command starts with the script itself instead of pkexec.
  options_.packageTool.elevate = false;

  struct Case {
    std::vector<std::string> args;
    RemovalResult removal;
  } cases[] = {
      {{}, RemovalResult::kSkipped},
      {{"/Uninstall"}, RemovalResult::kSkipped},
      {{"/uninstall"}, RemovalResult::kRefused},
      {{"other-package"}, RemovalResult::kRefused},
      {{"corvane --purge"}, RemovalResult::kRefused},
      {{"-rcorvane"}, RemovalResult::kRefused},
      {{std::string(installer::PackageName())}, RemovalResult::kRemoved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(installer::RunCVHelper(c.args, options_).removal, c.removal);
  }
  // One line after seven cases proves that the skipped and refused ones never reached the tool.
  EXPECT_EQ(testsupport::ReadFile(log),
            "--root=" + (tmp_ / "root").string() + " --force-depends -r " + std::string(installer::PackageName()) + "\n");

  // This tool exits with 1, which has to come back as a failed removal.
  options_.packageTool.dpkg = "/bin/false";
  EXPECT_EQ(installer::RunCVHelper({"corvane"}, options_).removal, RemovalResult::kFailed);
}

// Runs the built program, so the step from a refused product to exit status 1 and the message is
// covered too.
TEST_F(CVHelperTest, ProgramReportsARefusedProduct) {
  auto run = testsupport::Run({CORVANE_CVHELPER, "/uninstall"}, "", 30s,
                              {{"CORVANE_RUNTIME_DIR", (tmp_ / "run").string()}});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("not a product"), std::string::npos) << run.err;
}

}  // namespace
