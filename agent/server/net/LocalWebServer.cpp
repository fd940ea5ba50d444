#include "agent/server/net/LocalWebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "agent/server/core/ServerContext.h"
#include "agent/server/net/AccessWindow.h"
#include "agent/server/net/ConnectionLoop.h"

namespace {

// The socket-diagnostics socket of the calling thread (the connection
// loop's, mostly), opened at its first question.
class DiagSocket {
 public:
  ~DiagSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() {
    if (fd_ < 0) fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    return fd_;
  }
  // After a failed exchange the next question starts on a fresh socket, so
  // that no late answer is taken for it.
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

thread_local DiagSocket diagSocket;

}  // namespace

LocalWebServer::LocalWebServer(std::shared_ptr<ServerContext> ctx, ConnectionMaker make)
    : window(&UpnpAccessWindow()), context(std::move(ctx)), makeConnection(make) {}

LocalWebServer::~LocalWebServer() { Stop(); }

int LocalWebServer::Listen() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* result = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(bindAddress.empty() ? nullptr : bindAddress.c_str(), service.c_str(), &hints, &result) !=
          0 ||
      !result) {
    handle_ = -1;
    return 0;
  }
  int fd = ::socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
  int one = 1;
  bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(fd, result->ai_addr, result->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
  // Accepted sockets inherit both, so that no connection needs a call for
  // them.
  const int sendTimeoutMs = context->limits.sendTimeoutMs;
  timeval sendTimeout{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
  ok = ok && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 &&
       (sendTimeoutMs <= 0 || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout) == 0);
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
  if (fd < 0) return 1;
  SetPeer(peer.sin_addr.s_addr);
  peerPort = ntohs(peer.sin_port);
  handle = fd;
  return 0;
}

bool LocalWebServer::Start() {
  if (loopListener_ != 0 || Listen() != 1) return false;
  // Peers are taken until none is left, never waited for.
  ::fcntl(handle_, F_SETFL, ::fcntl(handle_, F_GETFL) | O_NONBLOCK);
  connection_loop::Listener listener;
  listener.handle = handle_;
  listener.upnp = context->IntConfig("UPnP");
  listener.window = window;
  listener.context = context;
  listener.make = makeConnection;
  listener.sendTimeoutMs = context->limits.sendTimeoutMs;
  loopListener_ = connection_loop::AddListener(std::move(listener));
  if (loopListener_ == 0) Close();
  return loopListener_ != 0;
}

void LocalWebServer::Stop() {
  // The loop lets the listener go before its socket closes.
  connection_loop::RemoveListener(loopListener_);
  loopListener_ = 0;
  Close();
}

uint16_t LocalWebServer::BoundPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (handle_ < 0 || getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

bool LoopbackPeerIsOwnUser(int handle) {
  sockaddr_in self{}, peer{};
  socklen_t selfLength = sizeof self, peerLength = sizeof peer;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 ||
      getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      self.sin_family != AF_INET || peer.sin_family != AF_INET)
    return false;
  int diag = diagSocket.Get();
  if (diag < 0) return false;
  // The peer's own socket is the one whose local end is the peer and whose
  // remote end is us: asked for by exactly that pair, as `ss` does, so the
  // answer costs the same however many sockets the machine has.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  thread_local uint32_t sequence = 0;
  ask.header.nlmsg_seq = ++sequence;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0u;
  ask.request.id.idiag_sport = peer.sin_port;
  ask.request.id.idiag_dport = self.sin_port;
  ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = self.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool own = false;
  bool answered = false;
  if (::sendto(diag, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof ask)) {
    alignas(nlmsghdr) char answer[8192];
    // Each question has one answer; one left over from an earlier question
    // is passed by.
    ssize_t n;
    do {
      n = ::recv(diag, answer, sizeof answer, 0);
    } while ((n < 0 && errno == EINTR) ||
             (n >= static_cast<ssize_t>(sizeof(nlmsghdr)) &&
              reinterpret_cast<nlmsghdr*>(answer)->nlmsg_seq != ask.header.nlmsg_seq));
    answered = n > 0;
    auto* header = reinterpret_cast<nlmsghdr*>(answer);
    int left = static_cast<int>(n);
    for (; n > 0 && NLMSG_OK(header, left); header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        break;
      auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
      if (found->id.idiag_sport != peer.sin_port || found->id.idiag_dport != self.sin_port ||
          found->id.idiag_src[0] != peer.sin_addr.s_addr || found->id.idiag_dst[0] != self.sin_addr.s_addr)
        continue;
      // A socket its process has already closed has no inode and shows
      // uid 0: it proves nothing.
      own = found->idiag_inode != 0 && found->idiag_uid == geteuid();
      break;
    }
  }
  if (!answered) diagSocket.Drop();
  return own;
}
