#include "agent/server/net/LocalWebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/server/core/AgentLog.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/net/AccessWindow.h"

namespace {

// The socket-diagnostics socket of the calling thread, opened at its first
// question: connection threads serve one connection after another. A
// listener thread that goes idle lets it go.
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

namespace {

using SteadyClock = std::chrono::steady_clock;

// Keys of the set's entries that are not connections.
constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kStopKey = 1;
// A thread that has had nothing to do for this long ends, unless it is the
// last one.
constexpr auto kIdleThreadEnd = std::chrono::milliseconds(500);
// Under a steady load some threads wait long between two connections while
// others are all busy at times: the threads end no sooner than this after
// the last start, and one at a time, so that they do not end and start
// again all the while.
constexpr auto kSteadyThreads = std::chrono::seconds(2);
constexpr auto kThreadEndGap = std::chrono::milliseconds(100);
// How long no thread may come back to the set before another starts, once
// there are as many as processors.
constexpr auto kStarvedAfter = std::chrono::milliseconds(10);
// How late a deadline may be closed at most: the thread that watches them
// wakes no more often than this.
constexpr auto kSweepStep = std::chrono::milliseconds(25);
// Accepts one thread makes in a row before it lets another take the listener.
constexpr int kAcceptRound = 64;

}  // namespace

// The listener, the silent peers and the kept-alive connections in one epoll
// set, and the threads that wait on it. Every entry is registered one-shot:
// the thread whose wait returns an entry owns it until it puts it back (or
// ends it), so no two threads ever serve one connection, and an entry is only
// ever in the table while it is armed.
struct LocalConnectionSet {
  struct Entry {
    // A peer that has not spoken yet, or a connection between requests.
    std::unique_ptr<TSocket> silent;
    ConnectionOrigin origin = ConnectionOrigin::Lan;
    std::unique_ptr<LocalConnection> kept;
  };
  using Deadline = std::pair<SteadyClock::time_point, uint64_t>;

  ~LocalConnectionSet() {
    if (epoll >= 0) ::close(epoll);
    if (wake >= 0) ::close(wake);
  }

  int epoll = -1;
  int wake = -1;
  int listener = -1;
  int upnp = 0;
  int sendTimeoutMs = 0;
  int silentMs = 0;
  AccessWindow* window = nullptr;
  std::shared_ptr<ServerContext> context;
  ConnectionMaker make = nullptr;

