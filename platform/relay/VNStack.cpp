/*
 * Gives a client a sign-in to a broker, over plain TCP or SSH, and relay sockets that accept peers
 * through it. Connect signs in and hands the link to a reader thread, which matches answers to
 * waiting requests and queues announced peers on the listening socket for their port. Accept takes
 * a queued peer, has the link open its data connection and wraps that descriptor in a data socket.
 * A selector polls the descriptors of both socket kinds. Locks are taken in the order Sdk,
 * Session, ListenSocket, and slow work such as connecting or joining the reader runs without the
 * Sdk lock.
 */
#include "platform/relay/VNStack.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/relay/RelayLink.h"
#include "platform/relay/RelayProtocol.h"
#include "platform/text/Text.h"

namespace {

using namespace platform::relay;

// The SDK's texts are in the ANSI code page; the wire carries UTF-8. A text
// that is not valid in the code page goes as it is.
std::string AnsiToWire(const std::string& ansi) { return platform::Cp932ToUtf8(ansi).value_or(ansi); }
std::string WireToAnsi(const std::string& utf8) { return platform::Utf8ToCp932(utf8).value_or(utf8); }

// The error code is the index, so the place of a name matters: 21 is VN_ERROR_DISCONN and 24 is
// VN_ERROR_TIMEOUT. The null at 1 keeps the later names in step.
constexpr const char* kErrorNames[] = {
    "VN_ERROR_SUCCESS",
    nullptr,
    "VN_ERROR_NOT_INITIALISED",
    "VN_ERROR_INPUT_VALUE",
    "VN_ERROR_SYSTEM",
    "VN_ERROR_NOTENOUGH_MEMORY",
    "VN_ERROR_SESSION_ERROR",
    "VN_ERROR_RESOURCE_BUSY",
    "VN_ERROR_SAME_USER_CONN",
    "VN_ERROR_SRV_INNTERNALERR",
    "VN_ERROR_MAINTENANCE",
    "VN_ERROR_SSL_HANDSHAKE",
    "VN_ERROR_SRV_CRT",
    "VN_ERROR_CLNT_CRT",
    "VN_ERROR_AUTH",
    "VN_ERROR_UNKNOWN_CA",
    "VN_ERROR_NO_CIPHER",
    "VN_ERROR_BROKER_URI",
    "VN_ERROR_PROXY_SETTING",
    "VN_ERROR_PROXY_AUTH",
    "VN_ERROR_VN_VERSION",
    "VN_ERROR_DISCONN",
    "VN_ERROR_NOTENOUGH_PORT",
    "VN_ERROR_DUP_PORT",
    "VN_ERROR_TIMEOUT",
    "VN_ERROR_INVALIDSOCKET",
    "VN_ERROR_OUTOFRESOURCE",
    "VN_ERROR_SELECTNOEVENT",
    "VN_ERROR_NOTSUPPORTED",
    "VN_ERROR_WOULDBLOCK",
    "VN_ERROR_SOCKETCLOSED",
    "VN_ERROR_UNKNOWN",
    "VN_ERROR_SIZE_OVER",
    "VN_ERROR_CONREFUSED",
    "VN_ERROR_ISCONN",
    "VN_ERROR_CONN_OVER",
    "VN_ERROR_NO_CONNECT",
    "VN_ERROR_NO_DNS_SERVER",
    "VN_ERROR_OUTSIDESUPPORT_FAMILY",
    "VN_ERROR_OUTSIDESUPPORT_SOCKET",
    "VN_ERROR_NOT_SUPPORT_SOCKET",
    "VN_ERROR_NO_NAME",
    "VN_ERROR_NO_DATA",
};

// One sign-in to the project's broker: the control connection, the requests
// waiting for answers and the listening sockets the broker's events go to.
class Session : public Link {
 public:
  // Takes over the descriptor. It is closed when the last shared pointer goes, and relay sockets
  // hold one too, so the number cannot be reused while a socket can still reach this session.
  Session(int fd, HostPort broker, int timeoutMs)
      : broker_(std::move(broker)), timeoutMs_(timeoutMs), fd_(fd) {}
  ~Session() override { ::close(fd_); }

