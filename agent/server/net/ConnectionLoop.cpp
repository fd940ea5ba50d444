// The reactor and its worker pool (see ConnectionLoop.h). Only the loop's
// own thread registers descriptors with its epoll set, takes them out and
// closes the connections that wait in it: a waiting connection belongs to
// the loop alone, a served one to its worker alone, and both hand it over
// through a locked list. Other threads ask the loop for a change and wait
// until it has made it, so that a listener is never touched after its stop.
#include "agent/server/net/ConnectionLoop.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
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
#include "agent/server/net/TSocket.h"

namespace connection_loop {
namespace {

using Clock = std::chrono::steady_clock;

// The pool's threads at most, and how many of them only the owner's
// requests may take: strangers never hold the whole pool.
constexpr int kMaxThreads = 64;
constexpr int kOwnerShare = 16;
// A thread without a request for this long ends.
constexpr auto kIdleEnd = std::chrono::seconds(1);
// How long a thread that has answered a kept-alive connection watches it for
// the next request before handing it back to the loop (while no other
// request waits for a thread): about a round trip on the LAN, enough for a
// client that sends its next request at once. A longer watch keeps threads
// from the loop's requests, so that more threads start, and makes each later
// request of a busy client wake its own thread instead of queueing in the
// loop's event set.
constexpr int kLingerMs = 1;
// Peers taken off a listener in a row before the loop looks at the others.
constexpr int kAcceptRound = 64;
// Keys of the epoll set: the wake-up, the listeners (with this bit), and the
// waiting connections (their number).
constexpr uint64_t kWakeKey = 0;
constexpr uint64_t kListenerBit = uint64_t{1} << 63;

int64_t Ticks(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Connections each stranger's address holds now.
class AddressCounts {
 public:
  bool Take(const std::string& key, int limit) {
    std::lock_guard<std::mutex> guard(lock_);
    int& count = counts_[key];
    if (count >= limit) return false;
    ++count;
    return true;
  }
  void Give(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = counts_.find(key);
    if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
  }

 private:
  std::mutex lock_;
  std::unordered_map<std::string, int> counts_;
};

// Never destroyed: the loop's threads may still use it while the program ends.
AddressCounts& Counts() {
  static auto* counts = new AddressCounts;
  return *counts;
}

// An admitted peer: its socket until it speaks, then its connection.
struct Peer {
  ~Peer() {
    connection.reset();
    socket.reset();
    if (!limitKey.empty()) Counts().Give(limitKey);
  }
  int Handle() const { return connection ? connection->PollHandle() : socket->PollHandle(); }
  Clock::time_point Deadline() const { return connection ? connection->Deadline() : silentUntil; }

  std::unique_ptr<TAsyncSocket> socket;
  std::unique_ptr<LoopConnection> connection;
  ConnectionOrigin origin = ConnectionOrigin::Lan;
  std::shared_ptr<ServerContext> context;
  ConnectionMaker make = nullptr;
  uint64_t listener = 0;
  // Counted against its address; empty for the owner's machine.
  std::string limitKey;
  bool owner = false;
  // In the loop's epoll set (armed or not).
  bool inSet = false;
  Clock::time_point silentUntil;
};

// Serves whole heads: the owner's first, each list in the order the heads
// came. A thread that has served a request takes the next one waiting, or
// waits itself; the thread that went idle last is the one given the next
// request, so that threads beyond the load stay idle and end.
class Pool {
 public:
  void Push(std::unique_ptr<Peer> peer) {
    std::unique_lock<std::mutex> guard(lock_);
    const bool stranger = !peer->owner;
    if (stranger && strangersBusy_ >= kMaxThreads - kOwnerShare) {
      strangers_.push_back(std::move(peer));
      ++waiting_;
      return;
    }
    if (!idle_.empty()) {
      Idle* next = idle_.back();
      idle_.pop_back();
      if (stranger) ++strangersBusy_;
      next->job = std::move(peer);
      // Under the lock: the thread may end (and its Idle with it) as soon as
      // it can take the lock.
      next->wake.notify_one();
      return;
    }
    if (threads_ >= kMaxThreads) {
      (stranger ? strangers_ : owners_).push_back(std::move(peer));
      ++waiting_;
      return;
    }
    if (stranger) ++strangersBusy_;
    ++threads_;
    Peer* job = peer.release();
    try {
      std::thread([this, job] { Run(std::unique_ptr<Peer>(job)); }).detach();
    } catch (const std::system_error& e) {
      // The request waits for the next thread that comes free.
      --threads_;
      if (stranger) --strangersBusy_;
      (stranger ? strangers_ : owners_).emplace_back(job);
      ++waiting_;
      WriteLog(LOG_EVENT, "Connection thread start failed: %s", e.what());
    }
  }

  int Threads() {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
  }

 private:
  struct Idle {
    std::condition_variable wake;
    std::unique_ptr<Peer> job;
  };

  // The next request this thread may take, or none. Called with the lock held.
  std::unique_ptr<Peer> TakeLocked() {
    std::unique_ptr<Peer> job;
    if (!owners_.empty()) {
      job = std::move(owners_.front());
      owners_.pop_front();
    } else if (!strangers_.empty() && strangersBusy_ < kMaxThreads - kOwnerShare) {
      job = std::move(strangers_.front());
      strangers_.pop_front();
      ++strangersBusy_;
    }
    if (job) --waiting_;
    return job;
  }

  void Run(std::unique_ptr<Peer> job);

  std::mutex lock_;
  std::deque<std::unique_ptr<Peer>> owners_;
  std::deque<std::unique_ptr<Peer>> strangers_;
  // Requests in both lists (read without the lock).
  std::atomic<int> waiting_{0};
  std::vector<Idle*> idle_;
  int threads_ = 0;
  int strangersBusy_ = 0;
};

Pool& Workers() {
  static auto* pool = new Pool;
  return *pool;
}

// The event loop: one thread, one epoll set.
class Reactor {
 public:
  Reactor() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeKey;
    if (epoll_ < 0 || wake_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) return;
    std::thread([this] { Run(); }).detach();
    running_ = true;
  }

  bool Running() const { return running_; }

  // From any thread but the loop's: runs `change` on the loop's thread and
  // returns when it has run.
  void Call(const std::function<void()>& change) {
    Pending pending{&change};
    {
      std::lock_guard<std::mutex> guard(lock_);
      calls_.push_back(&pending);
    }
    Wake();
    std::unique_lock<std::mutex> guard(lock_);
    called_.wait(guard, [&pending] { return pending.done; });
  }

  // From any thread: the peer waits in the loop for its next head. Only
  // the first of a batch wakes the loop: it takes the whole list.
  void Enter(std::unique_ptr<Peer> peer) {
    bool first;
    {
      std::lock_guard<std::mutex> guard(lock_);
      first = entering_.empty();
      entering_.push_back(std::move(peer));
    }
    if (first) Wake();
  }

  // On the loop's thread. A descriptor is added to the set once and armed
  // for one event at a time; it stays in the set, disarmed, while a worker
  // serves it, and leaves it when it is closed.
  void Register(std::unique_ptr<Peer> peer) {
    const uint64_t id = nextId_++;
    if (!Arm(id, *peer)) return;
    deadlines_.emplace(Ticks(peer->Deadline()), id);
    waiting_.emplace(id, std::move(peer));
  }

  bool Arm(uint64_t id, Peer& peer) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.u64 = id;
    if (epoll_ctl(epoll_, peer.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, peer.Handle(), &event) != 0)
      return false;
    peer.inSet = true;
    return true;
  }

