// CVHelper's work without the program around it: make a running agent end,
// first politely through its control channel, then by ending exactly the
// agent's own process, and then remove the installed product unless told
// "/Uninstall".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/package/InstalledProduct.h"

namespace installer {

// The agent's window on the control channel and the command it ends on.
inline constexpr std::string_view kAgentProgramName = "Corvane";
inline constexpr std::string_view kAgentWindowName = "Corvane@Agent";
inline constexpr std::string_view kAgentExitCommand = "exit";
inline constexpr std::string_view kUninstallSwitch = "/Uninstall";

struct CVHelperOptions {
  std::filesystem::path agentProgramFile;  // the only program file whose processes may be ended
  uid_t user = 0;                          // the desktop user whose agent is meant
  int pollRounds = 30;
  std::chrono::milliseconds pollInterval{1000};
  std::chrono::milliseconds termGrace{5000};  // from SIGTERM to SIGKILL
  PackageTool packageTool;
  std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps

  static CVHelperOptions Defaults();  // the installed agent, this user, 30 rounds of 1 s
};

enum class RemovalResult { kSkipped, kRefused, kRemoved, kFailed };

struct CVHelperResult {
  bool agentFound = false;       // the agent's window answered the look-up
  bool agentTerminated = false;  // its process had to be ended
  RemovalResult removal = RemovalResult::kSkipped;
};

// 1 when a process of the agent was ended, else 0. `listener` is the pid the
// agent's control socket names; it is ended when it runs the agent's program
// file as the user; otherwise every process of the user that runs exactly
// that program file is.
int TerminateAgentProcess(const CVHelperOptions& options, std::optional<pid_t> listener);

// Removes the product with the package tool; an unknown product is refused.
RemovalResult RemoveProduct(std::string_view product, const PackageTool& tool);

// The whole pass. `args` are the arguments after the program name.
CVHelperResult RunCVHelper(const std::vector<std::string>& args, const CVHelperOptions& options);

}  // namespace installer