  // The reader: answers and events until the link ends.
  void Run() override {
    LineReader reader(fd_);
    while (auto line = reader.ReadLine()) {
      auto fields = SplitFields(*line);
      // A line that cannot be split, or whose numbers do not parse, is skipped without ending the
      // link.
      if (!fields || fields->empty()) continue;
      const auto& f = *fields;
      if (f[0] == "R" && f.size() >= 3) {
        auto seq = ParseNumber(f[1]), code = ParseNumber(f[2]);
        if (!seq || !code) continue;
        std::lock_guard lock(mutex_);
        replies_[*seq] = *code;
        // Wakes all waiters, because several threads may be in Request at once and each looks for
        // its own number in replies_.
        cv_.notify_all();
      } else if (f[0] == "INCOMING" && f.size() >= 5) {
        auto port = ParseNumber(f[2]), peerPort = ParseNumber(f[4]);
        if (port && peerPort)
          Deliver(static_cast<uint16_t>(*port), {f[1], -1, f[3], static_cast<uint16_t>(*peerPort)});
      }
    }
    // Changed under the mutex and then announced, so that requests still waiting return at once
    // instead of running into their time-out.
    std::lock_guard lock(mutex_);
    alive_ = false;
    cv_.notify_all();
  }

  bool Alive() override {
    std::lock_guard lock(mutex_);
    return alive_;
  }

  // Wakes the reader, which then ends the session.
  void Shutdown() override { ::shutdown(fd_, SHUT_RDWR); }

  int Listen(uint16_t port, IncomingSink* sink) override {
    // Registered before the broker is asked, so a peer announced right after the broker's answer
    // already finds its sink. A port already taken in this session fails here without any traffic.
    if (!RegisterListener(port, sink)) return VN_ERROR_DUP_PORT;
    int code = Request("LISTEN", {std::to_string(port)});
    if (code != 0) UnregisterListener(port, sink);
    return code;
  }

  void Unlisten(uint16_t port, IncomingSink* sink) override {
    // Comes off the map first. Deliver pushes under the same mutex, so once this returns no Push
    // is running or can start, and the caller may delete the sink.
    UnregisterListener(port, sink);
    if (Alive()) Request("UNLISTEN", {std::to_string(port)});
  }

  // A data connection for a waiting peer: its descriptor, or -1.
  int Attach(Incoming& incoming) override {
    // Each peer gets a TCP connection of its own, apart from the control connection. It waits for
    // the broker's greeting line, presents the token from the INCOMING event and needs exactly
    // "OK" back.
    int fd = ConnectTcp(broker_.host, broker_.port, timeoutMs_);
    if (fd < 0) return -1;
    auto hello = ReadLineUnbuffered(fd, timeoutMs_);
    if (hello && SendLine(fd, JoinFields({"ATTACH", incoming.token}))) {
      // The raw descriptor is handed on after this line, so bytes read beyond the line end would
      // be lost to the data socket.
      auto line = ReadLineUnbuffered(fd, timeoutMs_);
      if (line && *line == "OK") return fd;
    }
    ::close(fd);
    return -1;
  }

