// Unfurl: installs the package that lies beside it, then starts the installed
// agent and puts its logon entry into the autostart folder. Reads no command
// line. Shows no window; what went wrong goes to standard error, and the exit
// status is 0 only when the agent was started.
#include <cstdio>

#include "installer/unfurl/Unfurl.h"

int main() {
  auto options = installer::UnfurlOptions::Defaults();
  auto result = installer::RunUnfurl(options);
  switch (result.status) {
    case installer::UnfurlStatus::kStarted:
      return 0;
    case installer::UnfurlStatus::kRefused:
      std::fprintf(stderr, "Unfurl: %s: %s; nothing installed\n",
                   (options.programDir / options.packageFileName).c_str(), result.reason.c_str());
      break;
    case installer::UnfurlStatus::kInstallFailed:
      std::fprintf(stderr, "Unfurl: %s\n", result.reason.c_str());
      break;
    case installer::UnfurlStatus::kAgentNotFound:
      std::fprintf(stderr, "Unfurl: installed, but %s did not appear\n", options.agentProgramFile.c_str());
      break;
    case installer::UnfurlStatus::kStartFailed:
      std::fprintf(stderr, "Unfurl: installed, but %s could not be started\n", options.agentProgramFile.c_str());
      break;
  }
  return 1;
}
