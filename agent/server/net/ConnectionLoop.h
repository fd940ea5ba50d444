// The connection loop of the process: a reactor with a bounded worker pool
// (half-sync/half-async). One event-loop thread (epoll) accepts the local
// listeners' peers and reads every waiting connection's request head without
// blocking; a peer whose head is not whole by its deadline is closed. Only a
// whole head goes to the pool: threads that serve one request each, taken
// first come first served, the owner's before anyone else's. The pool grows
// to a limit as requests wait and its threads end when idle. A connection
// kept alive after its answer goes back to the loop for its next head.
// Strangers (any peer but a loopback one) may hold only so many connections
// per address at once; relay listeners hand their peers to the same loop.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/server/net/ConnectionStarter.h"

class AccessWindow;
class ServerContext;

namespace connection_loop {

// A listening TCP socket whose peers the loop takes.
struct Listener {
  int handle = -1;
  // The "UPnP" setting: with 1, LAN peers are let in only within the
  // access window.
  int upnp = 0;
  AccessWindow* window = nullptr;
  std::shared_ptr<ServerContext> context;
  ConnectionMaker make = nullptr;
  int sendTimeoutMs = 0;
};

// Starts taking the listener's peers; its number (0 when the loop could not
// take it).
uint64_t AddListener(Listener listener);
// Stops taking the listener's peers and closes those that have not spoken
// yet. When it returns, the loop no longer touches the listener's socket.
// Connections being served or kept alive go on until they end.
void RemoveListener(uint64_t listener);
// Hands an admitted peer to the loop; its connection is made by `make` once
// the peer speaks. False when the peer's address holds as many connections
// as it may (the socket is closed then).
bool Admit(std::unique_ptr<TAsyncSocket> socket, const PeerIdentity& peer,
           std::shared_ptr<ServerContext> context, ConnectionMaker make, uint64_t listener = 0);

// Threads of the pool now (busy or idle).
int PoolThreads();

}  // namespace connection_loop