  // The waiting peer, out of the loop's hands (its descriptor disarmed).
  std::unique_ptr<Peer> Take(uint64_t id) {
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return nullptr;
    std::unique_ptr<Peer> peer = std::move(it->second);
    waiting_.erase(it);
    return peer;
  }

  std::unique_ptr<Peer> Unregister(uint64_t id) {
    std::unique_ptr<Peer> peer = Take(id);
    if (peer) epoll_ctl(epoll_, EPOLL_CTL_DEL, peer->Handle(), nullptr);
    return peer;
  }

  std::unordered_map<uint64_t, Listener> listeners;
  std::unordered_map<uint64_t, std::unique_ptr<Peer>> waiting_;
  int epoll_ = -1;

 private:
  struct Pending {
    const std::function<void()>* change;
    bool done = false;
  };

  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_, &one, sizeof one);
  }

  // The wake-up is read before the lists are taken: whatever is added after
  // that wakes the loop again.
  void TakeCommands() {
    uint64_t count;
    [[maybe_unused]] ssize_t got = ::read(wake_, &count, sizeof count);
    std::vector<std::unique_ptr<Peer>> entering;
    std::vector<Pending*> calls;
    {
      std::lock_guard<std::mutex> guard(lock_);
      entering.swap(entering_);
      calls.swap(calls_);
    }
    for (auto& peer : entering) Register(std::move(peer));
    for (Pending* pending : calls) (*pending->change)();
    if (calls.empty()) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (Pending* pending : calls) pending->done = true;
    }
    called_.notify_all();
  }

  void Run();
  void Accept(uint64_t listener);
  void Read(uint64_t id);
  // Closes the connections whose deadline has passed; the wait until the
  // next one (-1: none).
  int Expire();

  int wake_ = -1;
  bool running_ = false;
  std::mutex lock_;
  std::condition_variable called_;
  std::vector<std::unique_ptr<Peer>> entering_;
  std::vector<Pending*> calls_;
  // Owned by the loop's thread.
  uint64_t nextId_ = 1;
  std::priority_queue<std::pair<int64_t, uint64_t>, std::vector<std::pair<int64_t, uint64_t>>, std::greater<>>
      deadlines_;
};

