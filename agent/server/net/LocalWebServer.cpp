#include "agent/server/net/LocalWebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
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

// One accepted peer (non-blocking with SOCK_NONBLOCK in `flags`), or -1 (none
// waiting, or an error).
int AcceptPeer(int listening, sockaddr_in& peer, int flags = 0) {
  socklen_t length = sizeof peer;
  int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | flags);
  // Out of descriptors: give the connections in progress a moment to end
  // instead of spinning on a listener that stays readable.
  if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return fd;
}

}  // namespace

namespace {

using SteadyClock = std::chrono::steady_clock;

// Keys of the set's entries that are not connections (a connection's key
// has a generation of 1 or more in its upper half). The listener has an
// entry in every lane, and a lane without a thread of its own is an entry
// of another lane; both keys hold the lane's number.
constexpr uint64_t kStopKey = 1;
constexpr uint64_t kHandKey = 2;
constexpr uint64_t kListenerKey = 16;
constexpr uint64_t kLaneKey = 32;
// A thread that has had nothing to do for this long ends, unless it is the
// last one.
constexpr auto kIdleThreadEnd = std::chrono::milliseconds(500);
// Under a steady load some threads wait long between two connections while
// others are all busy at times: the threads end no sooner than this after
// the last start, and one at a time, so that they do not end and start
// again all the while.
constexpr auto kSteadyThreads = std::chrono::seconds(2);
constexpr auto kThreadEndGap = std::chrono::milliseconds(100);
// A thread beyond one per lane that comes to wait on a lane where another
// thread waits already is not needed there: it ends soon after the start of
// the last thread, and shortly after the last end. While it stays, the two
// take their lane's reports one at a time, and every report wakes one of
// them, which costs the peer whose bytes do the waking (after a burst of new
// connections, several such threads would slow a steady load for seconds).
constexpr auto kSharedSteadyThreads = std::chrono::milliseconds(100);
constexpr auto kSharedThreadEndGap = std::chrono::milliseconds(10);
constexpr std::chrono::milliseconds EndGap(bool laneWatched) {
  return laneWatched ? kSharedThreadEndGap : kThreadEndGap;
}
// The set is divided into lanes, each an epoll set of its own: a
// connection belongs to one lane for its life, and a thread waits on its own
// lane only, so that a peer's bytes wake no thread but the one of its lane,
// and that thread takes whatever its lane has gathered at once (see
// SetThread). There is a lane per processor up to this many, and as many
// threads as lanes start as soon as none is left to wait on a lane. Beyond
// them a thread starts only when the ones there do not keep up (see
// WatchForStarvation): every thread more that waits is one more the peers'
// bytes wake, which costs them more than short requests take.
constexpr int kMaxLanes = 3;
// How long no thread may come back to the set before another starts: up to
// the processors, and beyond them (a download, a slow action).
constexpr auto kBusyAfter = std::chrono::milliseconds(2);
constexpr auto kStarvedAfter = std::chrono::milliseconds(10);
// A turn of serving a connection this long is a long one: while most turns
// are, a thread starts whenever all are busy, up to the processors.
constexpr auto kLongTurn = std::chrono::microseconds(500);
// How late a deadline may be closed at most: the thread that watches them
// wakes no more often than this.
constexpr auto kSweepStep = std::chrono::milliseconds(25);
// Accepts one thread makes in a row before it lets another take the listener.
constexpr int kAcceptRound = 64;
// Reports one wait takes at most, when no other thread waits.
constexpr int kBatch = 32;
// How long reports left for others may wait for a thread that waits.
constexpr auto kHandWait = std::chrono::milliseconds(1);
// A thread whose last wait found work looks at its lane this long before it
// sleeps: under a stream of requests the next one is mostly there by then,
// and a sleeping thread costs the peer that wakes it (and itself) far more
// than the look does. A thread that found nothing sleeps at once. Threads
// look only where there are at least twice as many processors as lanes:
// where there are fewer, a looking thread takes the processor that the
// peers on the same machine, or the other lanes, would have used.
constexpr auto kLookBeforeSleep = std::chrono::microseconds(50);

// The state word of a connection's slot: its generation in the upper half,
// these flags in the lower one.
constexpr uint64_t kOwned = 1;    // a thread serves the connection
constexpr uint64_t kPending = 2;  // bytes were reported while it did
constexpr uint64_t kLive = 4;     // the slot holds a connection
constexpr int64_t kNever = INT64_MAX;

int64_t Ticks(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Lowers `value` to `to` unless it is lower already.
void LowerTo(std::atomic<int64_t>& value, int64_t to) {
  int64_t now = value.load();
  while (to < now && !value.compare_exchange_weak(now, to)) {
  }
}

}  // namespace

// The listener, the silent peers and the kept-alive connections in a set of
// lanes (epoll sets), and the threads that wait on them. A connection is
// registered once, in one lane, for its whole life, and reported only when
// bytes come (edge-triggered). Its
// slot's state word says whether a thread serves it: the thread whose report
// finds it free owns it; one whose report finds it owned marks it pending
// and leaves it, and the owner, before it lets go, serves what that report
// announced. The generation in the word tells a late report for a closed
// connection from one for the connection now in its slot.
struct LocalConnectionSet {
  struct Slot {
    std::atomic<uint64_t> word{0};
    // When the connection closes unless it speaks (steady ticks), while no
    // thread owns it.
    std::atomic<int64_t> deadline{kNever};
    // Only the owner touches these: a peer that has not spoken yet, or a
    // connection between requests.
    std::unique_ptr<TSocket> silent;
    ConnectionOrigin origin = ConnectionOrigin::Lan;
    std::unique_ptr<LocalConnection> kept;
  };
  static constexpr uint32_t kChunkSlots = 1024;
  static constexpr uint32_t kMaxChunks = 4096;

