/*
 * Relays outside connections to signed-in clients. Each control connection gets a worker thread,
 * and its first line decides its role: LOGIN makes it a long-lived link that can open public
 * ports, ATTACH makes it the data path for one waiting visitor. A visitor accepted on a public
 * port is parked under a random token, the token goes to the client over its link, and the
 * connection that attaches with it is joined to the visitor. One mutex guards the shared tables.
 * Threads are woken by shutting their sockets down, and are joined without that mutex held.
 */
#include "tools/relay-broker/RelayBroker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "platform/fs/Files.h"
#include "platform/relay/RelayProtocol.h"
#include "platform/relay/VNStack.h"

namespace relaybroker {
namespace {

using namespace platform::relay;
using Clock = std::chrono::steady_clock;

// Threads that end by themselves; finished ones are joined on the next spawn.
class ThreadSet {
 public:
  // Joining under the lock is short, because done is set as the thread's last step.
  void Spawn(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    // Shared by the thread and its list entry, so the flag outlives whichever of them goes first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([body = std::move(body), done] {
                          body();
                          done->store(true);
                        }),
                        done});
  }
  // The list is swapped out and joined without the lock, so a running body can still call Spawn.
  // The loop repeats until a pass finds nothing new.
  void JoinAll() {
    for (;;) {
      std::list<Entry> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& entry : threads) entry.thread.join();
    }
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Entry> threads_;
};

// The counter is not read back anywhere here, so the descriptor stays readable: one signal wakes
// each thread polling it, now or later.
void Signal(int fd) {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

// Waits for `fd` to become readable or `stopFd` to be signalled; true when
// `fd` is readable.
bool WaitReadable(int fd, int stopFd, int timeoutMs) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  int r = ::poll(fds, 2, timeoutMs);
  // A stop wins even when fd is readable too; a timeout or a poll error also gives false.
  return r > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

// For an address that is neither IPv4 nor IPv6 the text is empty and port keeps its value.
std::string PeerHost(const sockaddr_storage& addr, uint16_t& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  }
  return text;
}

}  // namespace

class RelayBroker::Impl {
 public:
  explicit Impl(BrokerConfig config) : config_(std::move(config)) {}

  bool Start(std::string& error) {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listenFd_ = ListenTcp(config_.host, config_.port, 64);
    if (listenFd_ < 0 || stopFd_ < 0) {
      error = "cannot listen on " + config_.host + ":" + std::to_string(config_.port);
      return false;
    }
    // Asked of the socket, because the configured port may be 0 and the system then chooses one.
    controlPort_ = LocalPort(listenFd_);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

  void Stop() {
    // The first call does the work and later ones return at once, so an explicit Stop followed by
    // the destructor is fine.
    if (stopping_.exchange(true)) return;
    if (stopFd_ >= 0) Signal(stopFd_);
    {
      std::lock_guard lock(mutex_);
      // Shutdown wakes workers blocked on these sockets but keeps the numbers taken; the owners
      // close them. A descriptor registered after this pass is shut down by TrackFd, which sees
      // stopping_ under the same mutex.
      for (int fd : liveFds_) ::shutdown(fd, SHUT_RDWR);
    }
    // The accept thread is the one that spawns workers, so it must be gone before they are joined.
    if (acceptThread_.joinable()) acceptThread_.join();
    workers_.JoinAll();
    std::vector<std::shared_ptr<Link>> links;
    {
      std::lock_guard lock(mutex_);
      // Copied out first because EndLink locks mutex_ itself and the mutex is not recursive.
      for (auto& [name, link] : links_) links.push_back(link);
    }
    for (auto& link : links) EndLink(link);
    std::lock_guard lock(mutex_);
    for (auto& [token, pending] : pending_) CloseFd(pending.fd);
    pending_.clear();
    if (listenFd_ >= 0) ::close(listenFd_);
    // Closed last, since the accept loop and the exposure loops poll it until they are joined.
    if (stopFd_ >= 0) ::close(stopFd_);
    listenFd_ = stopFd_ = -1;
  }

  uint16_t ControlPort() const { return controlPort_; }

  void SetEventSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(sinkMutex_);
    sink_ = std::move(sink);
  }

