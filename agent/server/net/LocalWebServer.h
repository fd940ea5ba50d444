// The local listener (TCP port 8080 unless set otherwise) and its threads. A
// few threads wait on the listener, the admitted peers that have not spoken
// yet (closed after the head time-out if they stay silent) and the
// kept-alive connections between two requests (closed after their idle
// wait), which are shared out among a few epoll sets, each watched by a
// thread of its own. The thread that takes a ready connection serves it;
// more threads start only while every one is busy serving, and idle ones end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/server/net/ConnectionStarter.h"
#include "agent/server/net/TSocket.h"

class AccessWindow;
class ServerContext;
struct LocalConnectionSet;

class LocalWebServer : public TSocket {
 public:
  // Every admitted peer that speaks is made a connection by `make`.
  LocalWebServer(std::shared_ptr<ServerContext> context, ConnectionMaker make);
  ~LocalWebServer() override;

  // 1 listening, 0 failure (the handle is then -1).
  int Listen();
  // 0 accepted (handle out, peer fields set), 1 nothing within the wait.
  int Accept(int& handle);
  // Listen and start the listener's threads; false on failure.
  bool Start();
  // Closes the listener and the silent peers. No thread waits on the set
  // any more; connections being served or kept alive go on, each on a
  // thread of its own, until they end.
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
  // Shared with the threads, which may outlive the listener while they serve.
  std::shared_ptr<LocalConnectionSet> set_;
};

// True when the loopback peer of an accepted TCP socket belongs to this
// process's user (looked up by its address pair through the kernel's socket
// diagnostics). A listener hands 127.0.0.1 peers on as loopback ones; the
// connection's own thread makes this check before serving them.
bool LoopbackPeerIsOwnUser(int handle);
