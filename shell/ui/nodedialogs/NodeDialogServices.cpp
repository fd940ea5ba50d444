/*
 * Binds the dialogs' service calls to the real clients and tests whether an address lies within a
 * domain. Real() takes the endpoints and the share settings once; each closure then builds its own
 * client when called, so no client object is kept between calls. HostWithinDomain works on the
 * text of the address alone and looks nothing up.
 */
#include "shell/ui/nodedialogs/NodeDialogServices.h"

#include <strings.h>

#include <cstdlib>

#include "shell/storage/service-api/CorvaneApi.h"
#include "shell/storage/webdav/CrvFtWebDav.h"

namespace {

std::string FromEnv(const char* name, const std::string& fallback) {
  // A variable that is set but empty counts as unset, so it cannot blank out a default.
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

}  // namespace

SharedFolderService SharedFolderService::FromEnvironment() {
  SharedFolderService s;
  s.domain = FromEnv("CORVANE_SHARE_DOMAIN", s.domain);
  // Read after the domain, so a domain from the environment also moves the default lookup address.
  s.lookupUrl = FromEnv("CORVANE_SHARE_LOOKUP_URL", "https://" + s.domain);
  s.defaultWeb = FromEnv("CORVANE_SHARE_WEB_URL", s.defaultWeb);
  return s;
}

NodeDialogServices NodeDialogServices::Real() {
  NodeDialogServices s;
  s.endpoints = CurrentServiceEndpoints();
  s.share = SharedFolderService::FromEnvironment();
  // A local copy for the closures to capture by value: they stay valid after s is moved or
  // destroyed.
  ServiceEndpoints endpoints = s.endpoints;
  s.getVnAccount = [endpoints](int kind, const std::string& mail, const std::string& password,
                               std::string& nodeName, std::string& proxy) {
    CCorvaneApi api(endpoints);
    return api.GetVnAccount(kind, mail, password, nullptr, &nodeName, nullptr, nullptr, &proxy);
  };
  s.getVnAccounts = [endpoints](const std::string& mail, const std::string& password,
                                std::vector<std::unique_ptr<CNodeItem>>& accounts) {
    CCorvaneApi api(endpoints);
    return api.GetVnAccounts(mail, accounts, password);
  };
  s.getVnRedirect = [endpoints](const std::string& url, std::string& redirect) {
    CCorvaneApi api(endpoints);
    return api.GetVnRedirect(url, redirect);
  };
  s.exist = [](const std::string& url, const std::string& user, const std::string& password) {
    CCrvFtWebDav ft;
    return ft._EXIST(url, user, password);
  };
  return s;
}

bool HostWithinDomain(const std::string& address, const std::string& domain) {
  size_t start = address.find("://");
  if (start == std::string::npos || domain.empty()) return false;
  std::string host = address.substr(start + 3);
  host = host.substr(0, host.find_first_of(":/?#"));
  if (host.find('@') != std::string::npos || host.empty()) return false;
  if (strcasecmp(host.c_str(), domain.c_str()) == 0) return true;
  // The leading dot makes only whole labels match: "evilcorvane.test" ends in "corvane.test" but
  // not in ".corvane.test".
  std::string suffix = "." + domain;
  return host.size() > suffix.size() &&
         strcasecmp(host.c_str() + host.size() - suffix.size(), suffix.c_str()) == 0;
}
