// The local listener (TCP port 8080 unless set otherwise) and its accept
// loop, which hands each admitted peer on to the connection starter once the
// peer has sent its first bytes (or hung up); until then it waits beside the
// listener, closed after the head time-out if it stays silent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "agent/server/net/ConnectionStarter.h"
#include "agent/server/net/TSocket.h"

class AccessWindow;
class ServerContext;

class LocalWebServer : public TSocket {
 public:
  // Every admitted peer goes to `start`.
  LocalWebServer(std::shared_ptr<ServerContext> context, ConnectionStarter start);
  ~LocalWebServer() override;

  // 1 listening, 0 failure (the handle is then -1).
  int Listen();
  // 0 accepted (handle out, peer fields set), 1 nothing within the wait.
  int Accept(int& handle);
  // Listen and start the accept loop on its own thread; false on failure.
  bool Start();
  // Sets the stop flag, waits for the accept loop and closes the socket.
  void Stop();
  // The port actually listened on (useful with port 0).
  uint16_t BoundPort() const;

  // Empty: every local address.
  std::string bindAddress;
  uint16_t port = 8080;
  int acceptWaitMs = 2000;
  AccessWindow* window;
  std::atomic<int> stop{0};
  std::thread acceptThread;
  std::shared_ptr<ServerContext> context;
  ConnectionStarter startConnection;
  // Peer port of the last accepted connection.
  uint16_t peerPort = 0;
};

// The accept loop (thread body).
void LocalAcceptLoop(LocalWebServer& listener);

// True when the loopback peer of an accepted TCP socket belongs to this
// process's user (looked up by its address pair through the kernel's socket
// diagnostics). A listener hands 127.0.0.1 peers on as loopback ones; the
// connection's own thread makes this check before serving them.
bool LoopbackPeerIsOwnUser(int handle);