 private:
  // 0 or the broker's code; 21 when the link is gone, 24 when no answer came.
  int Request(const std::string& verb, const std::vector<std::string>& args) {
    // The number ties the answer to this call: a LISTEN sent with 7 waits for the line that
    // carries R, 7 and a code. It must not run on the reader thread, which is the one that stores
    // the answers.
    int seq;
    {
      std::lock_guard lock(mutex_);
      if (!alive_) return VN_ERROR_DISCONN;
      seq = nextSeq_++;
    }
    std::vector<std::string> fields{verb, std::to_string(seq)};
    fields.insert(fields.end(), args.begin(), args.end());
    {
      // Keeps the lines of two threads from mixing. It is a separate mutex so that a slow send
      // does not stop the reader from storing answers.
      std::lock_guard lock(sendMutex_);
      if (!SendLine(fd_, JoinFields(fields))) return VN_ERROR_DISCONN;
    }
    std::unique_lock lock(mutex_);
    bool answered = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs_),
                                 [&] { return replies_.count(seq) > 0 || !alive_; });
    auto it = replies_.find(seq);
    // The map is looked at first, so an answer that came just before the link ended still counts.
    // With no answer, a true result means the link died and a false one that the time ran out.
    if (it == replies_.end()) return answered ? VN_ERROR_DISCONN : VN_ERROR_TIMEOUT;
    int code = it->second;
    replies_.erase(it);
    return code;
  }

  bool RegisterListener(uint16_t port, IncomingSink* sink) {
    std::lock_guard lock(mutex_);
    return listeners_.emplace(port, sink).second;
  }

  void UnregisterListener(uint16_t port, IncomingSink* sink) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(port);
    // The sink is compared too, so a socket cannot take away a registration that belongs to
    // another one on the same port.
    if (it != listeners_.end() && it->second == sink) listeners_.erase(it);
  }

  void Deliver(uint16_t port, Incoming incoming) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(port);
    // Push runs under mutex_, so a sink must not call back into the session from it. A peer for a
    // port nobody listens on is dropped.
    if (it != listeners_.end()) it->second->Push(std::move(incoming));
  }

  const HostPort broker_;
  const int timeoutMs_;
  const int fd_;
  // Guards alive_, nextSeq_, replies_ and listeners_.
  std::mutex mutex_;
  std::mutex sendMutex_;
  std::condition_variable cv_;
  bool alive_ = true;
  int nextSeq_ = 1;
  std::map<int, int> replies_;
  std::map<uint16_t, IncomingSink*> listeners_;
};

// A connected stream to one peer, made by ListenSocket::Accept. Close both closes the descriptor
// and deletes the object, so the pointer is dead afterwards; there is no destructor that would
// close it on another path.
class DataSocket : public IVeyanetSocket {
 public:
  explicit DataSocket(int fd) : fd_(fd) {}
  int SetSockOpt(int level, int option, const void* value, int length) override {
    // Options other than the send time-out are accepted and ignored.
    if (level != VN_SOL_SOCKET || option != VN_SO_SNDTIMEO) return 0;
    if (!value || length != static_cast<int>(sizeof(int))) return Fail(VN_ERROR_INPUT_VALUE);
    int ms = *static_cast<const int*>(value);
    if (ms < 0) return Fail(VN_ERROR_INPUT_VALUE);
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero switches the
    // socket's time-out off, which sendTimeoutMs_ records as -1.
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
      return Fail(VN_ERROR_SYSTEM);
    sendTimeoutMs_ = ms > 0 ? ms : -1;
    return 0;
  }
  int Bind(uint16_t) override { return Fail(VN_ERROR_ISCONN); }
  int Listen(int) override { return Fail(VN_ERROR_ISCONN); }
  IVeyanetSocket* Accept(void*, int*) override {
    lastError_ = VN_ERROR_NOTSUPPORTED;
    return nullptr;
  }
  int Send(const void* data, int length, int) override {
    if (length < 0) return Fail(VN_ERROR_INPUT_VALUE);
    // The time-out counts from the last byte the peer took, however the
    // block is cut up on its way out.
    if (SendAllWithin(fd_, data, static_cast<size_t>(length), sendTimeoutMs_)) return length;
    // Reads errno as the failed send left it, so nothing that may change errno can go in between.
    return Fail(errno == ETIMEDOUT ? VN_ERROR_TIMEOUT : VN_ERROR_SOCKETCLOSED);
  }
  int Recv(void* buffer, int size) override {
    if (size < 0) return Fail(VN_ERROR_INPUT_VALUE);
    for (;;) {
      // Blocks until data comes and may return fewer bytes than asked for. Zero means the peer has
      // ended its side and is not an error; a signal only restarts the call.
      ssize_t n = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(VN_ERROR_SOCKETCLOSED);
      return static_cast<int>(n);
    }
  }
  int Shutdown(int how) override {
    int mode = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(fd_, mode) == 0 ? 0 : Fail(VN_ERROR_SOCKETCLOSED);
  }
  int Close() override {
    ::close(fd_);
    delete this;
    return 0;
  }
  int GetLastError() const override { return lastError_; }
  int PollDescriptor() const override { return fd_; }

