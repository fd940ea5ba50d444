/*
 * Stops a running agent and then, if asked, removes a product with the package tool. RunCVHelper
 * drives it: it finds the agent through its control listener, asks it to exit, polls until the
 * listener is gone, and ends the process if it stays. Removal follows whether or not the agent
 * could be ended.
 */
#include "installer/cvhelper/CVHelper.h"

#include <unistd.h>

#include <thread>

#include "platform/control/ControlChannel.h"
#include "platform/control/ControlPeer.h"

namespace installer {

namespace {

std::optional<pid_t> FindAgentWindow() {
  auto peer = platform::FindControlListener(kAgentProgramName, kAgentWindowName);
  if (!peer) return std::nullopt;
  return peer->pid;
}

// A sleep function in the options replaces the real wait.
void Sleep(const CVHelperOptions& options, std::chrono::milliseconds wait) {
  if (options.sleep)
    options.sleep(wait);
  else
    std::this_thread::sleep_for(wait);
}

}  // namespace

CVHelperOptions CVHelperOptions::Defaults() {
  CVHelperOptions options;
  options.agentProgramFile = AgentProgramFile();
  options.user = getuid();
  options.packageTool = PackageTool::FromEnvironment();
  return options;
}

// The listener's pid is used only if it is positive and belongs to the agent's program and user;
// otherwise all matching processes are candidates. Returns 1 if at least one was ended, not how
// many.
int TerminateAgentProcess(const CVHelperOptions& options, std::optional<pid_t> listener) {
  std::vector<pid_t> candidates;
  if (listener && *listener > 0 && IsProcessOf(*listener, options.agentProgramFile, options.user))
    candidates.push_back(*listener);
  else
    candidates = FindProcessesOf(options.agentProgramFile, options.user);
  int ended = 0;
  for (pid_t pid : candidates)
    if (EndProcess(pid, options.agentProgramFile, options.user, options.termGrace)) ended = 1;
  return ended;
}

// An unknown name is refused before any program runs; otherwise exit code 0 alone counts as
// removed.
RemovalResult RemoveProduct(std::string_view product, const PackageTool& tool) {
  if (!IsKnownProduct(product)) return RemovalResult::kRefused;
  return RunProgram(tool.Command({"-r", std::string(product)})) == 0 ? RemovalResult::kRemoved
                                                                      : RemovalResult::kFailed;
}

CVHelperResult RunCVHelper(const std::vector<std::string>& args, const CVHelperOptions& options) {
  CVHelperResult result;
  // Look for the agent's window; when found, ask it to exit and give it the
  // rounds to do so, then end its process.
  std::optional<pid_t> listener = FindAgentWindow();
  if (listener) {
    result.agentFound = true;
    // The answer does not matter: a hung agent may never give one.
    platform::SendControlMessage(kAgentProgramName, kAgentWindowName, {std::string(kAgentExitCommand), ""},
                                 options.pollInterval);
    // With 3 rounds there are up to three lookups, each followed by a wait, and the process is
    // ended after the third. Zero rounds never end it.
    for (int round = 1; round <= options.pollRounds; ++round) {
      auto still = FindAgentWindow();
      if (!still) break;
      // Keeps the newest pid, in case another process has taken over the listener.
      listener = still;
      Sleep(options, options.pollInterval);
      if (round == options.pollRounds) result.agentTerminated = TerminateAgentProcess(options, listener) == 1;
    }
  }
  // Without an argument there is no product to remove.
  if (args.empty() || args[0] == kUninstallSwitch) return result;
  result.removal = RemoveProduct(args[0], options.packageTool);
  return result;
}

}  // namespace installer
