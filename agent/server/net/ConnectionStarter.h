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
