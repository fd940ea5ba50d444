// Records for driving actions without a connection: a request as the
// connection would have parsed it, a context with an owner and a public
// share, and an output stream that keeps what an action wrote itself.
#pragma once

#include <string>

#include "agent/server/core/ServerContext.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"
#include "agent/server/net/TAsyncSocket.h"
#include "common/Utils.h"

inline constexpr char kOwner[] = "owner@example.com";
inline constexpr char kOwnerPass[] = "Owner+Pass";
inline constexpr char kShareId[] = "friends";
inline constexpr char kSharePass[] = "share-pass";

class CapturingStream : public OutputStream {
 public:
  int Write(const void* data, size_t length) override {
    written.append(static_cast<const char*>(data), length);
    return static_cast<int>(length);
  }
  std::string written;
};

enum class Origin { kLoopback, kLan, kRelay8080, kRelayPublic };

inline const char* OriginName(Origin origin) {
  switch (origin) {
    case Origin::kLoopback: return "loopback";
    case Origin::kLan: return "LAN";
    case Origin::kRelay8080: return "relay 8080";
    case Origin::kRelayPublic: return "relay public";
  }
  return "?";
}

inline void SetOrigin(HttpRequest& request, Origin origin) {
  request.loopback = origin == Origin::kLoopback;
  request.lan = origin == Origin::kLan;
  request.relayPublic = origin == Origin::kRelayPublic;
}

inline void SetBasic(HttpRequest& request, const std::string& user, const std::string& password) {
  request.headers["authorization"] = "Basic " + Base64Encode(user + ":" + password);
  request.ReadCredentialsFromHeaders();
}

// A context of a running server with the owner's account and a public share.
inline void FillContext(ServerContext& context) {
  context.account = kOwner;
  context.password = kOwnerPass;
  context.nodeName = "node";
  context.SetIntConfig("SharePublic", 1);
  context.configuration["ShareID"] = kShareId;
  context.configuration["SharePass"] = kSharePass;
}

// A GET of the path and query as the connection would have parsed it.
inline HttpRequest GetRequest(const std::string& path, std::map<std::string, std::string> parameters = {},
                              Origin origin = Origin::kLan) {
  HttpRequest request;
  request.methodType = HTTP_GET;
  request.path = path;
  request.parameters = std::move(parameters);
  SetOrigin(request, origin);
  return request;
}
