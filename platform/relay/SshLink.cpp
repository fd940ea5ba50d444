// The relay link over SSH. An SSH session is not safe to use from several
// threads, so one pump thread (the link's Run) owns it once signed in: it
// asks for the remote forwards, takes the channels the server opens for
// them, and presents each channel to the rest of the agent as one end of a
// socket pair, copying bytes both ways. Flow control: nothing is read from a
// channel while its socket end has bytes left to take, and nothing from the
// socket end while the channel's window is closed, so a connection holds at
// most one block in the pump besides the kernel's socket buffers.
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "platform/relay/RelayLink.h"
#include "platform/relay/RelayProtocol.h"
#include "platform/relay/VNStack.h"

namespace platform::relay {

namespace {

using Clock = std::chrono::steady_clock;

// One block a pump step moves at most, in each direction.
constexpr size_t kBlock = 256 * 1024;
constexpr int kSocketBuffer = 1024 * 1024;
// Blocks one connection may move in a row before the others get their turn.
constexpr int kBlocksPerTurn = 8;
// A quiet link is probed this often with a request the server answers, and
// a link that brought nothing for kSilenceLimit is dead: a server that hangs
// (or is stopped) still has its kernel acknowledge every segment, so only an
// answer of the server itself tells it is there. The TCP settings below
// give up on a host whose packets no longer arrive.
constexpr auto kKeepaliveInterval = std::chrono::seconds(10);
constexpr auto kSilenceLimit = std::chrono::seconds(30);
constexpr int kTcpKeepIdle = 10, kTcpKeepInterval = 5, kTcpKeepCount = 4;
constexpr unsigned kTcpUserTimeoutMs = 30000;

// The cipher list "AES128-SHA" asks for AES-128: the SSH ciphers of that
// family come first, the library's other choices after them.
constexpr const char* kAes128First =
    "aes128-gcm@openssh.com,aes128-ctr,chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,"
    "aes192-ctr";

std::optional<uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// A TCP connection to host:port within `timeoutMs`: the descriptor, or -1
// with `error` set (no such name, refused or unreachable, timed out).
int ConnectWithin(const std::string& host, uint16_t port, int timeoutMs, int& error) {
  ConnectFailure failure = ConnectFailure::Refused;
  const int fd = ConnectTcp(host, port, timeoutMs, &failure);
  if (fd < 0) {
    error = failure == ConnectFailure::NoName     ? VN_ERROR_NO_NAME
            : failure == ConnectFailure::TimedOut ? VN_ERROR_TIMEOUT
                                                  : VN_ERROR_CONREFUSED;
    return -1;
  }
  // A link whose peer went away without a word is noticed within 30 s,
  // whether bytes are waiting for an acknowledgement or the link is quiet.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kTcpKeepIdle, sizeof kTcpKeepIdle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kTcpKeepInterval, sizeof kTcpKeepInterval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kTcpKeepCount, sizeof kTcpKeepCount);
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kTcpUserTimeoutMs, sizeof kTcpUserTimeoutMs);
  // Request and answer: the last part of an answer goes out at once, not
  // when the server has acknowledged the part before it.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// "SHA256:..." of the server's host key; empty when there is none.
std::string HostKeyFingerprint(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) return {};
  unsigned char* hash = nullptr;
  size_t length = 0;
  std::string fingerprint;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
    if (char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
      fingerprint = text;
      ssh_string_free_char(text);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return fingerprint;
}

// The code of a sign-in refused at authentication.
int AuthCode(int result) {
  if (result == SSH_AUTH_SUCCESS) return VN_ERROR_SUCCESS;
  if (result == SSH_AUTH_DENIED || result == SSH_AUTH_PARTIAL) return VN_ERROR_AUTH;
  return VN_ERROR_SESSION_ERROR;
}

// Gives the session its sign-in options; false when one is refused.
bool SetOptions(ssh_session session, const SshSignIn& signIn, int fd) {
  long seconds = std::max(1, (signIn.timeoutMs + 999) / 1000);
  bool no = false;
  // The user's own SSH files play no part: the relay's key is pinned in the
  // agent's settings, and only the configured secrets sign in.
  return ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_HOST, signIn.address.host.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_USER, signIn.user.c_str()) == SSH_OK &&
         ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds) == SSH_OK &&
         (!StartsWithNoCase(signIn.ciphers, "aes128") ||
          (ssh_options_set(session, SSH_OPTIONS_CIPHERS_C_S, kAes128First) == SSH_OK &&
           ssh_options_set(session, SSH_OPTIONS_CIPHERS_S_C, kAes128First) == SSH_OK)) &&
         ssh_options_set(session, SSH_OPTIONS_FD, &fd) == SSH_OK;
}

