/*
 * Carries one command and one answer per connection between two processes over a Unix-domain
 * stream socket. Listen prepares the folder, takes the lock file, clears a leftover socket, binds
 * and starts a thread; Run accepts clients there and Serve finishes each one before the next is
 * accepted. SendControlMessage is the other end, and both sides share Frame, ReadFrame and
 * WriteAll, so a change of format reaches both at once. State owns the descriptors, and the
 * server's destructor takes them down in a fixed order.
 */
#include "platform/control/ControlChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/fs/Locations.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kRequestMagic = "CVCTL1 ";
// How long a connected peer may take to deliver its request.
constexpr std::chrono::milliseconds kRequestWait{2000};

bool SafeByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '@' || c == '-';
}

// Different names can end up the same: "a/b" and "a_b" both give "a_b" and so compete for one
// socket and lock.
std::string SafeName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (!SafeByte(c)) c = '_';
  // "." and ".." would name folders.
  if (out == "." || out == "..") out.assign(out.size(), '_');
  return out;
}

// Sole owner of a descriptor, with -1 for none. Declaring the moves removes the copies, so no two
// objects close the same number.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool PeerIsSameUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

bool FillAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.empty() || s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

// The program's folder below the runtime folder: made 0700 when missing; an
// existing one must be a real folder of this user that nobody else may enter.
bool PrepareFolder(const std::filesystem::path& dir, std::string* error) {
  if (mkdir(dir.parent_path().c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create " + dir.parent_path().string();
    return false;
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create " + dir.string();
    return false;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails S_ISDIR even when
  // its target would pass. A mode of 0755 leaves 055 under the mask and is refused.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    if (error) *error = "unsafe folder " + dir.string();
    return false;
  }
  return true;
}

// Writes everything before the deadline.
bool WriteAll(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one "<head>\n<length bytes>" frame: the head (without its line end)
// and the text. False when the peer is too slow, ends early or the head is
// not "<prefix words> <length>".
bool ReadFrame(int fd, Clock::time_point deadline, std::string& head, std::string& text) {
  std::string buffer;
  size_t need = 0;
  bool haveHead = false;
  char chunk[4096];
  for (;;) {
    if (!haveHead) {
      size_t eol = buffer.find('\n');
      if (eol != std::string::npos) {
        head = buffer.substr(0, eol);
        size_t space = head.rfind(' ');
        // At most six digits may follow the last space, so the sum below cannot overflow. For
        // "CVCTL1 show 10" the size is 14 and the space is at 11: the difference of 3 means two
        // digits.
        if (space == std::string::npos || space + 1 == head.size() || head.size() - space > 7) return false;
        need = 0;
        for (size_t i = space + 1; i < head.size(); ++i) {
          if (head[i] < '0' || head[i] > '9') return false;
          need = need * 10 + static_cast<size_t>(head[i] - '0');
        }
        if (need > kControlMaxText) return false;
        buffer.erase(0, eol + 1);
        head.resize(space);
        haveHead = true;
      } else if (buffer.size() > 128) {
        // Stops a peer that never sends a line end from filling memory; the longest valid request
        // head is 7 + 64 + 1 + 5 = 77 bytes.
        return false;
      }
    }
    // A length of 0 is complete as soon as the head is, without another recv. Surplus bytes
    // already read make the frame invalid, because a connection carries one frame each way.
    if (haveHead && buffer.size() >= need) {
      if (buffer.size() > need) return false;
      text = std::move(buffer);
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

std::string Frame(std::string_view head, std::string_view text) {
  std::string out(head);
  out += ' ';
  out += std::to_string(text.size());
  out += '\n';
  out += text;
  return out;
}

}  // namespace

std::filesystem::path ControlSocketPath(std::string_view program, std::string_view window) {
  if (program.empty() || window.empty()) return {};
  auto path = Locations::RuntimeDir() / SafeName(program) / (SafeName(window) + ".sock");
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) return {};
  return path;
}

bool ValidControlCommand(std::string_view command) {
  if (command.empty() || command.size() > 64) return false;
  for (char c : command)
    if (!SafeByte(c)) return false;
  return true;
}

// The thread uses these members without a mutex. That holds because Listen fills in all it reads
// before starting it, and the server's destructor joins it before closing the listener.
struct ControlServer::State {
  Fd listener;
  Fd lock;
  Fd wakeRead;
  // Nothing is written here; closing this end makes poll report POLLHUP on wakeRead, which ends
  // Run.
  Fd wakeWrite;
  Handler handler;
  std::thread thread;

  // Owns the client from the first line, so every return closes it. A peer of another user or a
  // malformed frame gets no answer, just the close; a bad command word gets an ERR.
  void Serve(int client) {
    Fd conn(client);
    if (!PeerIsSameUser(client)) return;
    std::string head, text;
    if (!ReadFrame(client, Clock::now() + kRequestWait, head, text)) return;
    if (!head.starts_with(kRequestMagic)) return;
    std::string command = head.substr(kRequestMagic.size());
    ControlAnswer answer;
    if (!ValidControlCommand(command)) {
      answer = {false, "bad command"};
    } else {
      // An exception leaving the thread's function would end the whole process.
      try {
        answer = handler(ControlMessage{command, std::move(text)});
      } catch (...) {
        answer = {false, "handler failed"};
      }
    }
    // The sender's ReadFrame refuses a longer text altogether, so a cut answer is better than a
    // lost one.
    if (answer.text.size() > kControlMaxText) answer.text.resize(kControlMaxText);
    WriteAll(client, Frame(answer.ok ? "OK" : "ERR", answer.text), Clock::now() + kRequestWait);
  }

  void Run() {
    for (;;) {
      pollfd p[2] = {{listener.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
      int r = poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & (POLLIN | POLLHUP))) return;
      if (p[0].revents & POLLIN) {
        // An accepted socket does not inherit the listener's non-blocking mode on Linux, so it is
        // asked for here; ReadFrame and WriteAll depend on it to keep their deadlines.
        int client = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client >= 0) Serve(client);
      }
    }
  }
};

ControlServer::ControlServer(std::filesystem::path path, std::unique_ptr<State> state)
    : path_(std::move(path)), state_(std::move(state)) {}

std::unique_ptr<ControlServer> ControlServer::Listen(std::string_view program, std::string_view window,
                                                     Handler handler, std::string* error) {
  auto path = ControlSocketPath(program, window);
  if (path.empty()) {
    if (error) *error = "invalid name";
    return nullptr;
  }
  if (!PrepareFolder(path.parent_path(), error)) return nullptr;

  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  auto lockPath = path;
  lockPath.replace_extension(".lock");
  // The lock file stays on disk after the server ends, because removing it could let two programs
  // lock two different files of the same name. The kernel drops the lock when its holder dies,
  // which is how a dead listener is told from a live one.
  state->lock = Fd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (state->lock.get() < 0) {
    if (error) *error = "cannot open " + lockPath.string();
    return nullptr;
  }
  if (flock(state->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (error) *error = "the name is in use";
    return nullptr;
  }
  // Holding the lock, whatever socket is there was left by a listener that
  // ended: replace it, but only a socket (never a file or a link).
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid() || unlink(path.c_str()) != 0) {
      if (error) *error = "cannot replace " + path.string();
      return nullptr;
    }
  }
  state->listener = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un addr{};
  FillAddress(path, addr);
  // chmod comes before listen: connections are refused until listen, so none gets in under the
  // mode the umask gave.
  if (state->listener.get() < 0 || bind(state->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(state->listener.get(), 16) != 0) {
    if (error) *error = std::string("cannot listen: ") + std::strerror(errno);
    return nullptr;
  }
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    unlink(path.c_str());
    if (error) *error = "cannot make a pipe";
    return nullptr;
  }
  state->wakeRead = Fd(pipeFds[0]);
  state->wakeWrite = Fd(pipeFds[1]);
  // The State stays at this heap address when its unique_ptr moves into the server, so the
  // thread's pointer remains good.
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(path), std::move(state)));
}

