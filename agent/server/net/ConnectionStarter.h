// What a listener does with a peer it has admitted: it hands the socket, the
// server run's context, where the peer came from and the connection maker to
// the connection loop (ConnectionLoop.h). The HTTP pipeline's
// MakeLocalConnection is the maker the server uses; the listeners know nothing
// of what is spoken on the socket.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "agent/server/net/TAsyncSocket.h"

class ServerContext;

// Where a connection came from; fixes the request's origin flags.
enum class ConnectionOrigin { Loopback, Lan, Relay, RelayPublic };

// A connected peer as its network names it: the origin, and the peer's
// address (the TCP peer's, or the one the relay gives for its visitor). The
// connection limit per address counts by both.
struct PeerIdentity {
  ConnectionOrigin origin = ConnectionOrigin::Lan;
  std::string address;
};

// A connection served by the connection loop: its request heads are read
// without waiting while it waits in the loop, and each whole head is served
// by a thread of the loop's pool.
class LoopConnection {
 public:
  enum class Head { More, Whole, Ended };
  virtual ~LoopConnection() = default;
  // The descriptor that becomes readable when the peer's bytes come.
  virtual int PollHandle() const = 0;
  // Reads what has come of the next request head, without waiting: Whole
  // once the head is complete (or is one to refuse), More while it is not,
  // Ended when the peer closed or failed.
  virtual Head ReadHead() = 0;
  // Whether bytes of the next request have been read already (they came
  // with the last one), so that the descriptor need not become readable.
  virtual bool Buffered() const = 0;
  // When the connection closes unless its head is whole: the head time-out,
  // or the keep-alive wait while nothing of the next head has come.
  virtual std::chrono::steady_clock::time_point Deadline() const = 0;
  // Whether the peer may be the owner on this machine (its requests go
  // first): a 127.0.0.1 peer, until its user is known.
  virtual bool Owner() = 0;
  // Serves the request whose head is whole; true when the connection waits
  // for its next request, false when it has ended (and is closed).
  virtual bool Serve() = 0;
};

// Makes the connection of an admitted peer that has spoken (or hung up).
using ConnectionMaker = std::unique_ptr<LoopConnection> (*)(std::unique_ptr<TAsyncSocket> socket,
                                                            std::shared_ptr<ServerContext> context,
                                                            ConnectionOrigin origin);