  uint16_t PublicPort(const std::string& account, uint16_t relayPort) const {
    std::lock_guard lock(mutex_);
    return PublicPortLocked(account, relayPort);
  }

  uint16_t WaitForPublicPort(const std::string& account, uint16_t relayPort, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    uint16_t port = 0;
    // The predicate stores the port it finds, so after a timeout port holds the 0 of the last
    // look.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return (port = PublicPortLocked(account, relayPort)) != 0; });
    return port;
  }

  // Counts accepted sign-ins since the start, takeovers included; it does not go down when a link
  // ends.
  int SignInCount(const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = signIns_.find(account);
    return it == signIns_.end() ? 0 : it->second;
  }

  bool WaitForSignInCount(const std::string& account, int count, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      auto it = signIns_.find(account);
      return it != signIns_.end() && it->second >= count;
    });
  }

  bool SignedIn(const std::string& account) const {
    std::lock_guard lock(mutex_);
    return links_.count(account) > 0;
  }

  bool CutLink(const std::string& account) {
    std::shared_ptr<Link> link;
    {
      std::lock_guard lock(mutex_);
      auto it = links_.find(account);
      if (it == links_.end()) return false;
      // The copy keeps the link alive once EndLink has taken it out of the table.
      link = it->second;
    }
    EndLink(link);
    return true;
  }

  // Replaces an earlier refusal for the account. With a count of 2, the next two sign-ins get the
  // code, whatever their password, and the third is checked normally.
  void RefuseSignIns(const std::string& account, int code, int count) {
    std::lock_guard lock(mutex_);
    refusals_[account] = {code, count};
  }

 private:
  struct Link;

  // One public listener of a link: relayPort is the number the client asked for, publicPort the
  // one really bound on this machine.
  struct Exposure {
    uint16_t relayPort = 0;
    uint16_t publicPort = 0;
    int listenFd = -1;
    int stopFd = -1;
    std::thread thread;
  };

  struct Link {
    std::string account;
    std::string antioverlap;
    // Closed by RunLink alone; other threads may only shut it down.
    int fd = -1;
    // Replies from the link's worker and INCOMING notices from its exposure threads share the
    // socket, and the lock keeps their lines from mixing.
    std::mutex sendMutex;
    std::map<uint16_t, std::unique_ptr<Exposure>> exposures;  // guarded by Impl::mutex_
    bool ended = false;                                       // guarded by Impl::mutex_
    bool Send(const std::vector<std::string>& fields) {
      std::lock_guard lock(sendMutex);
      return SendLine(fd, JoinFields(fields));
    }
  };

  struct Pending {
    int fd = -1;
    std::shared_ptr<Link> link;
    Clock::time_point since;
  };

  // Called without mutex_ held, so the sink may query the broker. It runs under sinkMutex_, so
  // calls do not overlap, and a sink that calls SetEventSink would deadlock.
  void Emit(const std::string& line) {
    std::lock_guard lock(sinkMutex_);
    if (sink_) sink_(line);
  }

  const BrokerAccount* FindAccount(const std::string& name) const {
    for (const auto& a : config_.accounts)
      if (a.name == name) return &a;
    return nullptr;
  }

  // The caller holds mutex_. An account without a link and a port that is not exposed both give 0.
  uint16_t PublicPortLocked(const std::string& account, uint16_t relayPort) const {
    auto it = links_.find(account);
    if (it == links_.end()) return 0;
    auto e = it->second->exposures.find(relayPort);
    return e == it->second->exposures.end() ? 0 : e->second->publicPort;
  }

  // Every descriptor of a peer is registered, so that Stop can wake its thread.
  void TrackFd(int fd) {
    std::lock_guard lock(mutex_);
    liveFds_.insert(fd);
    // Stop may already have gone through liveFds_, in which case nobody else would wake this peer.
    if (stopping_) ::shutdown(fd, SHUT_RDWR);
  }
  // The caller holds mutex_. Leaving the set and closing happen under one lock, so Stop cannot
  // shut down a number that the system has since given to another socket.
  void CloseFd(int fd) {
    if (fd < 0) return;
    liveFds_.erase(fd);
    ::close(fd);
  }
  void CloseTracked(int fd) {
    std::lock_guard lock(mutex_);
    CloseFd(fd);
  }

  void AcceptLoop() {
    while (!stopping_) {
      if (!WaitReadable(listenFd_, stopFd_, -1)) {
        if (stopping_) break;
        continue;
      }
      int fd = AcceptTcp(listenFd_);
      if (fd < 0) continue;
      // Registered before its worker starts, so Stop can reach the peer from the first moment.
      TrackFd(fd);
      workers_.Spawn([this, fd] { ServeControl(fd); });
    }
  }

  void ServeControl(int fd) {
    // The nonce is new for each connection and goes into the sign-in proof, so a proof from one
    // connection does not fit another.
    std::string nonce = RandomHex(16);
    LineReader reader(fd);
    std::optional<std::vector<std::string>> first;
    if (SendLine(fd, JoinFields({"CVRELAY", std::to_string(kProtocolVersion), nonce}))) {
      // The time limit covers this first line only; a link that has signed in may stay silent.
      auto line = reader.ReadLine(config_.attachTimeoutMs);
      if (line) first = SplitFields(*line);
    }
    if (first && !first->empty() && (*first)[0] == "LOGIN") {
      RunLink(fd, reader, nonce, *first);
    } else if (first && first->size() >= 2 && (*first)[0] == "ATTACH") {
      RunAttach(fd, (*first)[1]);
    } else {
      CloseTracked(fd);
    }
  }

  // 0 when the sign-in is accepted.
  int CheckSignIn(const std::vector<std::string>& login, const std::string& nonce) {
    // The fields are LOGIN, account, proof and anti-overlap id.
    if (login.size() < 4) return VN_ERROR_INPUT_VALUE;
    const std::string& account = login[1];
    std::lock_guard lock(mutex_);
    auto refusal = refusals_.find(account);
    if (refusal != refusals_.end() && refusal->second.second > 0) {
      --refusal->second.second;
      return refusal->second.first;
    }
    const BrokerAccount* known = FindAccount(account);
    // An unknown account and a wrong password give the same code, so the answer does not tell
    // which it was.
    if (!known || !ConstantTimeEquals(login[2], SignInProof(known->password, nonce, account)))
      return VN_ERROR_AUTH;
    return 0;
  }

  // Runs on the connection's worker for the link's whole life and owns the descriptor on each way
  // out.
  void RunLink(int fd, LineReader& reader, const std::string& nonce, const std::vector<std::string>& login) {
    int code = CheckSignIn(login, nonce);
    auto link = std::make_shared<Link>();
    link->fd = fd;
    if (code == 0) {
      link->account = login[1];
      link->antioverlap = login[3];
      // Comes after the proof is checked, because Admit may end the account's present link.
      code = Admit(link);
    }
    if (code != 0) {
      SendLine(fd, JoinFields({"ERR", std::to_string(code)}));
      CloseTracked(fd);
      return;
    }
    const BrokerAccount* account = FindAccount(link->account);
    std::string relayAddress = account->relayAddress.empty() ? config_.host : account->relayAddress;
    if (link->Send({"OK", relayAddress})) {
      Emit("signin " + link->account + " " + relayAddress);
      ServeLink(link, reader);
    }
    // The descriptor is closed only here, after the link has ended, so no
    // other thread shuts down a number that was reused meanwhile.
    EndLink(link);
    CloseTracked(fd);
  }

  void ServeLink(const std::shared_ptr<Link>& link, LineReader& reader) {
    while (auto line = reader.ReadLine()) {
      auto fields = SplitFields(*line);
      // Without a second field there is no request id to answer with, so the line is skipped and
      // the link goes on.
      if (!fields || fields->size() < 2) continue;
      const auto& f = *fields;
      int result = VN_ERROR_NOTSUPPORTED;
      // -1: no port, or none that parses.
      const int port = f.size() >= 3 ? ParseNumber(f[2]).value_or(-1) : -1;
      if (f[0] == "LISTEN" && port > 0 && port < 65536) {
        result = Expose(link, static_cast<uint16_t>(port));
      } else if (f[0] == "UNLISTEN" && port >= 0) {
        // Giving up a port that is not exposed still answers 0.
        Unexpose(link, static_cast<uint16_t>(port));
        result = 0;
      } else if (f[0] == "PING") {
        result = 0;
      }
      // The reply repeats the request's id, so a LISTEN with id 7 that works is answered with the
      // fields R, 7 and 0.
      if (!link->Send({"R", f[1], std::to_string(result)})) break;
    }
  }

  // Takes the account's place for the new link: a second sign-in is refused
  // unless it carries the same anti-overlap id, which takes the old link over.
  int Admit(const std::shared_ptr<Link>& link) {
    std::shared_ptr<Link> old;
    {
      std::lock_guard lock(mutex_);
      auto it = links_.find(link->account);
      if (it != links_.end()) {
        // An empty id does not match even another empty one, so clients without an id cannot take
        // a link over.
        if (link->antioverlap.empty() || it->second->antioverlap != link->antioverlap)
          return VN_ERROR_SAME_USER_CONN;
        old = it->second;
      }
    }
    // EndLink locks mutex_ and waits for threads that need it, so it runs between the two locked
    // parts.
    if (old) EndLink(old);
    std::lock_guard lock(mutex_);
    if (stopping_) return VN_ERROR_MAINTENANCE;
    // Looked up again because another sign-in may have taken the place while the mutex was free.
    if (links_.count(link->account)) return VN_ERROR_SAME_USER_CONN;
    links_[link->account] = link;
    ++signIns_[link->account];
    changed_.notify_all();
    return 0;
  }

  // Ends a link once: its public ports close, its relayed connections and
  // its waiting peers are dropped.
  void EndLink(const std::shared_ptr<Link>& link) {
    std::map<uint16_t, std::unique_ptr<Exposure>> exposures;
    {
      std::lock_guard lock(mutex_);
      // The link's own worker, CutLink, a takeover and Stop can all get here; the first does the
      // work and the others return.
      if (link->ended) return;
      link->ended = true;
      ::shutdown(link->fd, SHUT_RDWR);
      // Taken out under the lock but closed after it, as CloseExposure joins threads that may be
      // waiting for mutex_.
      exposures.swap(link->exposures);
      auto it = links_.find(link->account);
      // The place is cleared only if it still belongs to this link, so a successor under the same
      // name stays.
      if (it != links_.end() && it->second == link) links_.erase(it);
      for (auto p = pending_.begin(); p != pending_.end();) {
        if (p->second.link == link) {
          CloseFd(p->second.fd);
          p = pending_.erase(p);
        } else {
          ++p;
        }
      }
      // Pumped sockets are only shut down here; RunAttach, which is still using them, closes them
      // once Pump returns.
      for (auto& [fd, owner] : pumps_)
        if (owner == link.get()) ::shutdown(fd, SHUT_RDWR);
      changed_.notify_all();
    }
    for (auto& [port, exposure] : exposures) CloseExposure(*exposure, link->account);
    if (!link->account.empty()) Emit("signout " + link->account);
  }

  // Signals and joins before closing, because the loop polls both descriptors. Do not call it with
  // mutex_ held or from the exposure's own thread, as the join would not end.
  void CloseExposure(Exposure& exposure, const std::string& account) {
    Signal(exposure.stopFd);
    if (exposure.thread.joinable()) exposure.thread.join();
    ::close(exposure.listenFd);
    ::close(exposure.stopFd);
    Emit("unexpose " + account + " " + std::to_string(exposure.relayPort));
  }

  int Expose(const std::shared_ptr<Link>& link, uint16_t relayPort) {
    // Stays 0 when the account has no fixed public port for this relay port, and the system then
    // picks one.
    uint16_t wanted = 0;
    if (const BrokerAccount* account = FindAccount(link->account)) {
      auto it = account->publicPorts.find(relayPort);
      if (it != account->publicPorts.end()) wanted = it->second;
    }
    {
      std::lock_guard lock(mutex_);
      if (link->ended) return VN_ERROR_DISCONN;
      // Only the link's own worker adds exposures, so no other thread can slip the same port in
      // between this check and the insert below.
      if (link->exposures.count(relayPort)) return VN_ERROR_DUP_PORT;
    }
    auto exposure = std::make_unique<Exposure>();
    exposure->relayPort = relayPort;
    exposure->listenFd = ListenTcp(config_.host, wanted, 128);
    if (exposure->listenFd < 0) return VN_ERROR_NOTENOUGH_PORT;
    exposure->publicPort = LocalPort(exposure->listenFd);
    exposure->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Exposure* raw = exposure.get();
    // The thread shares ownership of the link and points at the exposure, whose address stays the
    // same when the unique_ptr moves into the map.
    raw->thread = std::thread([this, link, raw] { ExposureLoop(link, *raw); });
    // Built before the exposure enters the map, because from then on EndLink may destroy it at any
    // time.
    std::string line = "expose " + link->account + " " + std::to_string(relayPort) + " " + config_.host + ":" +
                       std::to_string(raw->publicPort);
    {
      std::lock_guard lock(mutex_);
      // The link may have ended while the port was being opened. EndLink has then already
      // collected its exposures and would miss this one.
      if (!link->ended) {
        link->exposures[relayPort] = std::move(exposure);
        changed_.notify_all();
      }
    }
    if (exposure) {  // the link ended meanwhile
      CloseExposure(*exposure, link->account);
      return VN_ERROR_DISCONN;
    }
    Emit(line);
    return 0;
  }

  void Unexpose(const std::shared_ptr<Link>& link, uint16_t relayPort) {
    std::unique_ptr<Exposure> exposure;
    {
      std::lock_guard lock(mutex_);
      auto it = link->exposures.find(relayPort);
      if (it == link->exposures.end()) return;
      exposure = std::move(it->second);
      link->exposures.erase(it);
      changed_.notify_all();
    }
    // Closed after the lock is released, since the exposure's thread may need mutex_ to finish.
    CloseExposure(*exposure, link->account);
  }

  void ExposureLoop(const std::shared_ptr<Link>& link, Exposure& exposure) {
    for (;;) {
      pollfd fds[3] = {{exposure.listenFd, POLLIN, 0}, {exposure.stopFd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      // The 500 ms limit lets waiting visitors expire when no new one arrives, so an expiry can
      // come about half a second late.
      int r = ::poll(fds, 3, 500);
      if (fds[1].revents || fds[2].revents) return;
      ExpirePending();
      if (r <= 0 || !(fds[0].revents & POLLIN)) continue;
      sockaddr_storage addr{};
      int fd = AcceptTcp(exposure.listenFd, &addr);
      if (fd < 0) continue;
      uint16_t peerPort = 0;
      std::string host = PeerHost(addr, peerPort);
      std::string token = RandomHex(16);
      {
        std::lock_guard lock(mutex_);
        if (link->ended || stopping_) {
          ::close(fd);
          continue;
        }
        liveFds_.insert(fd);
        // Stored before INCOMING is sent, so a client that attaches at once finds its token.
        pending_[token] = {fd, link, Clock::now()};
      }
      // If the notice cannot be sent, the socket is shut down so that the link's worker stops
      // reading and ends the link. Calling EndLink from here would make this thread join itself.
      if (!link->Send({"INCOMING", token, std::to_string(exposure.relayPort), host, std::to_string(peerPort)}))
        ::shutdown(link->fd, SHUT_RDWR);
    }
  }

  // Goes through the waiting visitors of all links, not just the calling one's.
  void ExpirePending() {
    std::lock_guard lock(mutex_);
    auto limit = Clock::now() - std::chrono::milliseconds(config_.attachTimeoutMs);
    for (auto p = pending_.begin(); p != pending_.end();) {
      if (p->second.since < limit) {
        CloseFd(p->second.fd);
        p = pending_.erase(p);
      } else {
        ++p;
      }
    }
  }

  void RunAttach(int fd, const std::string& token) {
    Pending pending;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(token);
      if (it != pending_.end() && !it->second.link->ended) {
        pending = it->second;
        // A token works once: its entry goes as soon as it is claimed, so a second ATTACH with it
        // is refused.
        pending_.erase(it);
        // The pumps_ entries are raw pointers used only for comparing; the local pending keeps the
        // link alive while they exist.
        pumps_[fd] = pending.link.get();
        pumps_[pending.fd] = pending.link.get();
      }
    }
    // Still -1 when the token is unknown, expired or already used, or its link has ended.
    if (pending.fd < 0) {
      SendLine(fd, JoinFields({"ERR", std::to_string(VN_ERROR_INVALIDSOCKET)}));
      CloseTracked(fd);
      return;
    }
    if (SendLine(fd, "OK")) Pump(pending.fd, fd);
    // Leaving pumps_ and closing share one lock, so EndLink cannot shut down a number that has
    // been reused.
    std::lock_guard lock(mutex_);
    pumps_.erase(fd);
    pumps_.erase(pending.fd);
    CloseFd(fd);
    CloseFd(pending.fd);
  }

  // Copies both ways until both sides have finished sending; a side that
  // ends its sending has that passed on as a half close.
  static void Pump(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
      // Waits without a limit; EndLink or Stop ends an idle pair by shutting its sockets down.
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        int to = i == 0 ? b : a;
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // A receive error ends both directions at once, unlike an orderly end, after which the
          // other direction goes on.
          if (n < 0) return;
          ::shutdown(to, SHUT_WR);
          // poll ignores a negative descriptor, so the finished side is no longer watched.
          fds[i].fd = -1;
          --open;
          continue;
        }
        if (!platform::SendAll(to, buffer, static_cast<size_t>(n))) return;
      }
    }
  }

  // Constant after construction, so threads read it without a lock and pointers to its accounts
  // stay valid.
  const BrokerConfig config_;
  int listenFd_ = -1;
  int stopFd_ = -1;
  uint16_t controlPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  ThreadSet workers_;

  // Guards the tables below as well as the exposures and ended flag of each link.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, std::shared_ptr<Link>> links_;
  std::map<std::string, int> signIns_;
  // For each account, the code to answer with and how many refusals are left.
  std::map<std::string, std::pair<int, int>> refusals_;
  std::map<std::string, Pending> pending_;
  // Both sockets of each joined pair, so that ending a link can find and cut its running
  // connections.
  std::map<int, Link*> pumps_;
  std::set<int> liveFds_;

  std::mutex sinkMutex_;
  std::function<void(const std::string&)> sink_;
};

