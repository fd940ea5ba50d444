#include "agent/server/net/LocalWebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "agent/server/core/AgentLog.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/net/AccessWindow.h"

namespace {

// One accepted peer, or -1 (none waiting, or an error).
int AcceptPeer(int listening, sockaddr_in& peer) {
  socklen_t length = sizeof peer;
  int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  // Out of descriptors: give the connections in progress a moment to end
  // instead of spinning on a listener that stays readable.
  if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fd;
}

}  // namespace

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
  int fd = AcceptPeer(handle_, peer);
  if (fd < 0) return 1;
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

namespace {

using SteadyClock = std::chrono::steady_clock;

// Admitted connections that have not sent a byte yet. They wait in one epoll
// set beside the listener instead of on a thread each, so that a crowd of
// idle connections costs the accept loop nothing and the next peer that
// speaks is handed on at once. One that stays silent for the head time-out
// is closed, as its thread would have closed it.
class SilentConnections {
 public:
  SilentConnections(int listener, int timeoutMs) : epoll_(epoll_create1(EPOLL_CLOEXEC)), timeoutMs_(timeoutMs) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListener;
    if (epoll_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_ADD, listener, &event);
  }
  ~SilentConnections() {
    if (epoll_ >= 0) ::close(epoll_);
  }
  SilentConnections(const SilentConnections&) = delete;
  SilentConnections& operator=(const SilentConnections&) = delete;

  bool ok() const { return epoll_ >= 0; }

  void Add(std::unique_ptr<TSocket> socket, ConnectionOrigin origin) {
    const int fd = socket->NativeHandle();
    const uint64_t serial = ++serial_;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = serial;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return;  // the socket closes
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs_);
    waiting_.emplace(serial, Waiting{std::move(socket), origin});
    deadlines_.push_back({deadline, serial});
  }

  // Waits at most `waitMs`; true when the listener is readable. Connections
  // that spoke (or hung up) go to `start`, silent ones past their time-out
  // are closed.
  template <typename Start>
  bool Wait(int waitMs, Start&& start) {
    if (!deadlines_.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadlines_.front().first - SteadyClock::now());
      waitMs = std::max<int>(0, std::min<int>(waitMs, static_cast<int>(left.count()) + 1));
    }
    epoll_event events[256];
    int n = epoll_wait(epoll_, events, 256, waitMs);
    bool listener = false;
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == kListener) {
        listener = true;
        continue;
      }
      auto found = waiting_.find(events[i].data.u64);
      if (found == waiting_.end()) continue;
      Waiting w = std::move(found->second);
      waiting_.erase(found);
      epoll_ctl(epoll_, EPOLL_CTL_DEL, w.socket->NativeHandle(), nullptr);
      start(std::move(w.socket), w.origin);
    }
    const auto now = SteadyClock::now();
    while (!deadlines_.empty() && deadlines_.front().first <= now) {
      auto found = waiting_.find(deadlines_.front().second);
      deadlines_.pop_front();
      if (found == waiting_.end()) continue;  // handed on before
      epoll_ctl(epoll_, EPOLL_CTL_DEL, found->second.socket->NativeHandle(), nullptr);
      waiting_.erase(found);
    }
    // Entries of connections handed on long ago must not pile up.
    while (!deadlines_.empty() && !waiting_.count(deadlines_.front().second)) deadlines_.pop_front();
    return listener;
  }

 private:
  static constexpr uint64_t kListener = 0;
  struct Waiting {
    std::unique_ptr<TSocket> socket;
    ConnectionOrigin origin;
  };
  int epoll_;
  int timeoutMs_;
  uint64_t serial_ = kListener;
  std::unordered_map<uint64_t, Waiting> waiting_;
  // One time-out for all: oldest first.
  std::deque<std::pair<SteadyClock::time_point, uint64_t>> deadlines_;
};

}  // namespace

void LocalAcceptLoop(LocalWebServer& listener) {
  const int upnp = listener.context->IntConfig("UPnP");
  const int sendTimeoutMs = listener.context->limits.sendTimeoutMs;
  const int listening = listener.NativeHandle();
  // Accepts are taken until none is left, never waited for.
  ::fcntl(listening, F_SETFL, ::fcntl(listening, F_GETFL) | O_NONBLOCK);
  SilentConnections silent(listening, listener.context->limits.headTimeoutMs);
  if (!silent.ok()) return;
  auto start = [&listener](std::unique_ptr<TSocket> socket, ConnectionOrigin origin) {
    listener.startConnection(std::move(socket), listener.context, origin);
  };
  while (!listener.stop) {
    if (!silent.Wait(listener.acceptWaitMs, start)) continue;
    // A round takes a bounded number, so that connections already waiting
    // are served between the rounds of a flood.
    for (int round = 0; round < 256 && !listener.stop; ++round) {
      sockaddr_in peer{};
      int handle = AcceptPeer(listening, peer);
      if (handle < 0) break;
      listener.peerPort = ntohs(peer.sin_port);
      // Owner rights without credentials go only to 127.0.0.1 itself, and
      // only to a socket of the agent's own user: the connection's thread
      // looks its owner up, so that no peer can hold up this loop.
      bool loopback = peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
      if (!loopback && upnp == 1) {
        if (!listener.window->IsOpen()) {
          ::close(handle);
          continue;
        }
        listener.window->Touch();
      }
      int one = 1;
      setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto socket = std::make_unique<TSocket>(handle, peer.sin_addr.s_addr);
      socket->SetSendTimeout(sendTimeoutMs);
      const ConnectionOrigin origin = loopback ? ConnectionOrigin::Loopback : ConnectionOrigin::Lan;
      // A peer whose request is already here goes on at once; only the
      // silent ones wait in the set.
      char first;
      const ssize_t peeked = ::recv(handle, &first, 1, MSG_PEEK | MSG_DONTWAIT);
      if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        silent.Add(std::move(socket), origin);
      else
        start(std::move(socket), origin);
    }
  }
}

namespace {

// The socket-diagnostics socket of the calling thread, opened at its first
// question: connection threads serve one connection after another.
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

}  // namespace

bool LoopbackPeerIsOwnUser(int handle) {
  sockaddr_in self{}, peer{};
  socklen_t selfLength = sizeof self, peerLength = sizeof peer;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 ||
      getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || self.sin_family != AF_INET ||
      peer.sin_family != AF_INET)
    return false;
  thread_local DiagSocket diagSocket;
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