Reactor& Loop() {
  static auto* loop = new Reactor;
  return *loop;
}

std::unique_ptr<Peer> MakePeer(std::unique_ptr<TAsyncSocket> socket, const PeerIdentity& identity,
                               std::shared_ptr<ServerContext> context, ConnectionMaker make,
                               uint64_t listener) {
  auto peer = std::make_unique<Peer>();
  if (identity.origin != ConnectionOrigin::Loopback) {
    const bool relayed =
        identity.origin == ConnectionOrigin::Relay || identity.origin == ConnectionOrigin::RelayPublic;
    std::string key = (relayed ? "relay " : "lan ") + identity.address;
    if (!Counts().Take(key, context->limits.connectionsPerAddress)) return nullptr;
    peer->limitKey = std::move(key);
  }
  peer->silentUntil = Clock::now() + std::chrono::milliseconds(context->limits.headTimeoutMs);
  peer->socket = std::move(socket);
  peer->origin = identity.origin;
  peer->context = std::move(context);
  peer->make = make;
  peer->listener = listener;
  return peer;
}

void Reactor::Run() {
  epoll_event events[128];
  for (int wait = -1;;) {
    const int n = epoll_wait(epoll_, events, 128, wait);
    // Bytes that came are taken before the deadlines are looked at: they
    // came within them.
    for (int i = 0; i < n; ++i) {
      const uint64_t key = events[i].data.u64;
      if (key == kWakeKey)
        TakeCommands();
      else if (key & kListenerBit)
        Accept(key);
      else
        Read(key);
    }
    wait = Expire();
  }
}

