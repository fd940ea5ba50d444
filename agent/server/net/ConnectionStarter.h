// What a listener does with a peer it has admitted: it hands the socket, the
// server run's context and where the peer came from to the connection
// starter it was made with. The HTTP pipeline's StartConnection is the one
// the server uses; the listeners know nothing of what is spoken on the socket.
#pragma once

#include <memory>

#include "agent/server/net/TAsyncSocket.h"

class ServerContext;

// Where a connection came from; fixes the request's origin flags.
enum class ConnectionOrigin { Loopback, Lan, Relay, RelayPublic };

// Takes the socket over; false when the connection could not be started (the
// socket is closed then).
using ConnectionStarter = bool (*)(std::unique_ptr<TAsyncSocket> socket, std::shared_ptr<ServerContext> context,
                                   ConnectionOrigin origin);

// A local connection served by the listener's own threads. Between requests
// it waits in the listener's set instead of on a thread of its own.
class LocalConnection {
 public:
  virtual ~LocalConnection() = default;
  virtual int NativeHandle() const = 0;
  // Serves what has come (the socket was reported readable or hung up; the
  // bytes of a report may have been read already, and nothing is waited
  // for). True when the connection waits for its next request, for at most
  // IdleWaitMs; false when it has ended.
  virtual bool ServeReady() = 0;
  virtual int IdleWaitMs() const = 0;
  // Serves on the calling thread until the connection ends (the listener has
  // stopped and no longer watches it).
  virtual void ServeToEnd() = 0;
};

// Makes the connection of an admitted local peer that has spoken (or hung up).
using ConnectionMaker = std::unique_ptr<LocalConnection> (*)(std::unique_ptr<TAsyncSocket> socket,
                                                              std::shared_ptr<ServerContext> context,
                                                              ConnectionOrigin origin);