  // One lane: an epoll set, and who watches it.
  struct Lane {
    int epoll = -1;
    // Threads waiting on it, and how often one came to.
    std::atomic<int> waiting{0};
    std::atomic<uint64_t> waits{0};
    // Threads whose lane it is (changed with the lock held). While it has
    // none, it is an entry of the lane `adopter`, whose threads serve it.
    int owners = 0;
    std::atomic<int> adopter{-1};
    // Reports a thread of the lane took beyond the one it serves: the
    // lane's threads take them after their turn, the others only once
    // they have waited for a moment (they were left at `since`, steady
    // ticks, when the list was empty before).
    std::mutex handLock;
    std::deque<uint64_t> handed;
    std::atomic<size_t> handedCount{0};
    std::atomic<int64_t> since{kNever};
  };

  ~LocalConnectionSet() {
    for (Lane& lane : lanes)
      if (lane.epoll >= 0) ::close(lane.epoll);
    if (wake >= 0) ::close(wake);
    if (hand >= 0) ::close(hand);
    for (auto& chunk : chunks) delete[] chunk.load();
  }

  Slot& At(uint32_t index) {
    return chunks[index / kChunkSlots].load(std::memory_order_acquire)[index % kChunkSlots];
  }

  Lane lanes[kMaxLanes];
  // The lanes in use (and the threads that start at once).
  int laneCount = 2;
  // The lane of the next connection.
  std::atomic<uint32_t> nextLane{0};
  int wake = -1;
  int hand = -1;
  int listener = -1;
  int upnp = 0;
  int sendTimeoutMs = 0;
  int silentMs = 0;
  AccessWindow* window = nullptr;
  std::shared_ptr<ServerContext> context;
  ConnectionMaker make = nullptr;

  std::mutex lock;
  std::condition_variable settled;
  std::atomic<bool> stop{false};
  std::atomic<int> threads{0};
  // Threads waiting on the set or taking peers off the listener, and threads
  // started that have not begun to wait yet.
  std::atomic<int> active{0};
  int starting = 0;
  // The processors: up to their number a thread beyond the lanes' own
  // starts sooner (see WatchForStarvation).
  int processors = 2;
  // Whether a thread whose wait found work looks before it sleeps.
  bool looks = false;
  std::atomic<bool> watching{false};
  // A waiting thread wakes for the deadlines; one sweeps them at a time.
  std::atomic<bool> sweeping{false};
  std::atomic<bool> sweepBusy{false};
  // No deadline of a connection nobody serves is earlier than this.
  std::atomic<int64_t> earliest{kNever};
  // Turns of serving a connection, and long ones among them, since the
  // starvation watch last looked.
  std::atomic<uint32_t> turns{0};
  std::atomic<uint32_t> longTurns{0};
  // When a thread last started, and when one last ended for being idle.
  SteadyClock::time_point lastStart{};
  SteadyClock::time_point lastEnd{};

  // The hand-over timer is set.
  std::atomic<bool> handTimer{false};

