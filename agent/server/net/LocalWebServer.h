// The local listener (TCP port 8080 unless set otherwise). Its peers are
// taken, read and served by the connection loop (ConnectionLoop.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/server/net/ConnectionStarter.h"
#include "agent/server/net/TSocket.h"

class AccessWindow;
class ServerContext;

class LocalWebServer : public TSocket {
 public:
  // Every admitted peer that speaks is made a connection by `make`.
  LocalWebServer(std::shared_ptr<ServerContext> context, ConnectionMaker make);
  ~LocalWebServer() override;

  // 1 listening, 0 failure (the handle is then -1).
  int Listen();
  // 0 accepted (handle out, peer fields set), 1 nothing within the wait.
  int Accept(int& handle);
  // Listen and hand the listener to the connection loop; false on failure.
  bool Start();
  // Takes the listener from the loop, closes it and the peers that have not
  // spoken yet; connections being served or kept alive go on until they end.
  void Stop();
  // The port actually listened on (useful with port 0).
  uint16_t BoundPort() const;

  // Empty: every local address.
  std::string bindAddress;
  uint16_t port = 8080;
  int acceptWaitMs = 2000;
  AccessWindow* window;
  std::shared_ptr<ServerContext> context;
  ConnectionMaker makeConnection;
  // Peer port of the last connection taken by Accept.
  uint16_t peerPort = 0;

 private:
  // The listener's number in the connection loop, 0 while stopped.
  uint64_t loopListener_ = 0;
};

// True when the loopback peer of an accepted TCP socket belongs to this
// process's user (looked up by its address pair through the kernel's socket
// diagnostics). A listener hands 127.0.0.1 peers on as loopback ones; the
// connection makes this check when its first head is whole.
bool LoopbackPeerIsOwnUser(int handle);