 private:
  int Fail(int code) {
    lastError_ = code;
    return -1;
  }
  const int fd_;
  std::atomic<int> lastError_{0};
  std::atomic<int> sendTimeoutMs_{-1};
};

// A relay socket before and after Listen: the broker's peers for its relay
// port queue here until Accept takes them.
class ListenSocket : public IVeyanetSocket, public IncomingSink {
 public:
  // The event descriptor stands in for a listening socket in poll: it is readable while its
  // counter is above zero. The shared link keeps the session object alive even after the Sdk has
  // let go of it.
  explicit ListenSocket(std::shared_ptr<Link> link)
      : link_(std::move(link)), eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  int SetSockOpt(int, int, const void*, int) override { return 0; }
  int Bind(uint16_t port) override {
    if (port == 0) return Fail(VN_ERROR_INPUT_VALUE);
    port_ = port;
    return 0;
  }
  int Listen(int) override {
    // Port 0 marks a socket that has not been bound, which is why Bind refuses it. A second Listen
    // is refused as well.
    if (port_ == 0 || listening_) return Fail(VN_ERROR_INPUT_VALUE);
    int code = link_->Listen(port_, this);
    if (code != 0) return Fail(code);
    listening_ = true;
    return 0;
  }
  // Never waits for a peer: an empty queue gives null with VN_ERROR_WOULDBLOCK. With a peer queued
  // it can still block while the link attaches it.
  IVeyanetSocket* Accept(void* address, int* length) override {
    Incoming next;
    {
      std::lock_guard lock(mutex_);
      // After Shutdown even peers already queued are refused.
      if (shut_ || waiting_.empty()) {
        lastError_ = shut_ ? VN_ERROR_SOCKETCLOSED : VN_ERROR_WOULDBLOCK;
        return nullptr;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
      // Reset only when the queue runs empty. With three pushes the counter is 3; two Accepts
      // leave it readable, and the third reads it back to 0, so a selector keeps reporting the
      // socket while peers wait.
      if (waiting_.empty() && !shut_) Drain();
    }
    // Called without the lock, so that the reader can go on queueing peers during the connect. If
    // it fails, the peer is already off the queue and is not tried again.
    int fd = link_->Attach(next);
    if (fd < 0) {
      lastError_ = VN_ERROR_SOCKETCLOSED;
      return nullptr;
    }
    FillAddress(next, address, length);
    return new DataSocket(fd);
  }
  int Send(const void*, int, int) override { return Fail(VN_ERROR_NOTSUPPORTED); }
  int Recv(void*, int) override { return Fail(VN_ERROR_NOTSUPPORTED); }
  int Shutdown(int) override {
    std::lock_guard lock(mutex_);
    // The signal is not drained after this, so a selector sees the socket as ready and the
    // following Accept reports VN_ERROR_SOCKETCLOSED.
    shut_ = true;
    Signal();
    return 0;
  }
  int Close() override {
    // Must come before the delete, since the link holds a plain pointer to this sink.
    if (listening_) link_->Unlisten(port_, this);
    delete this;
    return 0;
  }
  int GetLastError() const override { return lastError_; }
  int PollDescriptor() const override { return eventFd_; }

  void Push(Incoming incoming) override {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(incoming));
    Signal();
  }