  // The slots: in chunks that stay where they are until the set ends.
  std::mutex slotLock;
  std::atomic<Slot*> chunks[kMaxChunks] = {};
  std::atomic<uint32_t> slotCount{0};
  std::vector<uint32_t> freeSlots;
};

namespace {

using Set = LocalConnectionSet;
using Slot = LocalConnectionSet::Slot;

void SetThread(std::shared_ptr<LocalConnectionSet> set);

// Whether a thread waits on the lane, itself or through its adopter.
bool Watched(const Set& set, int lane) {
  if (set.lanes[lane].waiting > 0) return true;
  const int adopter = set.lanes[lane].adopter;
  return adopter >= 0 && set.lanes[adopter].waiting > 0;
}

bool AllWatched(const Set& set) {
  for (int lane = 0; lane < set.laneCount; ++lane)
    if (!Watched(set, lane)) return false;
  return true;
}

// The lanes whose threads watch the lane: its own, or its adopter's.
int WatcherOf(const Set& set, int lane) {
  const int adopter = set.lanes[lane].adopter;
  return adopter >= 0 ? adopter : lane;
}

// Makes `lane` an entry of `to`, or no longer one.
void Adopt(Set& set, int lane, int to) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kLaneKey + static_cast<uint64_t>(lane);
  epoll_ctl(set.lanes[to].epoll, EPOLL_CTL_ADD, set.lanes[lane].epoll, &event);
  set.lanes[lane].adopter = to;
}

void Unadopt(Set& set, int lane) {
  const int adopter = set.lanes[lane].adopter;
  if (adopter < 0) return;
  epoll_ctl(set.lanes[adopter].epoll, EPOLL_CTL_DEL, set.lanes[lane].epoll, nullptr);
  set.lanes[lane].adopter = -1;
}

// Makes a lane whose threads are all busy an entry of a lane on which a
// thread waits; false when no thread waits on a lane of its own. Called with
// the lock held.
bool LendLane(Set& set, int lane) {
  if (set.lanes[lane].adopter >= 0) return false;
  for (int to = 0; to < set.laneCount; ++to) {
    if (to == lane || set.lanes[to].adopter >= 0 || set.lanes[to].waiting == 0) continue;
    Adopt(set, lane, to);
    return true;
  }
  return false;
}

// A thread that comes back to its lane takes it back if it was lent.
void TakeBackLane(Set& set, int lane) {
  if (set.lanes[lane].adopter < 0) return;
  std::lock_guard<std::mutex> guard(set.lock);
  if (set.lanes[lane].owners > 0) Unadopt(set, lane);
}

// The lane of a thread that starts: one without a thread of its own first,
// else one that nobody watches now (its threads are busy), else the one
// with the fewest threads. Called with the lock held.
int TakeLane(Set& set) {
  int chosen = -1;
  for (int lane = 0; lane < set.laneCount && chosen < 0; ++lane)
    if (set.lanes[lane].owners == 0) chosen = lane;
  for (int lane = 0; lane < set.laneCount && chosen < 0; ++lane)
    if (!Watched(set, lane)) chosen = lane;
  for (int lane = 0; lane < set.laneCount; ++lane)
    if (chosen < 0 || set.lanes[lane].owners < set.lanes[chosen].owners) chosen = lane;
  Unadopt(set, chosen);
  ++set.lanes[chosen].owners;
  return chosen;
}

// A thread that ends leaves its lane; the last one gives the lane, and the
// lanes it has adopted, to a lane that still has a thread. Called with the
// lock held.
void LeaveLane(Set& set, int lane) {
  if (--set.lanes[lane].owners > 0) return;
  int to = -1;
  for (int other = 0; other < set.laneCount && to < 0; ++other)
    if (set.lanes[other].owners > 0) to = other;
  if (to < 0) return;
  for (int other = 0; other < set.laneCount; ++other) {
    if (set.lanes[other].adopter != lane) continue;
    Unadopt(set, other);
    if (other != to) Adopt(set, other, to);
  }
  Unadopt(set, lane);
  Adopt(set, lane, to);
}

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

// Beyond one thread per lane, a further one starts only while all are busy
// and either most of the last turns were long ones or none has come back to
// the set for a moment: short requests keep the threads few, while long ones
// (a large listing, a download, a slow action) never leave the set unwatched
// for long. A turn that the machine made long now and then counts for
// little.
void WatchForStarvation(std::shared_ptr<LocalConnectionSet> set) {
  std::unique_lock<std::mutex> guard(set->lock);
  auto lastStarved = SteadyClock::now();
  SteadyClock::time_point lastBack[kMaxLanes];
  uint64_t waits[kMaxLanes];
  for (int lane = 0; lane < set->laneCount; ++lane) {
    lastBack[lane] = lastStarved;
    waits[lane] = set->lanes[WatcherOf(*set, lane)].waits;
  }
  bool longTurns = false;
  while (!set->stop) {
    set->settled.wait_for(guard, kBusyAfter, [&set] { return set->stop.load(); });
    if (set->stop) break;
    const auto now = SteadyClock::now();
    if (const uint32_t turns = set->turns.exchange(0)) longTurns = 2 * set->longTurns.exchange(0) >= turns;
    const bool below = set->threads < set->processors;
    bool starved = false;
    for (int lane = 0; lane < set->laneCount; ++lane) {
      const uint64_t back = set->lanes[WatcherOf(*set, lane)].waits;
      if (back != waits[lane]) {
        waits[lane] = back;
        lastBack[lane] = now;
      }
      if (Watched(*set, lane) ||
          !((below && longTurns) || now - lastBack[lane] >= (below ? kBusyAfter : kStarvedAfter)))
        continue;
      // A lane whose threads are all busy is lent to a lane whose thread
      // waits, until one of its own comes back; a thread starts only when
      // none waits anywhere or takes peers.
      if (LendLane(*set, lane)) {
        waits[lane] = set->lanes[WatcherOf(*set, lane)].waits;
        lastBack[lane] = now;
      } else if (set->active == 0) {
        starved = true;
      }
    }
    if (starved && set->starting == 0) {
      StartThread(set);
      lastStarved = now;
      for (auto& back : lastBack) back = now;
      continue;
    }
    if (now - lastStarved >= kIdleThreadEnd) break;
  }
  set->watching = false;
  set->settled.notify_all();
}

// Called with the lock held.
void KeepOneWaitingLocked(const std::shared_ptr<LocalConnectionSet>& set) {
  if (set->stop || set->starting > 0 || AllWatched(*set)) return;
  if (set->threads < set->laneCount) {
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

// Called by a thread about to serve, so that the set stays watched.
void KeepOneWaiting(const std::shared_ptr<LocalConnectionSet>& set) {
  if (AllWatched(*set) || (set->threads >= set->laneCount && set->watching)) return;
  std::lock_guard<std::mutex> guard(set->lock);
  KeepOneWaitingLocked(set);
}

// A thread leaves the set's watch; Stop waits for the last one.
void LeaveWatch(LocalConnectionSet& set) {
  if (set.active.fetch_sub(1) == 1 && set.stop) {
    std::lock_guard<std::mutex> guard(set.lock);
    set.settled.notify_all();
  }
}

// The processors this process may run on (fewer than the machine's under
// an affinity mask or a container's CPU set).
int UsableProcessors() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) return CPU_COUNT(&mask);
  return static_cast<int>(std::thread::hardware_concurrency());
}

uint64_t KeyOf(uint64_t word, uint32_t index) { return (word & ~uint64_t{0xFFFFFFFF}) | index; }

// A slot for a new connection, owned by the caller; nullptr when there are
// as many as the set can hold.
Slot* TakeSlot(Set& set, uint32_t& index) {
  std::lock_guard<std::mutex> guard(set.slotLock);
  if (!set.freeSlots.empty()) {
    index = set.freeSlots.back();
    set.freeSlots.pop_back();
  } else {
    index = set.slotCount.load();
    if (index / Set::kChunkSlots >= Set::kMaxChunks) return nullptr;
    if (index % Set::kChunkSlots == 0) set.chunks[index / Set::kChunkSlots].store(new Slot[Set::kChunkSlots]);
    Slot& fresh = set.At(index);
    fresh.word.store(uint64_t{1} << 32);
    set.slotCount.store(index + 1);
  }
  Slot& slot = set.At(index);
  slot.word.store((slot.word.load() & ~uint64_t{0xFFFFFFFF}) | kLive | kOwned);
  return &slot;
}

// Ends the owned slot's use: reports still on their way for it are passed
// by. The connection is handed back to the caller, to close without a lock.
void FreeSlot(Set& set, Slot& slot, uint32_t index, std::unique_ptr<TSocket>& silent,
              std::unique_ptr<LocalConnection>& kept) {
  silent = std::move(slot.silent);
  kept = std::move(slot.kept);
  uint64_t generation = (slot.word.load() >> 32) + 1;
  if ((generation & 0xFFFFFFFF) == 0) generation = 1;
  slot.word.store(generation << 32);
  std::lock_guard<std::mutex> guard(set.slotLock);
  set.freeSlots.push_back(index);
}

// Takes a reported connection; false when another thread serves it (it
// is then marked, so that its owner serves this report too) or the report
// is for a connection that has closed.
bool Claim(Set& set, uint64_t key, Slot*& found) {
  const uint32_t index = static_cast<uint32_t>(key);
  if (index >= set.slotCount.load(std::memory_order_acquire)) return false;
  Slot& slot = set.At(index);
  uint64_t word = slot.word.load();
  for (;;) {
    if ((word >> 32) != (key >> 32) || !(word & kLive)) return false;
    if (word & kOwned) {
      if ((word & kPending) || slot.word.compare_exchange_weak(word, word | kPending)) return false;
      continue;
    }
    if (slot.word.compare_exchange_weak(word, word | kOwned)) {
      found = &slot;
      return true;
    }
  }
}

// Lets an owned slot go; false when a report came for it meanwhile, which
// the owner then serves (the slot stays owned).
bool Release(Slot& slot) {
  uint64_t word = slot.word.load();
  for (;;) {
    if (word & kPending) {
      slot.word.store(word & ~kPending);
      return false;
    }
    if (slot.word.compare_exchange_weak(word, word & ~kOwned)) return true;
  }
}

// Lets the owned slot go and makes its deadline known to the waiting
// threads; false as Release. The deadline is made known only after the slot
// is free: a sweep passes owned slots by, and one that began meanwhile has
// forgotten the earlier deadlines.
bool ReleaseWatched(Set& set, Slot& slot, int64_t& ownEarliest) {
  const int64_t deadline = slot.deadline.load();
  if (!Release(slot)) return false;
  LowerTo(set.earliest, deadline);
  ownEarliest = std::min(ownEarliest, deadline);
  return true;
}

// Takes a free slot for the caller, as a report would.
bool Seize(Slot& slot, uint64_t word) { return slot.word.compare_exchange_strong(word, word | kOwned); }

// After the set has stopped, a connection it no longer watches goes on on
// the calling thread (a silent peer closes).
void ServeAfterStop(Set& set, Slot& slot, uint32_t index) {
  std::unique_ptr<TSocket> silent;
  std::unique_ptr<LocalConnection> kept;
  FreeSlot(set, slot, index, silent, kept);
  silent.reset();
  if (kept) kept->ServeToEnd();
}

// A slot that has just been let go: the stop may have passed it by while it
// was owned, and then nobody else comes for it.
void AfterRelease(Set& set, Slot& slot, uint32_t index) {
  if (!set.stop) return;
  const uint64_t word = slot.word.load();
  if ((word & (kLive | kOwned)) == kLive && Seize(slot, word)) ServeAfterStop(set, slot, index);
}

// Puts a connection (a silent peer, or one served straight from the
// listener) into the set for its next bytes. Bytes already there are
// reported at once. The connection closes when the set cannot take it.
void Enter(Set& set, std::unique_ptr<TSocket> silent, ConnectionOrigin origin,
           std::unique_ptr<LocalConnection> kept, SteadyClock::time_point deadline, int64_t& ownEarliest) {
  const int fd = silent ? silent->handle() : kept->NativeHandle();
  uint32_t index = 0;
  Slot* slot = TakeSlot(set, index);
  if (!slot) return;
  slot->silent = std::move(silent);
  slot->origin = origin;
  slot->kept = std::move(kept);
  slot->deadline.store(Ticks(deadline));
  const uint64_t word = slot->word.load();
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  event.data.u64 = KeyOf(word, index);
  // Free before it is registered: the first report takes it.
  ReleaseWatched(set, *slot, ownEarliest);
  const Set::Lane& lane = set.lanes[set.nextLane.fetch_add(1, std::memory_order_relaxed) % set.laneCount];
  if (epoll_ctl(lane.epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
    std::unique_ptr<TSocket> closing;
    std::unique_ptr<LocalConnection> ending;
    if (Seize(*slot, word & ~kOwned)) FreeSlot(set, *slot, index, closing, ending);
    return;
  }
  AfterRelease(set, *slot, index);
}

// Serves the owned slot's connection until nothing is left for it, then
// lets it go (or ends it).
void ServeSlot(const std::shared_ptr<Set>& set, Slot& slot, uint32_t index, int64_t& ownEarliest) {
  const auto began = SteadyClock::now();
  for (;;) {
    bool alive = true;
    if (slot.silent) {
      char first;
      const ssize_t peeked = ::recv(slot.silent->handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
      // Still silent: the head time-out set when it came goes on.
      if (!(peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        std::shared_ptr<ServerContext> context;
        {
          std::lock_guard<std::mutex> guard(set->lock);
          context = set->context;
        }
        if (context) slot.kept = set->make(std::move(slot.silent), std::move(context), slot.origin);
        slot.silent.reset();
      }
    }
    if (!slot.silent) {
      alive = slot.kept && slot.kept->ServeReady();
      const auto served = SteadyClock::now();
      set->turns.fetch_add(1, std::memory_order_relaxed);
      if (served - began >= kLongTurn) set->longTurns.fetch_add(1, std::memory_order_relaxed);
      if (alive) slot.deadline.store(Ticks(served + std::chrono::milliseconds(slot.kept->IdleWaitMs())));
    }
    if (!alive) {
      std::unique_ptr<TSocket> silent;
      std::unique_ptr<LocalConnection> kept;
      FreeSlot(*set, slot, index, silent, kept);
      return;
    }
    if (ReleaseWatched(*set, slot, ownEarliest)) break;
  }
  AfterRelease(*set, slot, index);
}

// Takes peers off the listener until none waits or the round is over, then
// arms the listener again. A peer whose request is already here is served by
// this thread (after the listener is armed, so that another thread takes the
// next one); silent ones go into the set. Called while the thread counts as
// active; leaves it.
void TakePeers(const std::shared_ptr<LocalConnectionSet>& set, int lane, int64_t& ownEarliest) {
  std::unique_ptr<TSocket> ready;
  ConnectionOrigin readyOrigin = ConnectionOrigin::Lan;
  for (int round = 0; round < kAcceptRound && !ready; ++round) {
    sockaddr_in peer{};
    int handle = AcceptPeer(set->listener, peer, SOCK_NONBLOCK);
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
    auto socket = std::make_unique<TSocket>(handle, peer.sin_addr.s_addr, true);
    socket->TakeSendTimeout(set->sendTimeoutMs);
    const ConnectionOrigin origin = loopback ? ConnectionOrigin::Loopback : ConnectionOrigin::Lan;
    char first;
    const ssize_t peeked = ::recv(handle, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Enter(*set, std::move(socket), origin, nullptr,
            SteadyClock::now() + std::chrono::milliseconds(set->silentMs), ownEarliest);
      continue;
    }
    ready = std::move(socket);
    readyOrigin = origin;
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = kListenerKey + static_cast<uint64_t>(lane);
  epoll_ctl(set->lanes[lane].epoll, EPOLL_CTL_MOD, set->listener, &event);
  std::shared_ptr<ServerContext> context;
  if (ready) {
    std::lock_guard<std::mutex> guard(set->lock);
    context = set->context;
    KeepOneWaitingLocked(set);
  }
  LeaveWatch(*set);
  if (!ready || !context) return;
  std::unique_ptr<LocalConnection> connection = set->make(std::move(ready), std::move(context), readyOrigin);
  if (!connection->ServeReady()) return;
  if (set->stop) {
    connection->ServeToEnd();
    return;
  }
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(connection->IdleWaitMs());
  Enter(*set, nullptr, readyOrigin, std::move(connection), deadline, ownEarliest);
}

// How long a thread may wait before a deadline passes or it has been idle for
// long enough to end (-1: no end).
int WaitMs(const Set& set, SteadyClock::time_point now, SteadyClock::time_point idleEnd, int64_t ownEarliest,
           bool sweeper) {
  const int64_t earliest = set.earliest.load();
  // The only thread has no reason to wake but a deadline.
  if (set.threads == 1 && earliest == kNever && ownEarliest == kNever) return -1;
  int64_t until = Ticks(idleEnd);
  // Most deadlines belong to connections that spoke again before them: one
  // thread watches them, in steps, instead of every thread waking for each.
  // A thread that has just opened a deadline wakes for it itself.
  if (sweeper && earliest != kNever) until = std::min(until, std::max(earliest, Ticks(now + kSweepStep)));
  until = std::min(until, ownEarliest);
  const int64_t left = (until - Ticks(now)) / 1000000;
  return left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX - 1)) + 1;
}

// Closes the connections nobody serves whose deadline has passed. A
// connection whose bytes were reported while it was taken is served.
void Sweep(const std::shared_ptr<Set>& set, SteadyClock::time_point now, int64_t& ownEarliest) {
  if (set->earliest.load() > Ticks(now) || set->sweepBusy.exchange(true)) return;
  set->earliest.store(kNever);
  const int64_t nowTicks = Ticks(now);
  int64_t next = kNever;
  std::vector<std::unique_ptr<TSocket>> closing;
  std::vector<std::unique_ptr<LocalConnection>> ending;
  std::vector<std::pair<Slot*, uint32_t>> spoken;
  const uint32_t count = set->slotCount.load(std::memory_order_acquire);
  for (uint32_t index = 0; index < count; ++index) {
    Slot& slot = set->At(index);
    const uint64_t word = slot.word.load();
    if ((word & (kLive | kOwned)) != kLive) continue;
    const int64_t deadline = slot.deadline.load();
    if (deadline > nowTicks) {
      next = std::min(next, deadline);
      continue;
    }
    if (!Seize(slot, word)) continue;
    // Served meanwhile: its deadline is a new one.
    if (slot.deadline.load() > nowTicks) {
      next = std::min(next, slot.deadline.load());
      if (!Release(slot)) spoken.emplace_back(&slot, index);
      continue;
    }
    closing.emplace_back();
    ending.emplace_back();
    FreeSlot(*set, slot, index, closing.back(), ending.back());
  }
  LowerTo(set->earliest, next);
  set->sweepBusy.store(false);
  closing.clear();
  ending.clear();
  for (auto& [slot, index] : spoken) ServeSlot(set, *slot, index, ownEarliest);
}

// Serves one report: the listener's or a connection's. Called while the
// thread counts as active; leaves it.
void Serve(const std::shared_ptr<Set>& set, uint64_t key, int64_t& ownEarliest) {
  if (key >= kListenerKey && key < kListenerKey + set->laneCount) {
    TakePeers(set, static_cast<int>(key - kListenerKey), ownEarliest);
    return;
  }
  LeaveWatch(*set);
  Slot* slot = nullptr;
  if (key == kStopKey || key == kHandKey || !Claim(*set, key, slot)) return;
  KeepOneWaiting(set);
  ServeSlot(set, *slot, static_cast<uint32_t>(key), ownEarliest);
}

// Leaves reports for the other threads. The thread takes them itself after
// its turn; one that waits wakes for them only if they are still there a
// moment later, since short turns are over before it would run. Called
// while the thread counts as active.
void HandOver(Set& set, int home, const uint64_t* keys, size_t count) {
  Set::Lane& lane = set.lanes[home];
  {
    std::lock_guard<std::mutex> guard(lane.handLock);
    if (lane.handed.empty()) lane.since.store(Ticks(SteadyClock::now()));
    lane.handed.insert(lane.handed.end(), keys, keys + count);
    lane.handedCount.store(lane.handed.size());
  }
  if (set.active > 1 && !set.handTimer.exchange(true)) {
    itimerspec after{};
    after.it_value.tv_nsec = std::chrono::nanoseconds(kHandWait).count();
    timerfd_settime(set.hand, 0, &after, nullptr);
  }
}

// Whether a report left in the lane is for the calling thread: one of its
// own lane, or of another lane whose threads have left it for a moment.
bool HandedFor(const Set& set, int lane, int home, int64_t now) {
  const Set::Lane& other = set.lanes[lane];
  return other.handedCount.load() > 0 &&
         (lane == home || now - other.since.load() >= std::chrono::nanoseconds(kHandWait).count());
}

// The lane of a report left for the calling thread, or -1.
int HandedLane(const Set& set, int home) {
  if (HandedFor(set, home, home, 0)) return home;
  int64_t now = 0;
  for (int lane = 0; lane < set.laneCount; ++lane) {
    if (lane == home || set.lanes[lane].handedCount.load() == 0) continue;
    if (now == 0) now = Ticks(SteadyClock::now());
    if (HandedFor(set, lane, home, now)) return lane;
  }
  return -1;
}

// A report left for the calling thread; the thread then counts as active.
bool TakeHanded(Set& set, int home, uint64_t& key) {
  const int from = HandedLane(set, home);
  if (from < 0) return false;
  Set::Lane& lane = set.lanes[from];
  std::lock_guard<std::mutex> guard(lane.handLock);
  if (lane.handed.empty() || set.stop) return false;
  key = lane.handed.front();
  lane.handed.pop_front();
  lane.handedCount.store(lane.handed.size());
  ++set.active;
  return true;
}

// Whether the calling thread may end now: threads end one at a time and
// not soon after a start (sooner when another thread waits on the lane of
// the calling one). Called with the lock held.
bool MayEnd(Set& set, SteadyClock::time_point now, bool laneWatched = false) {
  const std::chrono::milliseconds steady = laneWatched ? kSharedSteadyThreads : kSteadyThreads;
  if (now - set.lastStart < steady || now - set.lastEnd < EndGap(laneWatched)) return false;
  set.lastEnd = now;
  return true;
}

// Whether a thread beyond one per lane may end now.
bool EndSurplus(Set& set, SteadyClock::time_point now, bool laneWatched) {
  std::lock_guard<std::mutex> guard(set.lock);
  return set.threads > set.laneCount && MayEnd(set, now, laneWatched);
}

// Adds the reports of one wait to `keys` (which holds `work` of at most
// kBatch): connections and the listener; the lanes reported, which this
// lane has adopted, go to `adopted` (`adoptedCount` of them).
void TakeReports(Set& set, const epoll_event* events, int n, uint64_t* keys, int& work, int* adopted,
                 int& adoptedCount) {
  for (int i = 0; i < n; ++i) {
    const uint64_t key = events[i].data.u64;
    if (key == kHandKey) {
      set.handTimer.store(false);
    } else if (key >= kLaneKey && key < kLaneKey + set.laneCount) {
      if (adopted) adopted[adoptedCount++] = static_cast<int>(key - kLaneKey);
    } else if (key != kStopKey && work < kBatch) {
      keys[work++] = key;
    }
  }
}

void SetThread(std::shared_ptr<LocalConnectionSet> set) {
  int home = 0;
  {
    std::lock_guard<std::mutex> guard(set->lock);
    --set->starting;
    home = TakeLane(*set);
  }
  LocalConnectionSet::Lane& lane = set->lanes[home];
  auto lastWork = SteadyClock::now();
  auto nextSurplusCheck = lastWork;
  // The earliest deadline this thread has opened since it last waited.
  int64_t ownEarliest = kNever;
  epoll_event events[kBatch];
  uint64_t keys[kBatch];
  int adopted[kMaxLanes];
  bool found = false;
  for (;;) {
    if (set->stop) break;
    uint64_t key = 0;
    if (TakeHanded(*set, home, key)) {
      lastWork = SteadyClock::now();
      Serve(set, key, ownEarliest);
      Sweep(set, lastWork, ownEarliest);
      continue;
    }
    const int others = set->active.fetch_add(1);
    // A report left just before this thread came to wait.
    if (HandedLane(*set, home) >= 0) {
      LeaveWatch(*set);
      continue;
    }
    const auto now = SteadyClock::now();
    // As many threads as start at once wait already, or another one waits
    // on this thread's lane: this one is not needed now (it may still be
    // needed in a moment, hence the gaps; a thread asks no more often than
    // their gap allows, so that the lock stays off the way of each request).
    const bool laneWatched = lane.waiting.load() > 0;
    if ((others >= set->laneCount || laneWatched) && set->threads > set->laneCount && now >= nextSurplusCheck) {
      nextSurplusCheck = now + EndGap(laneWatched);
      if (EndSurplus(*set, now, laneWatched)) {
        LeaveWatch(*set);
        break;
      }
    }
    const bool sweeper = !set->sweeping.exchange(true);
    const int waitMs = WaitMs(*set, now, lastWork + kIdleThreadEnd, ownEarliest, sweeper);
    ownEarliest = kNever;
    // With other threads waiting on the lane, each takes one report; alone,
    // a thread takes what its lane has gathered.
    TakeBackLane(*set, home);
    const int laneOthers = lane.waiting.fetch_add(1);
    ++lane.waits;
    const int most = laneOthers == 0 ? kBatch : 1;
    int n = 0;
    if (found && laneOthers == 0 && set->looks) {
      const auto until = now + kLookBeforeSleep;
      do {
        n = epoll_wait(lane.epoll, events, most, 0);
      } while (n == 0 && SteadyClock::now() < until);
    }
    if (n == 0) n = epoll_wait(lane.epoll, events, most, waitMs);
    found = n > 0;
    lane.waiting.fetch_sub(1);
    if (sweeper) set->sweeping.store(false);
    const auto woken = SteadyClock::now();
    if (set->stop) {
      LeaveWatch(*set);
      break;
    }
    // Connections whose bytes were reported are taken before the deadlines
    // are looked at: the bytes came within them.
    int work = 0;
    int adoptedCount = 0;
    TakeReports(*set, events, n, keys, work, adopted, adoptedCount);
    // A lane without a thread of its own was reported: its reports are taken
    // as this lane's.
    for (int i = 0; i < adoptedCount && work < most; ++i) {
      const int got = epoll_wait(set->lanes[adopted[i]].epoll, events, most - work, 0);
      int none = 0;
      TakeReports(*set, events, got, keys, work, nullptr, none);
    }
    if (work > 1) HandOver(*set, home, keys + 1, static_cast<size_t>(work - 1));
    if (work == 0) {
      LeaveWatch(*set);
      Sweep(set, woken, ownEarliest);
      if (n == 0 && woken - lastWork >= kIdleThreadEnd) {
        std::lock_guard<std::mutex> guard(set->lock);
        // Idle for long enough, and another thread still waits on the set.
        if (set->active > 0 && MayEnd(*set, woken)) break;
        diagSocket.Drop();
        lastWork = woken;
      }
      continue;
    }
    lastWork = woken;
    Serve(set, keys[0], ownEarliest);
    Sweep(set, woken, ownEarliest);
  }
  {
    std::lock_guard<std::mutex> guard(set->lock);
    --set->threads;
    if (!set->stop) LeaveLane(*set, home);
    set->settled.notify_all();
  }
  // The next thread still waiting sees the stop too.
  if (set->stop) {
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
  set->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  set->hand = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  set->listener = handle_;
  set->upnp = context->IntConfig("UPnP");
  set->sendTimeoutMs = context->limits.sendTimeoutMs;
  set->silentMs = context->limits.headTimeoutMs;
  set->window = window;
  set->context = context;
  set->make = makeConnection;
  set->processors = std::max(2, UsableProcessors());
  set->laneCount = std::min(kMaxLanes, set->processors);
  set->looks = set->processors >= 2 * set->laneCount;
  // Peers are taken until none is left, never waited for.
  ::fcntl(handle_, F_SETFL, ::fcntl(handle_, F_GETFL) | O_NONBLOCK);
  // Every lane has the listener; every waiting thread sees the stop, and
  // wakes for reports left too long.
  bool ready = set->wake >= 0 && set->hand >= 0;
  for (int index = 0; index < set->laneCount && ready; ++index) {
    LocalConnectionSet::Lane& lane = set->lanes[index];
    lane.epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event listening{};
    listening.events = EPOLLIN | EPOLLONESHOT;
    listening.data.u64 = kListenerKey + static_cast<uint64_t>(index);
    epoll_event stopping{};
    stopping.events = EPOLLIN;
    stopping.data.u64 = kStopKey;
    epoll_event handing{};
    handing.events = EPOLLIN | EPOLLET;
    handing.data.u64 = kHandKey;
    ready = lane.epoll >= 0 && epoll_ctl(lane.epoll, EPOLL_CTL_ADD, handle_, &listening) == 0 &&
            epoll_ctl(lane.epoll, EPOLL_CTL_ADD, set->wake, &stopping) == 0 &&
            epoll_ctl(lane.epoll, EPOLL_CTL_ADD, set->hand, &handing) == 0;
  }
  if (!ready) {
    Close();
    return false;
  }
  // Until their threads start, the first lane's thread serves the others.
  for (int index = 1; index < set->laneCount; ++index) Adopt(*set, index, 0);
  {
    std::lock_guard<std::mutex> guard(set->lock);
    KeepOneWaitingLocked(set);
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
    {
      std::lock_guard<std::mutex> guard(set_->lock);
      set_->stop = true;
      uint64_t one = 1;
      [[maybe_unused]] ssize_t written = ::write(set_->wake, &one, sizeof one);
      set_->settled.notify_all();
    }
    {
      // Reports left for other threads: their connections are taken below.
      for (LocalConnectionSet::Lane& lane : set_->lanes) {
        std::lock_guard<std::mutex> guard(lane.handLock);
        lane.handed.clear();
        lane.handedCount.store(0);
      }
    }
    {
      // No thread waits on the set, takes peers or watches any more.
      std::unique_lock<std::mutex> guard(set_->lock);
      set_->settled.wait(guard,
                         [this] { return set_->active == 0 && set_->starting == 0 && !set_->watching; });
      set_->context.reset();
    }
    // Silent peers close; kept-alive connections go on, each on a thread of
    // its own, until their idle wait ends them. Those being served go on on
    // their thread.
    std::vector<std::unique_ptr<TSocket>> silent;
    std::vector<std::unique_ptr<LocalConnection>> parked;
    const uint32_t count = set_->slotCount.load();
    for (uint32_t index = 0; index < count; ++index) {
      LocalConnectionSet::Slot& slot = set_->At(index);
      const uint64_t word = slot.word.load();
      if ((word & (kLive | kOwned)) != kLive || !Seize(slot, word)) continue;
      silent.emplace_back();
      parked.emplace_back();
      FreeSlot(*set_, slot, index, silent.back(), parked.back());
    }
    silent.clear();
    for (auto& connection : parked) {
      if (!connection) continue;
      try {
        std::thread([connection = std::move(connection)] { connection->ServeToEnd(); }).detach();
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
