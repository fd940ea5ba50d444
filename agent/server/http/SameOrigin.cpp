/*
 * Decides from a request's headers whether it was made for this machine's own pages.
 * LocalEndpointOf supplies the port and address the connection was accepted on; the authority of
 * each header is then compared with that endpoint, the loopback names and the interface addresses.
 * Headers that are absent do not count against a request, so one that sends none of them passes
 * RequestIsSameOrigin.
 */
#include "agent/server/http/SameOrigin.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

#include "agent/server/http/HttpRequest.h"
#include "platform/text/Text.h"

LocalEndpoint LocalEndpointOf(int handle) {
  LocalEndpoint local;
  sockaddr_storage self{};
  socklen_t length = sizeof self;
  // On failure, as for other address families, the result keeps port 0 and an empty address.
  if (handle < 0 || getsockname(handle, reinterpret_cast<sockaddr*>(&self), &length) != 0) return local;
  char text[INET6_ADDRSTRLEN] = {};
  if (self.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&self);
    local.port = ntohs(v4->sin_port);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    local.address = text;
  } else if (self.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&self);
    local.port = ntohs(v6->sin6_port);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    local.address = std::string("[") + text + "]";
  }
  return local;
}

namespace {

// An address of one of this machine's interfaces, as a Host header writes it.
bool IsInterfaceAddress(const std::string& host) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a && !found; a = a->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (!a->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
      // The comparison is textual, so a host matches only in the spelling inet_ntop gives.
      found = host == text;
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text, sizeof text);
      found = host == std::string("[") + text + "]";
    }
  }
  freeifaddrs(list);
  return found;
}

// The authority of an "http://" URL (nothing for any other scheme).
bool HttpUrlAuthority(std::string_view url, std::string_view& authority) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || platform::ToLowerAscii(url.substr(0, kScheme.size())) != kScheme) return false;
  url.remove_prefix(kScheme.size());
  authority = url.substr(0, url.find_first_of("/?#"));
  return true;
}

}  // namespace

bool AuthorityNamesThisMachine(std::string_view authority, const LocalEndpoint& local) {
  // In "localhost@other" the real host is what follows the "@", so user information is refused
  // outright.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority, port;
  size_t colon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  // A colon before the "]" belongs to the IPv6 address: "[::1]:8080" splits into "[::1]" and
  // "8080".
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // Without a port the URL means port 80.
  int number = 80;
  if (!port.empty() || colon != std::string_view::npos) {
    // Refuses "localhost:" and non-digits; at most five digits keep atoi within int.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    number = std::atoi(std::string(port).c_str());
  }
  // An unknown local port (0) skips this check. Otherwise "localhost" counts as port 80 and fails
  // on an endpoint at 8080.
  if (local.port != 0 && number != local.port) return false;
  std::string name = platform::ToLowerAscii(host);
  if (name == "127.0.0.1" || name == "localhost" || name == "[::1]") return true;
  if (!local.address.empty() && name == local.address) return true;
  // Comes last because it asks the system for the interface list on each call.
  return IsInterfaceAddress(name);
}

bool RequestIsSameOrigin(const HttpRequest& request, const LocalEndpoint& local) {
  if (const std::string* host = request.Header("host"); host && !AuthorityNamesThisMachine(*host, local))
    return false;
  for (const char* name : {"origin", "referer"}) {
    const std::string* value = request.Header(name);
    if (!value) continue;
    std::string_view authority;
    if (!HttpUrlAuthority(*value, authority) || !AuthorityNamesThisMachine(authority, local)) return false;
  }
  if (const std::string* site = request.Header("sec-fetch-site")) {
    std::string lower = platform::ToLowerAscii(*site);
    if (lower != "same-origin" && lower != "none") return false;
  }
  return true;
}

bool RequestIsFromPageScript(const HttpRequest& request) {
  const std::string* marker = request.Header("x-requested-with");
  if (!marker || marker->empty()) return false;
  const std::string* site = request.Header("sec-fetch-site");
  // Stricter than RequestIsSameOrigin, which also accepts "none".
  return !site || platform::ToLowerAscii(*site) == "same-origin";
}
