/*
 * Forwards an external TCP port of the gateway to the local listener and takes that forwarding
 * back. Each call opens the gateway afresh and keeps no state here. The text written to `out`
 * carries the chosen port, and the removal reads it back from there.
 */
#include "agent/server/controller/UpnpPortMapping.h"

#include <cstdlib>
#include <random>

#include "agent/server/core/AgentLog.h"

namespace {

constexpr const char* kProtocol = "TCP";
constexpr const char* kDescription = "Corvane@Agent";

}  // namespace

uint16_t RandomExternalPort() {
  static thread_local std::random_device source;
  std::uniform_int_distribution<int> range(1024, 4095);
  return static_cast<uint16_t>(range(source));
}

void AddPortMapping(const std::string& localAddress, std::string& out, const UpnpOptions& options) {
  auto gateway = platform::upnp::Gateway::Open(options.gateway);
  if (!gateway) {
    WriteLog(LOG_EVENT, "UPnP is not usable. Please review environment.");
    return;
  }
  for (int attempt = 0; attempt < options.attempts; ++attempt) {
    uint16_t port = options.pickPort ? options.pickPort() : RandomExternalPort();
    // Nonzero counts as a refusal and the next round picks again; after the last refusal `out` is
    // untouched and nothing is logged.
    if (gateway->AddPortMapping(port, kProtocol, options.internalPort, localAddress, kDescription) != 0) continue;
    std::string external = gateway->ExternalIpAddress();
    if (external.empty()) {
      // A mapping nobody can be told the address of is of no use: take it back.
      gateway->DeletePortMapping(port, kProtocol);
      return;
    }
    out = external + ":" + std::to_string(port);
    return;
  }
}

void RemovePortMapping(const std::string& address, const UpnpOptions& options) {
  auto gateway = platform::upnp::Gateway::Open(options.gateway);
  if (!gateway) return;
  size_t colon = address.find(':');
  // "host:2048" gives 2048, while no colon or no digits gives 0. The range check has to come
  // before the cast, which would turn 65537 into 1.
  int port = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return;
  gateway->DeletePortMapping(static_cast<uint16_t>(port), kProtocol);
}
