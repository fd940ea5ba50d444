// The parsed request of a connection: one record per connection, refilled for
// every request. The three origin flags and the peer's address are set once,
// when the connection is made, and hold for every request on it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "agent/server/http/Credentials.h"

enum HttpMethodType : int {
  HTTP_UNKNOWN = 0,
  HTTP_GET = 1,
  HTTP_POST = 2,
  HTTP_PUT = 3,
  HTTP_HEAD = 4,
  HTTP_PROPFIND = 5,
  HTTP_PROPPATCH = 6,
  HTTP_OPTIONS = 7,
  HTTP_MKCOL = 8,
  HTTP_DELETE = 9,
  HTTP_COPY = 11,
  HTTP_MOVE = 12,
  HTTP_LOCK = 13,
  HTTP_UNLOCK = 14,
};
constexpr int kHttpMethodTypeCount = 15;

// The method word is compared exactly (case-sensitive); unknown words give 0.
HttpMethodType MethodTypeFromWord(std::string_view word);

// An action text such as "qn.file.getList" split at its first two dots.
struct ActionName {
  std::string whole;
  std::string nameSpace;
  std::string category;
  std::string method;
};

struct HttpRequest {
  // Decoded request path: the target without ";sessid=..." and the query.
  std::string path;
  // The target exactly as it stood in the request line.
  std::string rawTarget;
  // The text after the first "?", as sent (still percent-encoded).
  std::string query;
  HttpMethodType methodType = HTTP_UNKNOWN;
  // Query parameters, decoded ("+" is a space there); a token without "="
  // is stored under the empty name.
  std::map<std::string, std::string> parameters;
  // Header values by lower-cased name, as sent (URI-valued ones decoded).
  std::map<std::string, std::string> headers;
  int64_t contentLength = 0;
  ActionName actionName;
  // Origin flags.
  bool relayPublic = false;
  bool lan = false;
  bool loopback = false;
  // The request carries the header that only a script of the agent's own
  // pages sends ("X-Requested-With"), from the agent's own origin: no link
  // and no page of another site can make such a request.
  bool pageScript = false;
  // The request may change something (a POST, an action other than a
  // reading one): loopback trust then needs pageScript too.
  bool changesState = false;
  // The peer's address as text (for the relay, the visitor's address the
  // relay gave); empty when not known.
  std::string peerAddress;
  std::string sessionId;
  // The "x-qnhost" header; never kept in shared state.
  std::string nodeName;
  // Who the request says it is, read once from its head by
  // ReadCredentialsFromHeaders and used by every check: the Basic credentials
  // of "authorization", else those of the "SESSID" cookie.
  std::optional<Credentials> credentials;

  // Empties every field except the origin flags and the peer's address.
  void Clear();
  // The owner's own browser or program on this machine, trusted without
  // credentials: a loopback request that reads, or one from the agent's
  // own page script.
  bool LoopbackOwner() const { return loopback && (pageScript || !changesState); }
  // The target is the action form "/<node>/do".
  bool IsActionPath() const;
  // Leading decimal digits of the parameter; 0 when it is missing.
  int GetIntParam(const std::string& name) const;
  // 0 and actionName filled when the text holds two dots with at least one
  // character between them; 1 otherwise.
  int SplitActionName(const std::string& text);

  // Fills credentials from the headers (ReadCredentials).
  void ReadCredentialsFromHeaders();
  // The credentials of "authorization" alone, which a ticket's password is
  // checked against: none when they came from the cookie.
  const std::optional<Credentials>& BasicCredentials() const;

  const std::string* Header(const std::string& lowerName) const;
  const std::string* Param(const std::string& name) const;
};