RelayBroker::RelayBroker(BrokerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}
RelayBroker::~RelayBroker() { Stop(); }
bool RelayBroker::Start(std::string& error) { return impl_->Start(error); }
void RelayBroker::Stop() { impl_->Stop(); }
uint16_t RelayBroker::ControlPort() const { return impl_->ControlPort(); }
void RelayBroker::SetEventSink(std::function<void(const std::string&)> sink) { impl_->SetEventSink(std::move(sink)); }
uint16_t RelayBroker::PublicPort(const std::string& account, uint16_t relayPort) const {
  return impl_->PublicPort(account, relayPort);
}
uint16_t RelayBroker::WaitForPublicPort(const std::string& account, uint16_t relayPort, int timeoutMs) const {
  return impl_->WaitForPublicPort(account, relayPort, timeoutMs);
}
int RelayBroker::SignInCount(const std::string& account) const { return impl_->SignInCount(account); }
bool RelayBroker::WaitForSignInCount(const std::string& account, int count, int timeoutMs) const {
  return impl_->WaitForSignInCount(account, count, timeoutMs);
}
bool RelayBroker::SignedIn(const std::string& account) const { return impl_->SignedIn(account); }
bool RelayBroker::CutLink(const std::string& account) { return impl_->CutLink(account); }
void RelayBroker::RefuseSignIns(const std::string& account, int code, int count) {
  impl_->RefuseSignIns(account, code, count);
}

}  // namespace relaybroker
