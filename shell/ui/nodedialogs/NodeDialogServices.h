// What the node dialogs ask of the outside world: the node registry and the
// redirect lookup (CCorvaneApi), the WebDAV probe of a shared folder
// (CCrvFtWebDav::_EXIST), and where the service's shared folders are. Tests
// replace the calls; the dialogs use Real().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/ServiceEndpoints.h"
#include "shell/storage/nodes/NodeItem.h"

// Where shared folders of the service are: configuration values, read from
// the environment.
//   CORVANE_SHARE_DOMAIN      the service's domain; a redirect may only lead
//                             to it or to a host below it
//   CORVANE_SHARE_LOOKUP_URL  the redirect lookup (https), by default
//                             "https://" + the domain
//   CORVANE_SHARE_WEB_URL     the default web address of shared folders
struct SharedFolderService {
  std::string domain = "corvane.example";
  std::string lookupUrl = "https://corvane.example";
  std::string defaultWeb = "http://www.corvane.example";
  static SharedFolderService FromEnvironment();
};

struct NodeDialogServices {
  // GetVnAccount for the node name (qnhost) and the proxy address.
  std::function<int(int kind, const std::string& mail, const std::string& password, std::string& nodeName,
                    std::string& proxy)>
      getVnAccount;
  std::function<int(const std::string& mail, const std::string& password,
                    std::vector<std::unique_ptr<CNodeItem>>& accounts)>
      getVnAccounts;
  std::function<int(const std::string& url, std::string& redirect)> getVnRedirect;
  std::function<int(const std::string& url, const std::string& user, const std::string& password)> exist;
  ServiceEndpoints endpoints;
  SharedFolderService share;
  // Saves the node list the dialog changed, through its owner (who knows
  // what the file held); 0 success. Unset: the list saves itself.
  std::function<int()> saveNodeList;

  // The service client of the shell's storage and its WebDAV probe, on the
  // process's endpoints.
  static NodeDialogServices Real();
};

// True when the host of a "scheme://host[:port]" address is the domain or a
// host below it (compared without case).
bool HostWithinDomain(const std::string& address, const std::string& domain);
