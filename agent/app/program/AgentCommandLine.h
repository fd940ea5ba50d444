// The program's command line, read before the toolkit starts, so that
// `Corvane --help` (and a wrong option) is answered without a display:
//   Corvane [--profile FILE] [--port N] [--bind ADDRESS]
//           [--broker HOST:PORT] [--relay-account NAME] [--relay-password-file FILE]
//           [--upnp-url URL] [--allow-root]
#pragma once

#include <string>

struct AgentCommandLine {
  enum class Outcome { Run, Help, Wrong };
  Outcome outcome = Outcome::Run;
  std::string wrong;  // the argument that was not understood
  std::string profile, bind, broker, relayAccount, relayPasswordFile;
  // The gateway's description address for the UPnP mapping; empty: the
  // gateway is searched for on the local network.
  std::string upnpUrl;
  long port = 8080;
  // Run even as root (refused otherwise).
  bool allowRoot = false;
};

AgentCommandLine ParseAgentCommandLine(int argc, const char* const* argv);

// What --help prints.
extern const char* const kAgentUsage;