ControlServer::~ControlServer() {
  // The order matters. The join waits for a client being served, handler included, so the handler
  // must not destroy the server. The lock goes last: if it were released earlier, a new listener
  // could bind the same path and the unlink would remove its socket.
  state_->wakeWrite.Reset();
  if (state_->thread.joinable()) state_->thread.join();
  state_->listener.Reset();
  // The socket is still ours while the lock is held.
  unlink(path_.c_str());
  state_->lock.Reset();
}

std::optional<ControlAnswer> SendControlMessage(std::string_view program, std::string_view window,
                                                const ControlMessage& message, std::chrono::milliseconds timeout) {
  if (!ValidControlCommand(message.command) || message.text.size() > kControlMaxText) return std::nullopt;
  auto path = ControlSocketPath(program, window);
  sockaddr_un addr{};
  if (path.empty() || !FillAddress(path, addr)) return std::nullopt;
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;
  if (!PeerIsSameUser(fd.get())) return std::nullopt;
  // Non-blocking from here on, with one deadline for sending the request and reading the answer
  // together.
  int flags = fcntl(fd.get(), F_GETFL);
  fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  auto deadline = Clock::now() + timeout;
  std::string head(kRequestMagic);
  head += message.command;
  if (!WriteAll(fd.get(), Frame(head, message.text), deadline)) return std::nullopt;
  std::string answerHead, text;
  if (!ReadFrame(fd.get(), deadline, answerHead, text)) return std::nullopt;
  if (answerHead == "OK") return ControlAnswer{true, std::move(text)};
  if (answerHead == "ERR") return ControlAnswer{false, std::move(text)};
  return std::nullopt;
}

}  // namespace platform
