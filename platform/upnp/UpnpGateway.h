// The internet gateway of the local network, reached through UPnP (IGD
// WANIPConnection): static port mappings and the external address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::upnp {

struct GatewayOptions {
  // The gateway's device description ("http://host:port/rootDesc.xml").
  // When empty the gateway is searched by SSDP on the local network, but only
  // when `allowDiscovery` is set.
  std::string descriptionUrl;
  bool allowDiscovery = false;
  int discoveryMs = 2000;
};

class Gateway {
 public:
  // None when no gateway answers or it offers no WAN connection service.
  static std::unique_ptr<Gateway> Open(const GatewayOptions& options);
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // 0 on success, else the gateway's UPnP error code (718: the port is
  // mapped already) or -1 when it could not be asked.
  int AddPortMapping(uint16_t externalPort, const std::string& protocol, uint16_t internalPort,
                     const std::string& internalClient, const std::string& description);
  int DeletePortMapping(uint16_t externalPort, const std::string& protocol);
  // Empty when the gateway does not tell.
  std::string ExternalIpAddress();
  // This computer's address as the gateway sees it.
  const std::string& LanAddress() const { return lanAddress_; }

 private:
  struct State;
  explicit Gateway(std::unique_ptr<State> state, std::string lanAddress);
  std::unique_ptr<State> state_;
  std::string lanAddress_;
};

}  // namespace platform::upnp
