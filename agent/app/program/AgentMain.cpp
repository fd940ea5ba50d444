// The program Corvane. Its command line is read before the toolkit starts:
// the usage needs no display.
#include <cstdio>

#include "agent/app/program/AgentCommandLine.h"
#include "agent/app/program/CCVAgentWxApp.h"
#include "agent/server/core/ServerUtils.h"

wxIMPLEMENT_APP_NO_MAIN(CCVAgentWxApp);

int main(int argc, char** argv) {
  const AgentCommandLine line = ParseAgentCommandLine(argc, argv);
  switch (line.outcome) {
    case AgentCommandLine::Outcome::Help:
      std::fputs(kAgentUsage, stdout);
      return 0;
    case AgentCommandLine::Outcome::Wrong:
      std::fprintf(stderr, "Corvane: %s is not understood.\n%s", line.wrong.c_str(), kAgentUsage);
      return 2;
    case AgentCommandLine::Outcome::Run:
      break;
  }
  if (RefuseToRunAsRoot(line.allowRoot, "Corvane")) return 1;
  RaiseDescriptorLimit();
  CCVAgentWxApp::SetCommandLine(line);
  return wxEntry(argc, argv);
}
