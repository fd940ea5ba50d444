/*
 * Finds the local network's gateway through miniupnpc and sends it port mapping and address
 * requests. Open fills a State with the control URL and service type, from a given description URL
 * or from a discovery, and moves it into the Gateway it returns. The later calls read both values
 * from that State, which lives as long as the Gateway.
 */
#include "platform/upnp/UpnpGateway.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include <cstring>

namespace platform::upnp {

struct Gateway::State {
  UPNPUrls urls{};
  IGDdatas data{};
  // The URLs start zeroed, so this also works when Open gives up before the library has allocated
  // a string.
  ~State() { FreeUPNPUrls(&urls); }
};

Gateway::Gateway(std::unique_ptr<State> state, std::string lanAddress)
    : state_(std::move(state)), lanAddress_(std::move(lanAddress)) {}

Gateway::~Gateway() = default;

std::unique_ptr<Gateway> Gateway::Open(const GatewayOptions& options) {
  auto state = std::make_unique<State>();
  char lan[64] = "";
  bool found = false;
  if (!options.descriptionUrl.empty()) {
    found = UPNP_GetIGDFromUrl(options.descriptionUrl.c_str(), &state->urls, &state->data, lan, sizeof lan) == 1;
  } else if (options.allowDiscovery) {
    int error = 0;
    UPNPDev* devices = upnpDiscover(options.discoveryMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices) {
      int r = UPNP_GetValidIGD(devices, &state->urls, &state->data, lan, sizeof lan);
      // The list can go at once, because the chosen device's URLs and data were written to the
      // state.
      freeUPNPDevlist(devices);
      found = r == 1 || r == 2;
    }
  }
  if (!found || !state->urls.controlURL || state->data.first.servicetype[0] == '\0') return nullptr;
  return std::unique_ptr<Gateway>(new Gateway(std::move(state), lan));
}

int Gateway::AddPortMapping(uint16_t externalPort, const std::string& protocol, uint16_t internalPort,
                            const std::string& internalClient, const std::string& description) {
  std::string ext = std::to_string(externalPort), in = std::to_string(internalPort);
  // The null remote host lets the mapping serve any sender, and lease "0" asks for one without
  // expiry.
  int r = UPNP_AddPortMapping(state_->urls.controlURL, state_->data.first.servicetype, ext.c_str(), in.c_str(),
                              internalClient.c_str(), description.c_str(), protocol.c_str(), nullptr, "0");
  // Positive codes are the gateway's and pass through, so 718 stays 718; the library's negative
  // ones, such as -3 for an HTTP error, become -1.
  return r == UPNPCOMMAND_SUCCESS ? 0 : (r > 0 ? r : -1);
}

int Gateway::DeletePortMapping(uint16_t externalPort, const std::string& protocol) {
  std::string ext = std::to_string(externalPort);
  int r = UPNP_DeletePortMapping(state_->urls.controlURL, state_->data.first.servicetype, ext.c_str(),
                                 protocol.c_str(), nullptr);
  return r == UPNPCOMMAND_SUCCESS ? 0 : (r > 0 ? r : -1);
}

std::string Gateway::ExternalIpAddress() {
  char address[64] = "";
  if (UPNP_GetExternalIPAddress(state_->urls.controlURL, state_->data.first.servicetype, address) != 0) return {};
  return address;
}

}  // namespace platform::upnp
