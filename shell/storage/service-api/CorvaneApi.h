// The shell's client of the maker's service web APIs: the node registry (the
// relay account of one node kind, and every node of the account), the
// redirect lookup of shared-folder addresses, and the push wake-up of a
// sleeping node. Each call is one synchronous exchange on the calling thread.
// Results: 200 success, another positive value the HTTP status of a request
// the server refused, -1 a local failure (bad argument, no answer, an answer
// that does not read).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/ServiceEndpoints.h"
#include "platform/http/HttpClient.h"
#include "shell/storage/nodes/NodeItem.h"

class CCorvaneApi {
 public:
  explicit CCorvaneApi(ServiceEndpoints endpoints = CurrentServiceEndpoints());

  // The relay account of the node kind (1-9). Any output may be null.
  int GetVnAccount(int nodeKind, const std::string& mailAddress, const std::string& password, std::string* egid,
                   std::string* qnhost, std::string* relayPassword, std::string* brk, std::string* proxy);
  // Empties `nodes`, then adds one record per usable line of the registry's
  // answer (200 whenever the registry answered 200, even with none).
  int GetVnAccounts(const std::string& mailAddress, std::vector<std::unique_ptr<CNodeItem>>& nodes,
                    const std::string& password);
  // The address a shared-folder URL is redirected to (301): "http://" or
  // "https://", the host, and ":port" unless the port is 0 or 80.
  int GetVnRedirect(const std::string& url, std::string& redirect);
  // Makes the node of the account connect.
  int NotifyCorvane(const std::string& mailAddress, const std::string& nodeName, const std::string& password);

  // Time-outs (10 s resolve and connect, 60 s send and receive) and trust.
  platform::HttpOptions& RequestOptions() { return options_; }

  // The registry's word for a node kind (null outside 1-9), and the kind of
  // a word (0 for the words that name no kind and for unknown words).
  static const char* KindSuffix(int nodeKind);
  static int KindOfSuffix(std::string_view suffix);

 private:
  struct Exchange;
  Exchange Post(const std::string& url, const std::string& body, const std::string& mailAddress,
                const std::string& password);
  static int FailureOf(const char* op, const Exchange& x);

  ServiceEndpoints endpoints_;
  platform::HttpOptions options_;
};

// application/x-www-form-urlencoded form of a value: letters, digits and
// "*-._" stay, a space becomes "+", every other byte "%XX".
std::string FormEncode(std::string_view value);