  std::mutex lock;
  std::condition_variable settled;
  bool stop = false;
  int threads = 0;
  // Threads waiting on the set or taking peers off the listener, and threads
  // started that have not begun to wait yet.
  int active = 0;
  int starting = 0;
  // Threads that start as soon as none waits; beyond them, see
  // WatchForStarvation.
  int processors = 2;
  bool watching = false;
  // A waiting thread wakes for the deadlines.
  bool sweeping = false;
  // Counts the returns of threads to the set.
  uint64_t waits = 0;
  // When a thread last started, and when one last ended for being idle.
  SteadyClock::time_point lastStart{};
  SteadyClock::time_point lastEnd{};
  uint64_t lastKey = kStopKey;
  std::unordered_map<uint64_t, Entry> armed;
  // Earliest first; entries whose key has left the table are passed by.
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> deadlines;
};

namespace {

void SetThread(std::shared_ptr<LocalConnectionSet> set);

// Starts a thread when none is left to wait on the set (the caller is about
// to serve a connection). Called with the lock held.
void StartThread(const std::shared_ptr<LocalConnectionSet>& set) {
  ++set->starting;
  ++set->threads;
  set->lastStart = SteadyClock::now();
  try {
    std::thread(SetThread, set).detach();
  } catch (const std::system_error& e) {
    --set->starting;
    --set->threads;
    WriteLog(LOG_EVENT, "Connection thread start failed: %s", e.what());
  }
}

// While the threads are as many as the processors, a further one starts only
// when none has come back to the set for a moment: short requests keep the
// threads few (more would only contend for the processors and the set),
// while long ones (a download, a slow action) never leave the set unwatched.
void WatchForStarvation(std::shared_ptr<LocalConnectionSet> set) {
  std::unique_lock<std::mutex> guard(set->lock);
  auto lastStarved = SteadyClock::now();
  while (!set->stop) {
    const uint64_t waits = set->waits;
    set->settled.wait_for(guard, kStarvedAfter, [&set] { return set->stop; });
    if (set->stop) break;
    const auto now = SteadyClock::now();
    if (set->active == 0 && set->starting == 0 && set->waits == waits) {
      StartThread(set);
      lastStarved = now;
    } else if (now - lastStarved >= kIdleThreadEnd) {
      break;
    }
  }
  set->watching = false;
  set->settled.notify_all();
}

void KeepOneWaiting(const std::shared_ptr<LocalConnectionSet>& set) {
  if (set->stop || set->active > 0 || set->starting > 0) return;
  if (set->threads < set->processors) {
    StartThread(set);
    return;
  }
  if (set->watching) return;
  set->watching = true;
  try {
    std::thread(WatchForStarvation, set).detach();
  } catch (const std::system_error&) {
    set->watching = false;
    StartThread(set);
  }
}

using Entry = LocalConnectionSet::Entry;
using Deadline = LocalConnectionSet::Deadline;

// Puts an entry into the table under a new key. Called with the lock held;
// the caller arms the descriptor after letting the lock go and adds the
// entry's deadline at its next hold of the lock, so that no deadline can
// close the entry before it is armed.
uint64_t Place(LocalConnectionSet& set, Entry entry) {
  const uint64_t key = ++set.lastKey;
  set.armed.emplace(key, std::move(entry));
  return key;
}

// Arms a placed entry's descriptor for its next bytes; on failure takes the
// entry back out (it closes). `added`: the descriptor may be in the set
// already (disarmed after its last event).
void ArmPlaced(LocalConnectionSet& set, int fd, uint64_t key, bool added) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.u64 = key;
  // A connection served straight from the listener was never in the set.
  if (added ? epoll_ctl(set.epoll, EPOLL_CTL_MOD, fd, &event) == 0 ||
                  (errno == ENOENT && epoll_ctl(set.epoll, EPOLL_CTL_ADD, fd, &event) == 0)
            : epoll_ctl(set.epoll, EPOLL_CTL_ADD, fd, &event) == 0)
    return;
  Entry failed;
  {
    std::lock_guard<std::mutex> guard(set.lock);
    auto found = set.armed.find(key);
    if (found == set.armed.end()) return;
    failed = std::move(found->second);
    set.armed.erase(found);
  }
}

// Serves a connection that has bytes (or hung up); the connection back when
// it waits for its next request.
std::unique_ptr<LocalConnection> Serve(std::unique_ptr<LocalConnection> connection) {
  if (!connection || !connection->ServeReady()) return nullptr;
  return connection;
}

// Takes peers off the listener until none waits or the round is over, then
// arms the listener again. A peer whose request is already here is served by
// this thread (after the listener is armed, so that another thread takes the
// next one); silent ones go into the set. Called while the thread counts as
// active; leaves it. The served connection back when it waits for its next
// request.
std::unique_ptr<LocalConnection> TakePeers(const std::shared_ptr<LocalConnectionSet>& set) {
  std::unique_ptr<TSocket> ready;
  ConnectionOrigin readyOrigin = ConnectionOrigin::Lan;
  std::vector<Deadline> placed;
  for (int round = 0; round < kAcceptRound && !ready; ++round) {
    sockaddr_in peer{};
    int handle = AcceptPeer(set->listener, peer);
    if (handle < 0) break;
    // Owner rights without credentials go only to 127.0.0.1 itself, and only
    // to a socket of the agent's own user: the connection looks its owner up
    // when it is first served, not here, so that no peer can hold up others.
    const bool loopback = peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    if (!loopback && set->upnp == 1) {
      if (!set->window->IsOpen()) {
        ::close(handle);
        continue;
      }
      set->window->Touch();
    }
    // TCP_NODELAY and the send time-out come from the listener.
    auto socket = std::make_unique<TSocket>(handle, peer.sin_addr.s_addr);
    socket->TakeSendTimeout(set->sendTimeoutMs);
    const ConnectionOrigin origin = loopback ? ConnectionOrigin::Loopback : ConnectionOrigin::Lan;
    char first;
    const ssize_t peeked = ::recv(handle, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Entry entry;
      entry.silent = std::move(socket);
      entry.origin = origin;
      uint64_t key;
      {
        std::lock_guard<std::mutex> guard(set->lock);
        key = Place(*set, std::move(entry));
      }
      placed.push_back({SteadyClock::now() + std::chrono::milliseconds(set->silentMs), key});
      ArmPlaced(*set, handle, key, false);
      continue;
    }
    ready = std::move(socket);
    readyOrigin = origin;
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = kListenerKey;
  epoll_ctl(set->epoll, EPOLL_CTL_MOD, set->listener, &event);
  std::shared_ptr<ServerContext> context;
  {
    std::lock_guard<std::mutex> guard(set->lock);
    for (const Deadline& d : placed) set->deadlines.push(d);
    --set->active;
    if (ready) {
      context = set->context;
      KeepOneWaiting(set);
    }
    if (set->stop) set->settled.notify_all();
  }
  if (!ready || !context) return nullptr;
  return Serve(set->make(std::move(ready), std::move(context), readyOrigin));
}

// How long a thread may wait before a deadline passes or it has been idle for
// long enough to end (-1: no end). Called with the lock held.
int WaitMs(const LocalConnectionSet& set, SteadyClock::time_point now, SteadyClock::time_point idleEnd,
           const std::vector<Deadline>& pending, bool sweeper) {
  // The only thread has no reason to wake but a deadline.
  if (set.threads == 1 && set.deadlines.empty() && pending.empty()) return -1;
  auto until = idleEnd;
  // Most deadlines belong to connections that spoke again before them: one
  // thread watches them, in steps, instead of every thread waking for each.
  if (sweeper && !set.deadlines.empty()) until = std::min(until, std::max(set.deadlines.top().first, now + kSweepStep));
  for (const Deadline& d : pending) until = std::min(until, d.first);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}

// Takes the entries past their deadline out of the table. Called with the
// lock held; the caller closes them after letting it go.
void TakeExpired(LocalConnectionSet& set, SteadyClock::time_point now, std::vector<Entry>& out) {
  while (!set.deadlines.empty() && set.deadlines.top().first <= now) {
    auto found = set.armed.find(set.deadlines.top().second);
    set.deadlines.pop();
    if (found == set.armed.end()) continue;  // taken before
    out.push_back(std::move(found->second));
    set.armed.erase(found);
  }
}

void SetThread(std::shared_ptr<LocalConnectionSet> set) {
  std::unique_lock<std::mutex> guard(set->lock);
  --set->starting;
  auto lastWork = SteadyClock::now();
  std::vector<Entry> expired;
  // A connection this thread has served, to wait for its next request.
  std::unique_ptr<LocalConnection> served;
  std::vector<Deadline> pending;
  for (;;) {
    if (served && set->stop) {
      // The set has stopped: the connection goes on here.
      guard.unlock();
      served->ServeToEnd();
      served.reset();
      guard.lock();
    }
    if (set->stop) break;
    ++set->active;
    ++set->waits;
    const auto now = SteadyClock::now();
    int parkedFd = -1;
    uint64_t parkedKey = 0;
    if (served) {
      parkedFd = served->NativeHandle();
      const auto deadline = now + std::chrono::milliseconds(served->IdleWaitMs());
      Entry entry;
      entry.kept = std::move(served);
      parkedKey = Place(*set, std::move(entry));
      pending.push_back({deadline, parkedKey});
    }
    const bool sweeper = !set->sweeping;
    set->sweeping = true;
    const int waitMs = WaitMs(*set, now, lastWork + kIdleThreadEnd, pending, sweeper);
    guard.unlock();
    expired.clear();
    if (parkedFd >= 0) ArmPlaced(*set, parkedFd, parkedKey, true);
    epoll_event event{};
    const int n = epoll_wait(set->epoll, &event, 1, waitMs);
    guard.lock();
    if (sweeper) set->sweeping = false;
    const auto woken = SteadyClock::now();
    for (const Deadline& d : pending) set->deadlines.push(d);
    pending.clear();
    // The entry that has spoken is taken before the deadlines are looked at:
    // its bytes came within them.
    Entry entry;
    bool taken = false;
    if (n > 0 && !set->stop && event.data.u64 != kListenerKey && event.data.u64 != kStopKey) {
      auto found = set->armed.find(event.data.u64);
      if (found != set->armed.end()) {
        entry = std::move(found->second);
        set->armed.erase(found);
        taken = true;
      }
    }
    // Closed once the lock is let go.
    TakeExpired(*set, woken, expired);
    if (set->stop || n <= 0 || event.data.u64 == kStopKey) {
      --set->active;
      if (set->stop) break;
      if (n == 0 && woken - lastWork >= kIdleThreadEnd) {
        // Idle for long enough, and another thread still waits on the set.
        if (set->active > 0 && woken - set->lastStart >= kSteadyThreads && woken - set->lastEnd >= kThreadEndGap) {
          set->lastEnd = woken;
          break;
        }
        diagSocket.Drop();
        lastWork = woken;
      }
      continue;
    }
    lastWork = woken;
    if (event.data.u64 == kListenerKey) {
      guard.unlock();
      expired.clear();
      served = TakePeers(set);
      guard.lock();
      continue;
    }
    if (!taken) {  // closed at its deadline meanwhile
      --set->active;
      continue;
    }
    --set->active;
    KeepOneWaiting(set);
    std::shared_ptr<ServerContext> context;
    if (entry.silent) context = set->context;
    guard.unlock();
    expired.clear();
    if (entry.silent && context) entry.kept = set->make(std::move(entry.silent), std::move(context), entry.origin);
    served = Serve(std::move(entry.kept));
    entry = Entry();
    guard.lock();
  }
  --set->threads;
  set->settled.notify_all();
  const bool stopped = set->stop;
  guard.unlock();
  expired.clear();
  // The next thread still waiting sees the stop too.
  if (stopped) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(set->wake, &one, sizeof one);
  }
}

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
  if (getaddrinfo(bindAddress.empty() ? nullptr : bindAddress.c_str(), service.c_str(), &hints, &result) != 0 ||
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
  int fd = AcceptPeer(handle_, peer);
  if (fd < 0) return 1;
  SetPeer(peer.sin_addr.s_addr);
  peerPort = ntohs(peer.sin_port);
  handle = fd;
  return 0;
}

bool LocalWebServer::Start() {
  if (set_ || Listen() != 1) return false;
  auto set = std::make_shared<LocalConnectionSet>();
  set->epoll = epoll_create1(EPOLL_CLOEXEC);
  set->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  set->listener = handle_;
  set->upnp = context->IntConfig("UPnP");
  set->sendTimeoutMs = context->limits.sendTimeoutMs;
  set->silentMs = context->limits.headTimeoutMs;
  set->window = window;
  set->context = context;
  set->make = makeConnection;
  set->processors = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
  // Peers are taken until none is left, never waited for.
  ::fcntl(handle_, F_SETFL, ::fcntl(handle_, F_GETFL) | O_NONBLOCK);
  epoll_event listening{};
  listening.events = EPOLLIN | EPOLLONESHOT;
  listening.data.u64 = kListenerKey;
  epoll_event stopping{};
  stopping.events = EPOLLIN;
  stopping.data.u64 = kStopKey;
  if (set->epoll < 0 || set->wake < 0 || epoll_ctl(set->epoll, EPOLL_CTL_ADD, handle_, &listening) != 0 ||
      epoll_ctl(set->epoll, EPOLL_CTL_ADD, set->wake, &stopping) != 0) {
    Close();
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(set->lock);
    KeepOneWaiting(set);
    if (set->threads == 0) {
      Close();
      return false;
    }
  }
  set_ = std::move(set);
  return true;
}

void LocalWebServer::Stop() {
  if (set_) {
    std::vector<LocalConnectionSet::Entry> parked;
    {
      std::unique_lock<std::mutex> guard(set_->lock);
      set_->stop = true;
      uint64_t one = 1;
      [[maybe_unused]] ssize_t written = ::write(set_->wake, &one, sizeof one);
      set_->settled.notify_all();
      // No thread waits on the set, takes peers or watches any more.
      set_->settled.wait(guard,
                         [this] { return set_->active == 0 && set_->starting == 0 && !set_->watching; });
      for (auto& [key, entry] : set_->armed) parked.push_back(std::move(entry));
      set_->armed.clear();
      set_->context.reset();
    }
    // Silent peers close; kept-alive connections go on, each on a thread of
    // its own, until their idle wait ends them.
    for (auto& entry : parked) {
      if (!entry.kept) continue;
      try {
        std::thread([connection = std::move(entry.kept)] { connection->ServeToEnd(); }).detach();
      } catch (const std::system_error& e) {
        WriteLog(LOG_EVENT, "Connection thread start failed: %s", e.what());
      }
    }
    set_.reset();
  }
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
      getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || self.sin_family != AF_INET ||
      peer.sin_family != AF_INET)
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
