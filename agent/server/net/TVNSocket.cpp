/*
 * Carries the connection engine's socket calls over a relay socket and accepts relayed peers on a
 * thread of its own. Waits go through a selector, while sends and receives go straight to the
 * relay socket, so a socket without a selector can still move data but fails its first wait. The
 * listener is itself such a socket: its loop wraps each accepted relay socket, gives it a name, a
 * send time-out and a selector, and hands it on for admission. The loop thread shares the
 * listener's socket and selector with whoever stops it, so closing has to wait until that thread
 * has ended.
 */
#include "agent/server/net/TVNSocket.h"

#include <climits>

#include "agent/server/core/ServerContext.h"
#include "agent/server/net/ConnectionLoop.h"

TVNSocket::TVNSocket(IVeyanetSdk* sdk_, IVeyanetSocket* socket) : relaySocket(socket), sdk(sdk_) {}

TVNSocket::~TVNSocket() { Close(); }

int TVNSocket::Send(const void* data, size_t length) {
  if (!relaySocket) return -1;
  // The relay socket takes an int length; larger blocks go in pieces. A peer
  // that takes nothing for the send time-out makes the relay socket's Send
  // fail.
  const char* p = static_cast<const char*>(data);
  size_t left = length;
  while (left > 0) {
    // For example, 3221225472 bytes go out as three pieces of 1073741823 and one of 3, and the
    // result is then capped at INT_MAX.
    int piece = left > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(left);
    // A short count fails the whole send, although earlier pieces may already have gone out.
    if (relaySocket->Send(p, piece, 0) != piece) return -1;
    p += piece;
    left -= static_cast<size_t>(piece);
  }
  return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

void TVNSocket::SetSendTimeout(int milliseconds) {
  if (relaySocket && milliseconds > 0)
    relaySocket->SetSockOpt(VN_SOL_SOCKET, VN_SO_SNDTIMEO, &milliseconds, sizeof milliseconds);
}

int TVNSocket::Recv(void* buffer, size_t size) {
  if (!relaySocket) return -1;
  return relaySocket->Recv(buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size));
}

int TVNSocket::WaitFor(int events, int timeoutMs) {
  if (!relaySocket || !selector || !selector->Register(relaySocket, events)) return -1;
  int got = 0;
  IVeyanetSocket* ready = selector->Wait(&got, timeoutMs);
  if (ready == relaySocket) return (got & events) ? 0 : -1;
  // Another result than this socket means time-out or failure, and only the selector's last error
  // tells them apart.
  return selector->GetLastError() == VN_ERROR_TIMEOUT ? 1 : -1;
}

int TVNSocket::WaitReadable(int seconds, int milliseconds) {
  return WaitFor(VN_SELECT_READ, seconds * 1000 + milliseconds);
}

int TVNSocket::WaitWritable(int seconds, int milliseconds) {
  return WaitFor(VN_SELECT_WRITE, seconds * 1000 + milliseconds);
}

// Clearing both pointers makes a repeated call harmless: a listener closes in Stop and again in
// the base destructor.
void TVNSocket::Close() {
  if (selector) {
    selector->Release();
    selector = nullptr;
  }
  if (relaySocket) {
    relaySocket->Shutdown(2);
    relaySocket->Close();
    relaySocket = nullptr;
  }
}

void TVNSocket::Shutdown(int how) {
  if (relaySocket) relaySocket->Shutdown(how);
}

int TVNSocket::CreateSocket(int mode) {
  relaySocket = mode == 1 ? sdk->CreateSocket(0) : sdk->CreateSocket(1, 0);
  if (!relaySocket) {
    errorCode = kNoRelaySocket;
    return 1;
  }
  selector = VeyanetCreator::CreateSelector();
  if (!selector) {
    errorCode = kNoSelector;
    return 1;
  }
  return 0;
}

bool TVNSocket::MakeSelector() {
  selector = VeyanetCreator::CreateSelector();
  if (!selector) {
    errorCode = kNoSelector;
    return false;
  }
  selector->Register(relaySocket, VN_SELECT_READ);
  return true;
}

WebServer::WebServer(IVeyanetSdk* sdk_, std::shared_ptr<ServerContext> ctx, uint16_t port_,
                     ConnectionMaker make)
    : TVNSocket(sdk_), context(std::move(ctx)), port(port_), makeConnection(make) {}

// The thread must be joined here, because destroying a joinable std::thread ends the process.
WebServer::~WebServer() { Stop(); }

int WebServer::Listen(uint16_t listenPort) {
  port = listenPort;
  if (CreateSocket(1) != 0) {
    errorCode = kListenFailed;
    return 0;
  }
  int reuse = 1;
  relaySocket->SetSockOpt(0xFFFF, 4, &reuse, 4);
  relaySocket->Bind(port);
  if (relaySocket->Listen(1) != 0) {
    errorCode = kListenFailed;
    return 0;
  }
  // Accept only waits and registers nothing, so it relies on this registration.
  return selector->Register(relaySocket, VN_SELECT_READ) ? 1 : 0;
}

int WebServer::Accept(IVeyanetSocket*& accepted) {
  accepted = nullptr;
  if (!selector || !relaySocket) return -1;
  int events = 0;
  IVeyanetSocket* ready = selector->Wait(&events, acceptWaitMs);
  if (ready == relaySocket) {
    if (!(events & VN_SELECT_READ)) return -1;
    char address[128];
    int length = sizeof address;
    accepted = relaySocket->Accept(address, &length);
    if (!accepted) return 1;
    char host[128] = {}, service[128] = {};
    // Cleared first, so that a failed lookup leaves no address instead of the previous peer's.
    peerAddress.clear();
    if (length > 0 && sdk->GetNameInfo(address, length, host, 127, service, 127, 10) == 0) peerAddress = host;
    return 0;
  }
  return selector->GetLastError() == VN_ERROR_TIMEOUT ? 1 : -1;
}

bool WebServer::StartAcceptLoop() {
  try {
    acceptThread = std::thread([this] { RelayAcceptLoop(*this); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void WebServer::Stop() {
  // Set before the shutdown, so that the woken loop finds the flag and leaves.
  stop = 1;
  // The listening socket's shutdown ends the accept wait at once.
  if (acceptThread.joinable()) {
    Shutdown(2);
    acceptThread.join();
  }
  Close();
}

void RelayAcceptLoop(WebServer& listener) {
  while (!listener.stop) {
    IVeyanetSocket* accepted = nullptr;
    if (listener.Accept(accepted) != 0) continue;
    // A peer accepted during a stop has no wrapper to close it yet, so it is closed by hand.
    if (listener.stop) {
      accepted->Shutdown(2);
      accepted->Close();
      break;
    }
    auto socket = std::make_unique<TVNSocket>(listener.sdk, accepted);
    socket->SetPeerName(listener.peerAddress);
    socket->SetSendTimeout(listener.context->limits.sendTimeoutMs);
    socket->MakeSelector();  // without one, the connection ends at its first wait
    const PeerIdentity peer{listener.port == 80 ? ConnectionOrigin::RelayPublic : ConnectionOrigin::Relay,
                            listener.peerAddress};
    connection_loop::Admit(std::move(socket), peer, listener.context, listener.makeConnection);
  }
}