// A forwarded channel and the pump's end of its socket pair.
struct Pipe {
  ssh_channel channel = nullptr;
  int fd = -1;
  ssh_channel_callbacks_struct callbacks{};
  // Bytes one side gave that the other has not taken yet (at most a block).
  std::string toLocal;
  size_t toLocalDone = 0;
  std::string toRemote;
  size_t toRemoteDone = 0;
  bool dataWaiting = true;  // the channel may hold bytes
  bool remoteEof = false;   // no more bytes come from the channel
  bool remoteClosed = false;
  bool localEof = false;  // no more bytes come from the socket end
  bool localShut = false;
};

// Sends what fits now of `buffer` from `done` on; false when the socket end
// is gone. The buffer's memory goes once it is all sent.
bool Flush(int fd, std::string& buffer, size_t& done) {
  while (done < buffer.size()) {
    ssize_t n = ::send(fd, buffer.data() + done, buffer.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    done += static_cast<size_t>(n);
  }
  std::string().swap(buffer);
  done = 0;
  return true;
}

class SshLink : public Link {
 public:
  SshLink(ssh_session session, SshAddress address, int timeoutMs)
      : session_(session),
        address_(std::move(address)),
        timeoutMs_(timeoutMs),
        wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        scratch_(kBlock) {
    ssh_set_message_callback(session_, &SshLink::OnMessage, this);
  }

  ~SshLink() override {
    if (session_) ssh_free(session_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  bool Alive() override {
    std::lock_guard lock(mutex_);
    return alive_;
  }

  void Shutdown() override {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    Wake();
  }

  int Listen(uint16_t port, IncomingSink* sink) override {
    std::unique_lock lock(mutex_);
    if (!alive_) return VN_ERROR_DISCONN;
    if (!sinks_.emplace(port, sink).second) return VN_ERROR_DUP_PORT;
    int code = Ask(lock, {Request::Kind::Forward, port});
    if (code != 0) sinks_.erase(port);
    return code;
  }

  void Unlisten(uint16_t port, IncomingSink* sink) override {
    std::unique_lock lock(mutex_);
    auto it = sinks_.find(port);
    if (it == sinks_.end() || it->second != sink) return;
    sinks_.erase(it);
    if (alive_) Ask(lock, {Request::Kind::Cancel, port});
  }

  int Attach(Incoming& incoming) override {
    int fd = incoming.fd;
    incoming.fd = -1;
    return fd;
  }

  void Run() override {
    ssh_set_blocking(session_, 0);
    event_ = ssh_event_new();
    if (!event_ || ssh_event_add_session(event_, session_) != SSH_OK) Shutdown();
    std::vector<pollfd> fds;
    auto lastProbe = Clock::now();
    auto lastHeard = lastProbe;
    for (;;) {
      ServeRequests();
      {
        std::lock_guard lock(mutex_);
        if (ending_) break;
      }
      for (auto it = pipes_.begin(); it != pipes_.end();) {
        if (Pump(*it)) {
          ++it;
        } else {
          Drop(*it);
          it = pipes_.erase(it);
        }
      }
      if (!Connected()) break;

      fds.clear();
      // Bytes the library could not write yet go out once the socket
      // takes them again.
      const short sessionEvents =
          (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) ? POLLIN | POLLOUT : POLLIN;
      fds.push_back({ssh_get_fd(session_), sessionEvents, 0});
      fds.push_back({wakeFd_, POLLIN, 0});
      for (const auto& pipe : pipes_) {
        short events = 0;
        if (pipe.toLocalDone < pipe.toLocal.size()) events |= POLLOUT;
        if (!pipe.localEof && pipe.toRemote.empty() && !pipe.remoteClosed &&
            ssh_channel_window_size(pipe.channel) > 0)
          events |= POLLIN;
        // A pipe that waits for neither side is left out: a socket end that
        // has hung up would wake the poll again and again.
        fds.push_back({events ? pipe.fd : -1, events, 0});
      }
      auto untilProbe = std::chrono::ceil<std::chrono::milliseconds>(
          std::min(lastProbe + kKeepaliveInterval, lastHeard + kSilenceLimit) - Clock::now());
      int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, untilProbe.count())));
      if (ready < 0 && errno != EINTR) break;
      if (fds[1].revents) {
        uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &value, sizeof value);
      }
      const auto now = Clock::now();
      if (fds[0].revents) {
        // Room to write again is no word from the server.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) lastHeard = now;
        lastProbe = now;
        if (fds[0].revents & POLLIN) AcknowledgeAtOnce();
        if (ssh_event_dopoll(event_, 0) == SSH_ERROR && !Connected()) break;
      } else if (now - lastHeard >= kSilenceLimit) {
        break;
      } else if (now - lastProbe >= kKeepaliveInterval) {
        lastProbe = now;
        Probe();
      }
    }
    End();
  }

 private:
  struct Request {
    enum class Kind { Forward, Cancel } kind;
    uint16_t port;
    int result = -1;
    bool done = false;
  };

  // Under the lock: hands the request to the pump and waits for its answer.
  int Ask(std::unique_lock<std::mutex>& lock, Request request) {
    requests_.push_back(&request);
    Wake();
    // The pump answers every request, at the latest when the link ends.
    done_.wait(lock, [&] { return request.done; });
    return request.result;
  }

  void Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  // A keep-alive request with an answer wanted (the server answers it with
  // a refusal). The library keeps one global request's answer at a time and
  // hands it to the next global request call: the first call takes the last
  // probe's answer where one came (and then sends nothing), the second then
  // sends the new probe; with no answer owed the first sends and the second
  // only looks for the answer.
  void Probe() {
    ssh_send_keepalive(session_);
    ssh_send_keepalive(session_);
    probeOwed_ = true;
  }

  // Before a forward request (blocking mode): waits for the answer a probe
  // may still be owed, so that it is not taken for the forward's answer.
  void SettleProbe() {
    if (!probeOwed_) return;
    ssh_send_keepalive(session_);
    probeOwed_ = false;
  }

  // The server's sshd sends small packets (a visitor's request, a window
  // adjustment) with Nagle's algorithm on: each waits until the one before
  // is acknowledged, and a delayed acknowledgement would hold every request
  // for up to 40 ms. The kernel drops the quick mode again by itself, so it
  // is asked for before every read.
  void AcknowledgeAtOnce() {
    int one = 1;
    ::setsockopt(ssh_get_fd(session_), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }

  bool Connected() {
    return ssh_is_connected(session_) && !(ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR));
  }

  // The forwards the other threads asked for, one at a time, each waiting
  // for the server's answer (channel data meanwhile stays in the library).
  void ServeRequests() {
    for (;;) {
      Request* request;
      {
        std::lock_guard lock(mutex_);
        if (requests_.empty()) return;
        request = requests_.front();
        requests_.pop_front();
      }
      const uint16_t serverPort = address_.ServerPort(request->port);
      ssh_set_blocking(session_, 1);
      SettleProbe();
      int result = VN_ERROR_SUCCESS;
      if (request->kind == Request::Kind::Forward) {
        int bound = 0;
        int rc = ssh_channel_listen_forward(session_, "", serverPort, &bound);
        if (rc == SSH_OK) {
          std::lock_guard lock(mutex_);
          relayPorts_[serverPort] = request->port;
        } else {
          result = !Connected() ? VN_ERROR_DISCONN : rc == SSH_AGAIN ? VN_ERROR_TIMEOUT : VN_ERROR_DUP_PORT;
        }
      } else {
        {
          std::lock_guard lock(mutex_);
          relayPorts_.erase(serverPort);
        }
        if (Connected()) ssh_channel_cancel_forward(session_, "", serverPort);
      }
      ssh_set_blocking(session_, 0);
      std::lock_guard lock(mutex_);
      request->result = result;
      request->done = true;
      done_.notify_all();
    }
  }

  static int OnMessage(ssh_session, ssh_message message, void* self) {
    if (ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN ||
        ssh_message_subtype(message) != SSH_CHANNEL_FORWARDED_TCPIP)
      return 1;  // refused by the library's default answer
    return static_cast<SshLink*>(self)->OnForwardedChannel(message) ? 0 : 1;
  }

  // A peer on one of the forwarded ports: its channel is accepted and its
  // socket end handed to the relay port's listener. False to refuse it.
  bool OnForwardedChannel(ssh_message message) {
    std::lock_guard lock(mutex_);
    auto port =
        relayPorts_.find(static_cast<uint16_t>(ssh_message_channel_request_open_destination_port(message)));
    if (port == relayPorts_.end()) return false;
    auto sink = sinks_.find(port->second);
    if (sink == sinks_.end()) return false;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
    if (!channel) {
      ::close(pair[0]);
      ::close(pair[1]);
      return true;  // answered already
    }
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    // Room for a few blocks each way, so that neither side waits for the
    // other block by block; the kernel takes the memory only while bytes
    // are on their way.
    for (int end : pair) {
      ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
      ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    }
    Pipe& pipe = pipes_.emplace_back();
    pipe.channel = channel;
    pipe.fd = pair[0];
    pipe.callbacks.userdata = &pipe;
    pipe.callbacks.channel_data_function = [](ssh_session, ssh_channel, void*, uint32_t, int,
                                              void* p) -> int {
      static_cast<Pipe*>(p)->dataWaiting = true;
      return 0;  // the bytes stay in the channel until the pump takes them
    };
    pipe.callbacks.channel_eof_function = [](ssh_session, ssh_channel, void* p) {
      static_cast<Pipe*>(p)->dataWaiting = true;
    };
    pipe.callbacks.channel_close_function = [](ssh_session, ssh_channel, void* p) {
      static_cast<Pipe*>(p)->dataWaiting = true;
      static_cast<Pipe*>(p)->remoteClosed = true;
    };
    ssh_callbacks_init(&pipe.callbacks);
    ssh_set_channel_callbacks(channel, &pipe.callbacks);
    const char* origin = ssh_message_channel_request_open_originator(message);
    int originPort = ssh_message_channel_request_open_originator_port(message);
    sink->second->Push({"", pair[1], origin ? origin : "", static_cast<uint16_t>(originPort)});
    return true;
  }

  // Moves what can move now; false when the pipe has ended.
  bool Pump(Pipe& pipe) {
    // Channel to socket end.
    for (int turn = 0; turn < kBlocksPerTurn; ++turn) {
      if (!Flush(pipe.fd, pipe.toLocal, pipe.toLocalDone)) return false;
      if (!pipe.toLocal.empty() || !pipe.dataWaiting || pipe.remoteEof) break;
      int n = ssh_channel_read_nonblocking(pipe.channel, scratch_.data(), kBlock, 0);
      if (n == SSH_EOF || (n <= 0 && pipe.remoteClosed)) {
        pipe.remoteEof = true;
      } else if (n < 0) {
        return false;
      } else if (n == 0) {
        pipe.dataWaiting = false;
      } else {
        pipe.toLocal.assign(scratch_.data(), static_cast<size_t>(n));
      }
    }
    if (pipe.remoteEof && pipe.toLocal.empty() && !pipe.localShut) {
      ::shutdown(pipe.fd, SHUT_WR);
      pipe.localShut = true;
    }
    if (pipe.remoteClosed && pipe.toLocal.empty()) return false;

    // Socket end to channel, straight from the read: only bytes the channel
    // did not take stay in the pipe.
    for (int turn = 0; turn < kBlocksPerTurn && !pipe.localEof; ++turn) {
      const uint32_t window = ssh_channel_window_size(pipe.channel);
      if (window == 0) break;
      if (!pipe.toRemote.empty()) {
        size_t left = pipe.toRemote.size() - pipe.toRemoteDone;
        int n = ssh_channel_write(pipe.channel, pipe.toRemote.data() + pipe.toRemoteDone,
                                  static_cast<uint32_t>(std::min<size_t>(left, window)));
        if (n < 0) return false;
        pipe.toRemoteDone += static_cast<size_t>(n);
        if (pipe.toRemoteDone < pipe.toRemote.size()) break;
        std::string().swap(pipe.toRemote);
        pipe.toRemoteDone = 0;
        continue;
      }
      ssize_t n = ::recv(pipe.fd, scratch_.data(), std::min<size_t>(kBlock, window), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
      if (n <= 0) {
        pipe.localEof = true;
        ssh_channel_send_eof(pipe.channel);
        break;
      }
      int written = ssh_channel_write(pipe.channel, scratch_.data(), static_cast<uint32_t>(n));
      if (written < 0) return false;
      if (written < n) {
        pipe.toRemote.assign(scratch_.data() + written, static_cast<size_t>(n - written));
        break;
      }
    }
    // Both sides said all they had.
    return !(pipe.localEof && pipe.localShut && pipe.toRemote.empty());
  }

  void Drop(Pipe& pipe) {
    ::close(pipe.fd);
    // A channel the server has not closed yet outlives its free: it must
    // not call back into the pipe that goes now.
    ssh_remove_channel_callbacks(pipe.channel, &pipe.callbacks);
    if (ssh_channel_is_open(pipe.channel)) ssh_channel_close(pipe.channel);
    ssh_channel_free(pipe.channel);
  }

  // The session is over: every connection's socket end closes, and whoever
  // waits for the pump is answered.
  void End() {
    for (auto& pipe : pipes_) Drop(pipe);
    pipes_.clear();
    if (event_) {
      ssh_event_remove_session(event_, session_);
      ssh_event_free(event_);
      event_ = nullptr;
    }
    ssh_set_blocking(session_, 0);
    ssh_disconnect(session_);
    std::lock_guard lock(mutex_);
    alive_ = false;
    for (Request* request : requests_) {
      request->result = VN_ERROR_DISCONN;
      request->done = true;
    }
    requests_.clear();
    done_.notify_all();
  }

  ssh_session session_;
  ssh_event event_ = nullptr;
  const SshAddress address_;
  const int timeoutMs_;
  const int wakeFd_;
  std::vector<char> scratch_;
  std::list<Pipe> pipes_;  // the pump's own; a list, so that callbacks keep their pipe

  std::mutex mutex_;
  std::condition_variable done_;
  bool alive_ = true;
  bool ending_ = false;
  bool probeOwed_ = false;  // the pump's own
  std::deque<Request*> requests_;
  std::map<uint16_t, IncomingSink*> sinks_;  // by relay port
  std::map<uint16_t, uint16_t> relayPorts_;  // server port -> relay port
};

}  // namespace

