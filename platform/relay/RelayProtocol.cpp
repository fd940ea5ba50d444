/*
 * Turns lists of strings into single text lines and back, and opens, waits on and moves those
 * lines over TCP sockets. Going out, JoinFields escapes each field and SendLine adds the newline;
 * coming in, a line from LineReader or ReadLineUnbuffered goes through SplitFields, which undoes
 * the escapes. The socket functions give failure as -1, false or nullopt, and a descriptor they
 * return belongs to the caller. Time limits are kept against the steady clock through Remaining
 * and poll. The functions hold no state between calls; just LineReader does, in the bytes it has
 * received beyond the line it returned.
 */
#include "platform/relay/RelayProtocol.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "platform/fs/Files.h"

namespace platform::relay {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Takes both letter cases, although ToHex and EscapeField write lower case; -1 marks a character
// that is no hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ToHex(const unsigned char* data, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

// Milliseconds left until the deadline; -1 stands for "no deadline".
int Remaining(std::chrono::steady_clock::time_point deadline, bool hasDeadline) {
  if (!hasDeadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Clamped at 0 because poll takes a negative time-out as "wait without limit": a deadline
  // already passed must not turn into an endless wait.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the descriptor to become readable; false on time-out or error.
bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    // A hang-up or socket error also counts as readable here; the recv that follows then reports
    // it.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// "a b" becomes "a%20b" and a literal "%" becomes "%25", so a lone "%" can stand for the empty
// field without ambiguity. The loop reads unsigned chars because a negative value would index
// outside kHex.
std::string EscapeField(std::string_view field) {
  if (field.empty()) return "%";
  std::string out;
  for (unsigned char c : field) {
    if (c <= 0x20 || c >= 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::optional<std::string> UnescapeField(std::string_view field) {
  if (field == "%") return std::string();
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    // Two digits must follow the "%": "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41"
    // passes and gives "A".
    if (i + 2 >= field.size()) return std::nullopt;
    int hi = HexValue(field[i + 1]), lo = HexValue(field[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string JoinFields(const std::vector<std::string>& fields) {
  std::string line;
  for (const auto& f : fields) {
    // An empty line means no field has been written yet, which holds because EscapeField never
    // returns an empty string.
    if (!line.empty()) line += ' ';
    line += EscapeField(f);
  }
  return line;
}

std::optional<std::vector<std::string>> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    // Runs of spaces, and spaces at either end, yield no fields; an intended empty field arrives
    // as "%".
    if (end > pos) {
      auto f = UnescapeField(line.substr(pos, end - pos));
      if (!f) return std::nullopt;
      fields.push_back(std::move(*f));
    }
    pos = end + 1;
  }
  return fields;
}

std::optional<int> ParseNumber(const std::string& text) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the loop below needs no
  // overflow check.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The password is the HMAC key and is not part of the message, so the result depends on it without
// containing it. The 32-byte digest comes back as 64 lower-case hex digits; a proof to be compared
// with it must use the same case.
std::string SignInProof(std::string_view password, std::string_view nonce, std::string_view account) {
  std::string message(nonce);
  message += account;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), password.data(), static_cast<int>(password.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
  return ToHex(digest, length);
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on from
  // `got`. RandomHex(16) returns 32 characters.
  while (got < bytes) {
    ssize_t r = ::getrandom(raw.data() + got, bytes - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no secure randomness: nothing safe can be handed out
    }
    got += static_cast<size_t>(r);
  }
  return ToHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // The sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both. For equal
  // sizes its running time does not show where the texts differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<HostPort> ParseHostPort(std::string_view text) {
  for (std::string_view scheme : {"tcp://", "vn://"}) {
    if (text.substr(0, scheme.size()) == scheme) text.remove_prefix(scheme.size());
  }
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // The last colon splits host from port, so "[::1]:443" gives "[::1]" and "443"; the brackets are
  // then taken off, as getaddrinfo expects the bare address.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole port text must be digits in 1 to 65535: "80x", "0" and "70000" all fail. The host is
  // tested again because "[]" has become empty by now.
  if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535 || host.empty())
    return std::nullopt;
  return HostPort{std::string(host), static_cast<uint16_t>(value)};
}

int ConnectTcp(const std::string& host, uint16_t port, int timeoutMs, ConnectFailure* failure) {
  ConnectFailure why = ConnectFailure::NoName;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
    if (failure) *failure = why;
    return -1;
  }
  int fd = -1;
  why = ConnectFailure::Refused;
  // Tries the resolved addresses in order until one connects. `timeoutMs` applies to each attempt
  // anew, so a name with several addresses can take several times as long. One time-out among them
  // makes the reported failure TimedOut, even if a later address refuses.
  for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
    // Non-blocking, so that connect returns at once and poll can bound the wait; the blocking mode
    // is restored before the descriptor is returned.
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int ready;
      do ready = ::poll(&p, 1, timeoutMs);
      while (ready < 0 && errno == EINTR);
      int err = 0;
      socklen_t len = sizeof err;
      if (ready == 0) {
        why = ConnectFailure::TimedOut;
      } else if (ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0) {
        if (err == 0) r = 0;
        if (err == ETIMEDOUT) why = ConnectFailure::TimedOut;
      }
    } else if (r < 0 && errno == ETIMEDOUT) {
      why = ConnectFailure::TimedOut;
    }
    if (r < 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) {
    if (failure) *failure = why;
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int AcceptTcp(int listenFd, sockaddr_storage* peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // `peer` is filled in only on success. The new socket is in blocking mode whatever the listening
  // one uses, as accept4 does not pass that flag on.
  int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (peer) *peer = addr;
  return fd;
}

int ListenTcp(const std::string& host, uint16_t port, int backlog) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* list = nullptr;
  // With no host, the null name and AI_PASSIVE give the wildcard address. Only the first address
  // that binds and listens is used.
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
    return -1;
  int fd = -1;
  for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  return fd;
}

// Tells which port the kernel picked after ListenTcp was given port 0; 0 means failure or a socket
// that is not IP.
uint16_t LocalPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

bool WaitWritableWithin(int fd, int stallMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    int r = ::poll(&p, 1, Remaining(deadline, stallMs >= 0));
    if (r > 0) {
      // Poll can wake for an error or hang-up alone; errno is set then, because a successful poll
      // leaves none for the caller to read.
      if (p.revents & POLLOUT) return true;
      errno = EPIPE;
      return false;
    }
    if (r == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

bool SendAllWithin(int fd, const void* data, size_t size, int stallMs) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Each wait starts a new `stallMs`, so the limit is on time without progress, not on the
      // whole transfer. With 1000 ms, a slow peer that takes some bytes every 900 ms never times
      // out.
      if (!WaitWritableWithin(fd, stallMs)) return false;
      continue;
    }
    if (n == 0) errno = EPIPE;
    return false;
  }
  return true;
}

bool SendLine(int fd, std::string_view line) {
  std::string text(line);
  // The newline joins the text before sending, as TCP_NODELAY could otherwise put it in a packet
  // of its own. The line itself must contain no raw newline; JoinFields guarantees that by
  // escaping control bytes.
  text += '\n';
  return SendAll(fd, text.data(), text.size());
}

std::optional<std::string> ReadLineUnbuffered(int fd, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string line;
  for (;;) {
    if (!WaitReadable(fd, Remaining(deadline, timeoutMs >= 0))) return std::nullopt;
    char c;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') break;
    // Tested after the newline, so exactly kMaxLineLength bytes, a trailing "\r" included, still
    // pass and one more fails.
    if (line.size() >= kMaxLineLength) return std::nullopt;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> LineReader::ReadLine(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The buffer is searched before the socket is touched, since one recv can bring several lines:
    // after "A\nB\n" the second call returns "B" without waiting. A part of a line stays buffered
    // on a time-out, and the next call continues it.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (buffer_.size() > kMaxLineLength) return std::nullopt;
    if (!WaitReadable(fd_, Remaining(deadline, timeoutMs >= 0))) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace platform::relay