 private:
  // Private, so that Close is the way to destroy the socket. Peers never accepted may carry an
  // open descriptor, which is closed here; those from Session carry -1.
  ~ListenSocket() override {
    if (eventFd_ >= 0) ::close(eventFd_);
    for (auto& waiting : waiting_)
      if (waiting.fd >= 0) ::close(waiting.fd);
  }
  int Fail(int code) {
    lastError_ = code;
    return -1;
  }
  void Signal() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(eventFd_, &one, sizeof one);
  }
  void Drain() {
    // One read takes the whole counter and sets it to zero, however many signals came. The
    // descriptor is non-blocking, so a zero counter does not hang it.
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(eventFd_, &value, sizeof value);
  }
  // The length holds the buffer's size on entry and the bytes written on return. It becomes 0 if
  // the host is not a numeric address or the buffer is too small: 16 bytes hold an IPv4 address
  // but not an IPv6 one.
  static void FillAddress(const Incoming& peer, void* address, int* length) {
    if (!address || !length) return;
    sockaddr_storage storage{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, peer.host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(peer.port);
      size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, peer.host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(peer.port);
      size = sizeof *v6;
    }
    if (size == 0 || *length < static_cast<int>(size)) {
      *length = 0;
      return;
    }
    std::memcpy(address, &storage, size);
    *length = static_cast<int>(size);
  }

  std::shared_ptr<Link> link_;
  const int eventFd_;
  uint16_t port_ = 0;
  bool listening_ = false;
  std::mutex mutex_;
  std::deque<Incoming> waiting_;
  bool shut_ = false;
  std::atomic<int> lastError_{0};
};

// Waits on a set of sockets with poll. It keeps plain pointers and does not own them, so a
// registered socket must stay open for as long as Wait is called.
class Selector : public IVeyanetSelector {
 public:
  bool Register(IVeyanetSocket* socket, int events) override {
    if (!socket || (events & (VN_SELECT_READ | VN_SELECT_WRITE)) == 0) {
      lastError_ = VN_ERROR_INPUT_VALUE;
      return false;
    }
    for (auto& entry : entries_) {
      if (entry.first == socket) {
        // Registering a socket again replaces its events rather than adding to them.
        entry.second = events;
        return true;
      }
    }
    entries_.emplace_back(socket, events);
    return true;
  }

  IVeyanetSocket* Wait(int* events, int timeoutMs) override {
    std::vector<pollfd> fds;
    for (auto& [socket, wanted] : entries_) {
      short mask = static_cast<short>(((wanted & VN_SELECT_READ) ? POLLIN : 0) |
                                      ((wanted & VN_SELECT_WRITE) ? POLLOUT : 0));
      // Built in the order of entries_, so that an index in fds also names the socket to return.
      fds.push_back({socket->PollDescriptor(), mask, 0});
    }
    // A fixed end time, so that signals and early wake-ups do not stretch the wait. A negative
    // time-out waits without limit and leaves this unused.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int left = -1;
      if (timeoutMs >= 0) {
        // Rounded up, so that the wait never ends before its time.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With 0.4 ms to go this gives 1, not 0. Once the time is up it gives 0, and poll looks
        // one last time without waiting.
        left = ms.count() > 0 ? static_cast<int>(ms.count()) : 0;
      }
      int r = ::poll(fds.data(), fds.size(), left);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        lastError_ = VN_ERROR_SYSTEM;
        return nullptr;
      }
      if (r == 0 && left > 0) continue;
      if (r == 0) {
        lastError_ = VN_ERROR_TIMEOUT;
        return nullptr;
      }
      // Returns one socket per call, the earliest registered that is ready. Others that are ready
      // stay so and turn up in later calls, so a busy early socket comes before them.
      for (size_t i = 0; i < fds.size(); ++i) {
        short got = fds[i].revents;
        if (got == 0) continue;
        int out = 0;
        // A hang-up or error counts as readable, even for a socket registered for writing only, so
        // that the caller's next read finds out about it.
        if (got & (POLLIN | POLLHUP | POLLERR)) out |= VN_SELECT_READ;
        if (got & POLLOUT) out |= VN_SELECT_WRITE;
        if (got & POLLNVAL) {
          lastError_ = VN_ERROR_INVALIDSOCKET;
          return nullptr;
        }
        if (events) *events = out;
        lastError_ = VN_ERROR_SUCCESS;
        return entries_[i].first;
      }
    }
  }

  int GetLastError() const override { return lastError_; }
  void Release() override { delete this; }

 private:
  std::vector<std::pair<IVeyanetSocket*, int>> entries_;
  int lastError_ = 0;
};