uint16_t SshAddress::ServerPort(uint16_t relayPort) const {
  return relayPort == 80 ? port80 : relayPort == 8080 ? port8080 : relayPort;
}

std::string SshAddress::Name() const {
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

bool IsSshAddress(std::string_view text) { return StartsWithNoCase(text, "ssh://"); }

std::optional<SshAddress> ParseSshAddress(std::string_view text) {
  if (!IsSshAddress(text)) return std::nullopt;
  text.remove_prefix(6);
  size_t end = text.find_first_of("/?");
  std::string_view authority = text.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end);
  SshAddress address;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    address.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) portText = after.substr(1);
    if (address.host.find(':') == std::string::npos) return std::nullopt;
  } else {
    size_t colon = authority.find(':');
    address.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (address.host.empty() || address.host.find_first_of("@ \t") != std::string::npos) return std::nullopt;
  if (!portText.empty() || authority.find(':') != std::string_view::npos) {
    auto port = ParsePort(portText);
    if (!port) return std::nullopt;
    address.port = *port;
  }
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  if (rest.empty()) return address;
  if (rest.front() != '?') return std::nullopt;
  rest.remove_prefix(1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = pair.substr(0, eq);
    auto port = ParsePort(pair.substr(eq + 1));
    if (!port) return std::nullopt;
    if (key == "port80")
      address.port80 = *port;
    else if (key == "port8080")
      address.port8080 = *port;
    else
      return std::nullopt;
  }
  return address;
}

