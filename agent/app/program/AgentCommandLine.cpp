/*
 * Reads the arguments once from left to right into an AgentCommandLine and holds the usage text
 * that main prints for help and for a wrong argument. Help, or the first argument that is not
 * understood, ends the reading at once, so what stands after it is not looked at. The outcome
 * stays Run when the loop gets through all arguments.
 */
#include "agent/app/program/AgentCommandLine.h"

#include <cstdlib>
#include <map>

const char* const kAgentUsage =
    "usage: Corvane [--profile FILE] [--port N] [--bind ADDRESS]\n"
    "               [--broker HOST:PORT] [--relay-account NAME] [--relay-password-file FILE]\n"
    "               [--upnp-url URL] [--allow-root]\n"
    "The desktop agent: its window and tray icon, and the personal server.\n"
    "  --profile FILE              the settings file (default: <config>/Corvane/Agent/profile.ini)\n"
    "  --port N, --bind ADDRESS    where the local server listens (default: port 8080, every address)\n"
    "  --broker, --relay-account, --relay-password-file\n"
    "                              the relay sign-in for this run (not saved)\n"
    "  --upnp-url URL              the gateway's description for the UPnP mapping\n"
    "                              (default: searched for on the local network)\n"
    "  --allow-root                run even as root (refused otherwise: the owner's pages would\n"
    "                              reach every file of the machine; also CORVANE_ALLOW_ROOT=1)\n"
    "  --help                      this text\n";

AgentCommandLine ParseAgentCommandLine(int argc, const char* const* argv) {
  AgentCommandLine line;
  // Pointers to members let one branch below store every option whose value is plain text.
  const std::map<std::string, std::string AgentCommandLine::*> texts = {
      {"--profile", &AgentCommandLine::profile},
      {"--bind", &AgentCommandLine::bind},
      {"--broker", &AgentCommandLine::broker},
      {"--relay-account", &AgentCommandLine::relayAccount},
      {"--relay-password-file", &AgentCommandLine::relayPasswordFile},
      {"--upnp-url", &AgentCommandLine::upnpUrl},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      line.outcome = AgentCommandLine::Outcome::Help;
      return line;
    }
    if (arg == "--allow-root") {
      line.allowRoot = true;
      continue;
    }
    auto text = texts.find(arg);
    // An option that stands last has no value: it fails this test and ends as Wrong under its own
    // name.
    if (text != texts.end() && i + 1 < argc) {
      line.*(text->second) = argv[++i];
      continue;
    }
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long port = std::strtol(argv[i + 1], &end, 10);
      // The end check refuses "8080x", where strtol stops at "x"; a number too large for long
      // comes back as LONG_MAX and fails the range. Wrong then names "--port", not its value.
      if (*argv[i + 1] != 0 && *end == 0 && port > 0 && port <= 65535) {
        line.port = port;
        ++i;
        continue;
      }
    }
    line.outcome = AgentCommandLine::Outcome::Wrong;
    line.wrong = arg;
    return line;
  }
  return line;
}