// Holds the settings, the current link and its reader thread. A link that drops by itself stays in
// session_ until Disconnect or the next Connect clears it, so code that needs a working link also
// asks Alive.
class Sdk : public IVeyanetSdk {
 public:
  ~Sdk() override { Disconnect(); }

  // Clears the texts and flags. The time-out, the callback and a running session stay as they
  // were.
  int Initialize(int) override {
    std::lock_guard lock(mutex_);
    broker_.clear();
    account_.clear();
    password_.clear();
    antioverlap_.clear();
    ciphers_.clear();
    keyFile_.clear();
    knownHost_.clear();
    serverEntry_.clear();
    flags_[0] = flags_[1] = flags_[2] = 0;
    initialised_ = true;
    return 0;
  }
  void SetBrokerUrl(const char* url) override { Set(broker_, url); }
  void SetCipherList(const char* ciphers) override { Set(ciphers_, ciphers); }
  void SetAccount(const char* account) override { Set(account_, account); }
  void SetPassword(const char* password) override { Set(password_, password); }
  void SetFlagA(int value) override { SetFlag(0, value); }
  void SetFlagB(int value) override { SetFlag(1, value); }
  void SetFlagC(int value) override { SetFlag(2, value); }
  void SetAntioverlap(const char* id) override { Set(antioverlap_, id); }
  // Zero or less brings back the default of 10000 ms.
  void SetNetworkTimeout(int milliseconds) override { timeoutMs_ = milliseconds > 0 ? milliseconds : 10000; }
  void SetKeyFile(const char* path) override { Set(keyFile_, path); }
  void SetKnownHost(const char* entry) override { Set(knownHost_, entry); }
  // Gives the entry found by the last SSH sign-in, not the one passed to SetKnownHost. It is empty
  // after a plain TCP sign-in.
  std::string GetKnownHost() override {
    std::lock_guard lock(mutex_);
    return serverEntry_;
  }

  bool Connect() override {
    std::unique_lock lock(mutex_);
    if (!initialised_) return Fail(VN_ERROR_NOT_INITIALISED);
    if (session_ && session_->Alive()) return Fail(VN_ERROR_ISCONN);
    // EndSession takes this mutex itself and joins the reader, which may need it in
    // OnSessionEnded, so holding it here would deadlock. The join also leaves reader_ empty, as
    // Start needs: assigning over a joinable thread ends the program.
    lock.unlock();
    EndSession();  // a sign-in whose link dropped by itself
    lock.lock();
    serverEntry_.clear();
    std::string url = AnsiToWire(broker_);
    if (IsSshAddress(url)) return ConnectSsh(lock, url);
    auto broker = ParseHostPort(url);
    if (!broker) return Fail(VN_ERROR_BROKER_URI);
    // Copied under the lock, so that setters called during the sign-in do not disturb it.
    std::string account = AnsiToWire(account_), password = AnsiToWire(password_),
                antioverlap = AnsiToWire(antioverlap_), ciphers = ciphers_;
    // One digit per flag in the order A, B, C: with A and C set it is "101".
    std::string flags = std::to_string(flags_[0]) + std::to_string(flags_[1]) + std::to_string(flags_[2]);
    lock.unlock();

    int fd = ConnectTcp(broker->host, broker->port, timeoutMs_);
    if (fd < 0) return Fail(VN_ERROR_SESSION_ERROR);
    std::string relayAddress;
    int code = SignIn(fd, account, password, antioverlap, ciphers, flags, relayAddress);
    if (code != 0) {
      ::close(fd);
      return Fail(code);
    }
    lock.lock();
    // From here the Session owns the descriptor; on the failing paths above Connect closes it.
    return Start(std::make_shared<Session>(fd, *broker, timeoutMs_), relayAddress);
  }

  int GetLastError() const override { return lastError_; }