std::shared_ptr<Link> OpenSshLink(const SshSignIn& signIn, int& error, std::string& serverEntry) {
  serverEntry.clear();
  int fd = ConnectWithin(signIn.address.host, signIn.address.port, signIn.timeoutMs, error);
  if (fd < 0) return nullptr;
  ssh_session session = ssh_new();
  if (!session) {
    ::close(fd);
    error = VN_ERROR_NOTENOUGH_MEMORY;
    return nullptr;
  }
  auto fail = [&](int code) -> std::shared_ptr<Link> {
    ssh_disconnect(session);
    ssh_free(session);
    error = code;
    return nullptr;
  };
  if (!SetOptions(session, signIn, fd)) {
    ::close(fd);
    ssh_free(session);
    error = VN_ERROR_INPUT_VALUE;
    return nullptr;
  }
  // From here on the session owns the descriptor.
  if (ssh_connect(session) != SSH_OK) return fail(VN_ERROR_SSL_HANDSHAKE);

  std::string fingerprint = HostKeyFingerprint(session);
  if (fingerprint.empty()) return fail(VN_ERROR_SRV_CRT);
  const std::string name = signIn.address.Name();
  serverEntry = name + " " + fingerprint;
  const std::string& pinned = signIn.knownHost;
  if (pinned.compare(0, name.size() + 1, name + " ") == 0 && pinned != serverEntry)
    return fail(VN_ERROR_SRV_CRT);  // before any secret goes out

  int code;
  if (!signIn.keyFile.empty()) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_file(signIn.keyFile.c_str(),
                                    signIn.password.empty() ? nullptr : signIn.password.c_str(), nullptr,
                                    nullptr, &key) != SSH_OK)
      return fail(VN_ERROR_CLNT_CRT);
    code = AuthCode(ssh_userauth_publickey(session, nullptr, key));
    ssh_key_free(key);
  } else {
    code = AuthCode(ssh_userauth_password(session, nullptr, signIn.password.c_str()));
  }
  if (code != VN_ERROR_SUCCESS) return fail(code);
  error = VN_ERROR_SUCCESS;
  return std::make_shared<SshLink>(session, signIn.address, signIn.timeoutMs);
}

}  // namespace platform::relay