void Reactor::Accept(uint64_t id) {
  auto it = listeners.find(id);
  if (it == listeners.end()) return;
  const Listener& listener = it->second;
  for (int round = 0; round < kAcceptRound; ++round) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int handle = ::accept4(listener.handle, reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (handle < 0) {
      // Out of descriptors: the listener stays readable; give the
      // connections in progress a moment to end instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    // Owner rights without credentials go only to 127.0.0.1 itself, and only
    // to a socket of the agent's own user (the connection looks its owner up
    // when its first head is whole).
    const bool loopback = address.sin_addr.s_addr == htonl(INADDR_LOOPBACK);
    if (!loopback && listener.upnp == 1) {
      if (!listener.window->IsOpen()) {
        ::close(handle);
        continue;
      }
      listener.window->Touch();
    }
    // TCP_NODELAY and the send time-out come from the listener.
    auto socket = std::make_unique<TSocket>(handle, address.sin_addr.s_addr, true);
    socket->TakeSendTimeout(listener.sendTimeoutMs);
    PeerIdentity identity{loopback ? ConnectionOrigin::Loopback : ConnectionOrigin::Lan, socket->peerText()};
    if (auto peer = MakePeer(std::move(socket), identity, listener.context, listener.make, id))
      Register(std::move(peer));
  }
}

void Reactor::Read(uint64_t id) {
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  Peer& peer = *it->second;
  if (!peer.connection) {
    // The peer has spoken (or hung up): its connection is made now. The
    // descriptor stays the same.
    peer.connection = peer.make(std::move(peer.socket), std::move(peer.context), peer.origin);
    if (!peer.connection) {
      // Its socket, and the descriptor with it, went with the failed make.
      Take(id);
      return;
    }
  }
  const int64_t before = Ticks(peer.Deadline());
  switch (peer.connection->ReadHead()) {
    case LoopConnection::Head::More:
      if (!Arm(id, peer)) {
        Unregister(id);
        return;
      }
      if (Ticks(peer.Deadline()) != before) deadlines_.emplace(Ticks(peer.Deadline()), id);
      return;
    case LoopConnection::Head::Ended:
      Unregister(id);
      return;
    case LoopConnection::Head::Whole:
      break;
  }
  std::unique_ptr<Peer> whole = Take(id);
  whole->owner = whole->connection->Owner();
  Workers().Push(std::move(whole));
}

int Reactor::Expire() {
  const int64_t now = Ticks(Clock::now());
  std::vector<std::unique_ptr<Peer>> closing;
  while (!deadlines_.empty() && deadlines_.top().first <= now) {
    const auto [deadline, id] = deadlines_.top();
    deadlines_.pop();
    auto it = waiting_.find(id);
    // Passed by: closed already, or its deadline moved on.
    if (it == waiting_.end() || Ticks(it->second->Deadline()) != deadline) continue;
    closing.push_back(Unregister(id));
  }
  closing.clear();
  // Most deadlines left behind belong to connections served or closed
  // since: once they are the greater part, the list is made anew.
  if (deadlines_.size() > 2 * waiting_.size() + 1024) {
    std::vector<std::pair<int64_t, uint64_t>> live;
    live.reserve(waiting_.size());
    for (const auto& [id, peer] : waiting_) live.emplace_back(Ticks(peer->Deadline()), id);
    deadlines_ = decltype(deadlines_)(std::greater<>(), std::move(live));
  }
  if (deadlines_.empty()) return -1;
  return static_cast<int>(std::min<int64_t>(deadlines_.top().first - now, 60000)) + 1;
}

void Pool::Run(std::unique_ptr<Peer> job) {
  Idle self;
  for (;;) {
    const bool stranger = !job->owner;
    LoopConnection& connection = *job->connection;
    if (connection.Serve()) {
      // While no other request waits, a client that sends its next request
      // at once is served on this thread, without the two hand-overs. Its
      // socket is watched before it is read: a read right after the answer
      // nearly always finds nothing yet.
      const bool linger = waiting_ == 0;
      LoopConnection::Head next = LoopConnection::Head::More;
      if (!linger || connection.Buffered()) next = connection.ReadHead();
      if (next == LoopConnection::Head::More && linger) {
        pollfd ready{connection.PollHandle(), POLLIN, 0};
        if (::poll(&ready, 1, kLingerMs) == 1) next = connection.ReadHead();
      }
      if (next == LoopConnection::Head::Whole && waiting_ == 0) continue;
      // Otherwise the next head waits its turn, or for the rest of it in
      // the loop.
      if (next == LoopConnection::Head::Whole) {
        job->owner = connection.Owner();
        Push(std::move(job));
      }
      if (next == LoopConnection::Head::More) Loop().Enter(std::move(job));
    }
    job.reset();
    std::unique_lock<std::mutex> guard(lock_);
    if (stranger) --strangersBusy_;
    job = TakeLocked();
    if (job) continue;
    idle_.push_back(&self);
    self.wake.wait_for(guard, kIdleEnd, [&self] { return self.job != nullptr; });
    if (self.job) {
      job = std::move(self.job);
      continue;
    }
    idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
    const bool last = --threads_ == 0;
    guard.unlock();
    // The memory of a burst goes back to the system once it is over.
    if (last) malloc_trim(0);
    return;
  }
}

}  // namespace

uint64_t AddListener(Listener listener) {
  static std::atomic<uint64_t> next{1};
  Reactor& loop = Loop();
  if (!loop.Running()) return 0;
  const uint64_t id = kListenerBit | next++;
  bool added = false;
  loop.Call([&] {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    added = epoll_ctl(loop.epoll_, EPOLL_CTL_ADD, listener.handle, &event) == 0;
    if (added) loop.listeners.emplace(id, std::move(listener));
  });
  return added ? id : 0;
}

void RemoveListener(uint64_t id) {
  if (id == 0) return;
  Reactor& loop = Loop();
  std::vector<std::unique_ptr<Peer>> silent;
  loop.Call([&] {
    auto it = loop.listeners.find(id);
    if (it == loop.listeners.end()) return;
    epoll_ctl(loop.epoll_, EPOLL_CTL_DEL, it->second.handle, nullptr);
    loop.listeners.erase(it);
    std::vector<uint64_t> ids;
    for (const auto& [key, peer] : loop.waiting_)
      if (peer->listener == id && !peer->connection) ids.push_back(key);
    for (uint64_t key : ids) silent.push_back(loop.Unregister(key));
  });
  // Closed here, off the loop's thread.
  silent.clear();
}

bool Admit(std::unique_ptr<TAsyncSocket> socket, const PeerIdentity& peer,
           std::shared_ptr<ServerContext> context, ConnectionMaker make, uint64_t listener) {
  Reactor& loop = Loop();
  if (!loop.Running()) return false;
  auto admitted = MakePeer(std::move(socket), peer, std::move(context), make, listener);
  if (!admitted) return false;
  loop.Enter(std::move(admitted));
  return true;
}

int PoolThreads() { return Workers().Threads(); }

}  // namespace connection_loop