  void SetDisconnectCallback(void (*callback)(void*), void* context) override {
    std::unique_lock lock(mutex_);
    callback_ = callback;
    context_ = context;
    // Taken and cleared under the lock, so one dropped link is reported once. The call itself is
    // made on the caller's thread with the lock released.
    bool fire = pendingCallback_ && callback;
    if (fire) pendingCallback_ = false;
    lock.unlock();
    // The link dropped before anyone was told: tell the new listener now.
    if (fire) callback(context);
  }

  void Disconnect() override { EndSession(); }

  std::string GetRelayAddress() override {
    std::lock_guard lock(mutex_);
    return session_ ? relayAddress_ : std::string();
  }

  IVeyanetSocket* CreateSocket(int) override { return NewSocket(); }
  IVeyanetSocket* CreateSocket(int, int) override { return NewSocket(); }

  int GetNameInfo(const void* address, int length, char* host, int hostLength, char* service,
                  int serviceLength, int) override {
    if (!address || length <= 0) return VN_ERROR_INPUT_VALUE;
    // The numeric flags keep it from asking a name server. Errors are returned directly and do not
    // reach GetLastError.
    int r = ::getnameinfo(static_cast<const sockaddr*>(address), static_cast<socklen_t>(length), host,
                          static_cast<socklen_t>(hostLength), service, static_cast<socklen_t>(serviceLength),
                          NI_NUMERICHOST | NI_NUMERICSERV);
    return r == 0 ? 0 : VN_ERROR_NO_NAME;
  }

 private:
  void Set(std::string& field, const char* value) {
    std::lock_guard lock(mutex_);
    field = value ? value : "";
  }
  void SetFlag(int index, int value) {
    std::lock_guard lock(mutex_);
    // Any nonzero value becomes 1, which keeps each flag to one digit in the sign-in line.
    flags_[index] = value ? 1 : 0;
  }
  bool Fail(int code) {
    lastError_ = code;
    return false;
  }

  // Under the lock, which it releases while it signs in.
  bool ConnectSsh(std::unique_lock<std::mutex>& lock, const std::string& url) {
    auto address = ParseSshAddress(url);
    if (!address) return Fail(VN_ERROR_BROKER_URI);
    SshSignIn signIn;
    signIn.address = *address;
    signIn.user = AnsiToWire(account_);
    signIn.password = AnsiToWire(password_);
    signIn.keyFile = AnsiToWire(keyFile_);
    signIn.knownHost = knownHost_;
    signIn.ciphers = ciphers_;
    signIn.timeoutMs = timeoutMs_;
    lock.unlock();
    int code = 0;
    std::string entry;
    auto link = OpenSshLink(signIn, code, entry);
    lock.lock();
    // Stored before the result is checked, so GetKnownHost can give the server's entry after a
    // failed sign-in too.
    serverEntry_ = entry;
    if (!link) return Fail(code);
    return Start(std::move(link), address->host);
  }

  // Under the lock: the link of a new sign-in runs on the reader thread.
  bool Start(std::shared_ptr<Link> link, const std::string& relayAddress) {
    session_ = link;
    relayAddress_ = WireToAnsi(relayAddress);
    pendingCallback_ = false;
    // The thread holds its own reference to the link. If the link ends at once, OnSessionEnded
    // waits for the lock the caller holds and so finds session_ and reader_ already set.
    reader_ = std::thread([this, link] {
      link->Run();
      OnSessionEnded(link);
    });
    lastError_ = 0;
    return true;
  }

