#include "agent/server/net/LocalWebServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "agent/server/core/AgentLog.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/net/AccessWindow.h"

LocalWebServer::LocalWebServer(std::shared_ptr<ServerContext> ctx, ConnectionStarter start)
    : window(&UpnpAccessWindow()), context(std::move(ctx)), startConnection(start) {}

LocalWebServer::~LocalWebServer() { Stop(); }

int LocalWebServer::Listen() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* result = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(bindAddress.empty() ? nullptr : bindAddress.c_str(), service.c_str(), &hints, &result) != 0 ||
      !result) {
    handle_ = -1;
    return 0;
  }
  int fd = ::socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
  int one = 1;
  bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(fd, result->ai_addr, result->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
  freeaddrinfo(result);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    handle_ = -1;
    return 0;
  }
  handle_ = fd;
  return 1;
}

int LocalWebServer::Accept(int& handle) {
  if (WaitReadable(acceptWaitMs / 1000, acceptWaitMs % 1000) != 0) return 1;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int fd = ::accept4(handle_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    // Out of descriptors: give the connections in progress a moment to end
    // instead of spinning on a listener that stays readable.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 1;
  }
  SetPeer(peer.sin_addr.s_addr);
  peerPort = ntohs(peer.sin_port);
  handle = fd;
  return 0;
}

bool LocalWebServer::Start() {
  if (Listen() != 1) return false;
  stop = 0;
  try {
    acceptThread = std::thread(LocalAcceptLoop, std::ref(*this));
  } catch (const std::system_error&) {
    Close();
    return false;
  }
  return true;
}

void LocalWebServer::Stop() {
  stop = 1;
  if (acceptThread.joinable()) acceptThread.join();
  Close();
}

uint16_t LocalWebServer::BoundPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (handle_ < 0 || getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

void LocalAcceptLoop(LocalWebServer& listener) {
  const int upnp = listener.context->IntConfig("UPnP");
  const int sendTimeoutMs = listener.context->limits.sendTimeoutMs;
  while (!listener.stop) {
    int handle = -1;
    if (listener.Accept(handle) != 0) continue;
    if (listener.stop) {
      ::close(handle);
      break;
    }
    // Owner rights without credentials go only to 127.0.0.1 itself, and
    // only to a socket of the agent's own user.
    bool loopback = *listener.GetPeerAddress() == htonl(INADDR_LOOPBACK) && LoopbackPeerIsOwnUser(handle);
    if (!loopback && upnp == 1) {
      if (!listener.window->IsOpen()) {
        ::close(handle);
        continue;
      }
      listener.window->Touch();
    }
    timeval timeout{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
    setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int one = 1;
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    listener.startConnection(std::make_unique<TSocket>(handle, *listener.GetPeerAddress()), listener.context,
                             loopback ? ConnectionOrigin::Loopback : ConnectionOrigin::Lan);
  }
}

bool LoopbackPeerIsOwnUser(int handle) {
  sockaddr_in self{}, peer{};
  socklen_t selfLength = sizeof self, peerLength = sizeof peer;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 ||
      getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
    return false;
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (!table) return false;
  // The peer's own socket is the entry whose local end is the peer and whose
  // remote end is us; its uid column names its owner.
  char line[512];
  bool own = false;
  if (!std::fgets(line, sizeof line, table)) {  // column titles
    std::fclose(table);
    return false;
  }
  while (std::fgets(line, sizeof line, table)) {
    unsigned localAddress, localPort, remoteAddress, remotePort, uid;
    unsigned long inode;
    if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %u %*d %lu", &localAddress, &localPort,
                    &remoteAddress, &remotePort, &uid, &inode) != 6)
      continue;
    if (localAddress == peer.sin_addr.s_addr && localPort == ntohs(peer.sin_port) &&
        remoteAddress == self.sin_addr.s_addr && remotePort == ntohs(self.sin_port)) {
      // A socket its process has already closed has no inode and shows
      // uid 0: it proves nothing.
      own = inode != 0 && uid == geteuid();
      break;
    }
  }
  std::fclose(table);
  return own;
}
