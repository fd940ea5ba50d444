// The UPnP port mapping of a server run: a TCP port of the gateway's public
// address forwarded to the local listener, made when the run starts and
// removed when it stops.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/upnp/UpnpGateway.h"

struct UpnpOptions {
  // Where the gateway is. Without a description URL nothing is asked unless
  // discovery on the local network is allowed.
  platform::upnp::GatewayOptions gateway;
  // Port of the local listener the mapping forwards to.
  uint16_t internalPort = 8080;
  // External ports tried by one AddPortMapping before it gives up.
  int attempts = 8;
  // Picks an external port; uniform in 1024..4095 from a secure source when unset.
  std::function<uint16_t()> pickPort;
};

// Uniform in 1024..4095, from a secure random source.
uint16_t RandomExternalPort();

// Maps a random external port to the local listener of `localAddress`; `out`
// becomes the gateway's external address, ":" and the port. `out` stays as
// it was when UPnP is not usable or every port tried was refused.
void AddPortMapping(const std::string& localAddress, std::string& out, const UpnpOptions& options = {});

// Removes the TCP mapping whose external port is the number after the first
// ":" of `address`. A refused removal is not reported.
void RemovePortMapping(const std::string& address, const UpnpOptions& options = {});