  int SignIn(int fd, const std::string& account, const std::string& password, const std::string& antioverlap,
             const std::string& ciphers, const std::string& flags, std::string& relayAddress) {
    LineReader reader(fd);
    auto hello = reader.ReadLine(timeoutMs_);
    auto fields = hello ? SplitFields(*hello) : std::nullopt;
    // The greeting needs three fields: the word CVRELAY, the protocol version and a value that
    // goes into the proof.
    if (!fields || fields->size() < 3 || (*fields)[0] != "CVRELAY") return VN_ERROR_SESSION_ERROR;
    if ((*fields)[1] != std::to_string(kProtocolVersion)) return VN_ERROR_VN_VERSION;
    // The LOGIN line carries this proof, worked out from the password, the greeting's value and
    // the account, instead of the password.
    std::string proof = SignInProof(password, (*fields)[2], account);
    if (!SendLine(fd, JoinFields({"LOGIN", account, proof, antioverlap, ciphers, flags})))
      return VN_ERROR_SESSION_ERROR;
    auto answer = reader.ReadLine(timeoutMs_);
    auto reply = answer ? SplitFields(*answer) : std::nullopt;
    if (!reply || reply->empty()) return VN_ERROR_SESSION_ERROR;
    if ((*reply)[0] == "OK" && reply->size() >= 2) {
      relayAddress = (*reply)[1];
      return 0;
    }
    if ((*reply)[0] == "ERR" && reply->size() >= 2) {
      auto code = ParseNumber((*reply)[1]);
      // A code of 0 or one that is no number falls through to VN_ERROR_SESSION_ERROR, so a refusal
      // is not taken for success.
      if (code && *code != 0) return *code;
    }
    return VN_ERROR_SESSION_ERROR;
  }

  IVeyanetSocket* NewSocket() {
    std::lock_guard lock(mutex_);
    if (!session_ || !session_->Alive()) {
      lastError_ = VN_ERROR_NO_CONNECT;
      return nullptr;
    }
    // Both CreateSocket forms end here and ignore their arguments. Data sockets come only from
    // Accept.
    return new ListenSocket(session_);
  }

  void OnSessionEnded(const std::shared_ptr<Link>& session) {
    std::unique_lock lock(mutex_);
    // The link has been replaced or cleared meanwhile, so its end is no news. While EndSession
    // waits for the reader session_ is still set, so the callback runs for a Disconnect of a live
    // link too.
    if (session_ != session) return;
    auto callback = callback_;
    void* context = context_;
    if (!callback) pendingCallback_ = true;
    // Released first, so that the callback may call back into this object, for example to
    // Disconnect.
    lock.unlock();
    if (callback) callback(context);
  }

  void EndSession() {
    std::unique_lock lock(mutex_);
    auto session = session_;
    // Moved out under the lock, so that of two callers only one gets the thread to join.
    std::thread reader = std::move(reader_);
    lock.unlock();
    if (session) session->Shutdown();
    if (reader.joinable()) {
      // A thread cannot join itself.
      if (reader.get_id() == std::this_thread::get_id())
        reader.detach();  // called from the disconnect callback itself
      else
        reader.join();
    }
    lock.lock();
    // The lock was released during the join, and a callback may have started a new session by
    // then; that one is left alone.
    if (session_ == session) {
      session_.reset();
      relayAddress_.clear();
      pendingCallback_ = false;
    }
  }

  // Guards the settings and the session state. timeoutMs_ and lastError_ are atomic because they
  // are also used without it.
  std::mutex mutex_;
  bool initialised_ = false;
  std::string broker_, ciphers_, account_, password_, antioverlap_, keyFile_, knownHost_;
  std::string serverEntry_;
  int flags_[3] = {0, 0, 0};
  std::atomic<int> timeoutMs_{10000};
  std::atomic<int> lastError_{0};
  std::shared_ptr<Link> session_;
  std::string relayAddress_;
  std::thread reader_;
  void (*callback_)(void*) = nullptr;
  void* context_ = nullptr;
  bool pendingCallback_ = false;
};

}  // namespace

const char* VNErrorName(int code) {
  constexpr int count = static_cast<int>(sizeof kErrorNames / sizeof kErrorNames[0]);
  // Gives null for codes outside the table, and also for 1, which has no name.
  if (code < 0 || code >= count) return nullptr;
  return kErrorNames[code];
}

IVeyanetSdk* VeyanetCreator::CreateSingletonSdk() {
  // Built on the first call and destroyed at program exit, where its destructor ends the session.
  // The caller must not delete it.
  static Sdk sdk;
  return &sdk;
}

// The caller gives it back with Release, which deletes it.
IVeyanetSelector* VeyanetCreator::CreateSelector() { return new Selector; }

std::unique_ptr<IVeyanetSdk> VeyanetCreator::CreateSdk() { return std::make_unique<Sdk>(); }
