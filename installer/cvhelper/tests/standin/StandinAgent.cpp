// Stand-in for the desktop agent in the installer tests:
//   corvane_standin_agent [--ignore-exit] [--ignore-term] [--no-listen]
// listens as the agent's window ("Corvane", "Corvane@Agent") and ends with
// status 0 on "exit", unless --ignore-exit; --ignore-term ignores SIGTERM;
// --no-listen only waits (an unrelated process). Prints "ready" once set up.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/control/ControlChannel.h"

int main(int argc, char** argv) {
  bool ignoreExit = false, listen = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ignore-exit") ignoreExit = true;
    if (a == "--ignore-term") signal(SIGTERM, SIG_IGN);
    if (a == "--no-listen") listen = false;
  }
  static std::atomic<bool> done{false};
  std::unique_ptr<platform::ControlServer> server;
  if (listen) {
    std::string error;
    server = platform::ControlServer::Listen(
        "Corvane", "Corvane@Agent",
        [ignoreExit](const platform::ControlMessage& m) {
          if (m.command == "exit" && !ignoreExit) done = true;
          return platform::ControlAnswer{true, ""};
        },
        &error);
    if (!server) {
      std::fprintf(stderr, "standin: %s\n", error.c_str());
      return 2;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (!done) usleep(10 * 1000);
  return 0;
}
