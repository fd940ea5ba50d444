// The wire protocol between the relay client library and the relay broker:
// text lines of space-separated fields over TCP, each field percent-escaped,
// plus the small socket helpers both sides share.
//
// Control connection (agent -> broker):
//   broker: "CVRELAY 1 <nonce>"
//   agent:  "LOGIN <account> <proof> <antioverlap> <flags>"   proof = HMAC-SHA256(password, nonce + account)
//   broker: "OK <relay address>" | "ERR <code>"
//   then requests "<verb> <seq> <args...>" answered by "R <seq> <code>", and
//   events "INCOMING <token> <relay port> <peer host> <peer port>".
// Data connection (one per relayed peer connection):
//   agent: "ATTACH <token>"   broker: "OK" (then raw bytes both ways) | "ERR <code>"
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::relay {

constexpr int kProtocolVersion = 1;
constexpr size_t kMaxLineLength = 4096;

// Percent-escapes "%", space, control bytes and bytes above 0x7E; an empty
// field is written as "%" so that it still counts as a field.
std::string EscapeField(std::string_view field);
std::optional<std::string> UnescapeField(std::string_view field);
std::string JoinFields(const std::vector<std::string>& fields);
// nullopt when a field has a bad escape.
std::optional<std::vector<std::string>> SplitFields(std::string_view line);

// A field of decimal digits only (at most nine); nullopt otherwise.
std::optional<int> ParseNumber(const std::string& text);

std::string SignInProof(std::string_view password, std::string_view nonce, std::string_view account);
// Hexadecimal text of `bytes` random bytes from the system's secure source.
std::string RandomHex(size_t bytes);
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// "host:port", optionally behind "tcp://" or "vn://"; nullopt when malformed.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};
std::optional<HostPort> ParseHostPort(std::string_view text);

// Why ConnectTcp found no connection.
enum class ConnectFailure { NoName, Refused, TimedOut };
// A TCP connection with a time-out; -1 on failure (with `failure`, when
// given, telling why). Its writes go out at once (TCP_NODELAY), like those
// of every relay socket.
int ConnectTcp(const std::string& host, uint16_t port, int timeoutMs, ConnectFailure* failure = nullptr);
// Accepts one connection of a listening socket and sets TCP_NODELAY on it,
// so that the small writes of a relayed answer do not wait for the peer's
// acknowledgement; -1 when none could be accepted.
int AcceptTcp(int listenFd, sockaddr_storage* peer = nullptr);
// A listening TCP socket on host:port (0 picks a free port); -1 on failure.
int ListenTcp(const std::string& host, uint16_t port, int backlog);
uint16_t LocalPort(int fd);
// Waits until the socket takes bytes again; false on error, or with errno
// ETIMEDOUT once `stallMs` (negative: no limit) pass without.
bool WaitWritableWithin(int fd, int stallMs);
// Sends everything without ever waiting in one blocking send: each send
// takes what fits now, and a peer that takes no byte for `stallMs`
// (negative: no limit) makes it fail with errno ETIMEDOUT. A blocking send
// with SO_SNDTIMEO restarts its wait after every partial send, and so can
// hold a quiet peer for several time-outs.
bool SendAllWithin(int fd, const void* data, size_t size, int stallMs);
bool SendLine(int fd, std::string_view line);
// One line read a byte at a time, so that nothing after it is consumed (the
// raw stream of a data connection follows its answer line).
std::optional<std::string> ReadLineUnbuffered(int fd, int timeoutMs);

// Reads lines from a descriptor it does not own. ReadLine gives nullopt at
// the end of the stream, on an error, on a line longer than kMaxLineLength or
// when `timeoutMs` (negative: none) runs out. Bytes after the line stay
// buffered for the next line.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> ReadLine(int timeoutMs = -1);

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace platform::relay
