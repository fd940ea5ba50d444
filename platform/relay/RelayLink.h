// What the relay sockets need of a sign-in's link, whichever kind the broker
// address chose: the project's own broker (text lines over TCP) or an SSH
// server whose remote forwards are the relay ports.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::relay {

// A peer waiting for a listening relay socket: a token the broker hands the
// stream over for, or the stream itself (fd >= 0).
struct Incoming {
  std::string token;
  int fd = -1;
  std::string host;  // the peer's address as the relay saw it
  uint16_t port = 0;
};

// Where a link puts the peers of one relay port.
class IncomingSink {
 public:
  virtual void Push(Incoming incoming) = 0;

 protected:
  ~IncomingSink() = default;
};

class Link {
 public:
  virtual ~Link() = default;
  // Serves the link on the calling thread until it ends.
  virtual void Run() = 0;
  virtual bool Alive() = 0;
  // Ends the link; Run returns soon after.
  virtual void Shutdown() = 0;
  // The peers of relay port `port` go to `sink` from now on: 0, or a code
  // (VN_ERROR_DUP_PORT when the port is taken, VN_ERROR_DISCONN when the
  // link is gone).
  virtual int Listen(uint16_t port, IncomingSink* sink) = 0;
  virtual void Unlisten(uint16_t port, IncomingSink* sink) = 0;
  // The stream of a waiting peer (owned by the caller), or -1.
  virtual int Attach(Incoming& incoming) = 0;
};

// A broker address "ssh://HOST[:PORT]/?port80=N&port8080=M": the SSH server
// (port 22 when none is given) and the server ports that stand for the relay
// ports 80 and 8080 (80 and 8080 when absent).
struct SshAddress {
  std::string host;
  uint16_t port = 22;
  uint16_t port80 = 80;
  uint16_t port8080 = 8080;
  // The server's port for relay port `relayPort`.
  uint16_t ServerPort(uint16_t relayPort) const;
  // "HOST:PORT" ("[HOST]:PORT" for an IPv6 address): the name its host key
  // is pinned under.
  std::string Name() const;
};

bool IsSshAddress(std::string_view text);
// nullopt for a malformed ssh:// address (or one of another kind).
std::optional<SshAddress> ParseSshAddress(std::string_view text);

struct SshSignIn {
  SshAddress address;
  std::string user;
  std::string password;  // the key file's passphrase when a key file is given
  std::string keyFile;   // a private key that signs in in place of the password
  // The pinned host key, "NAME FINGERPRINT" as ServerEntry gives it; empty,
  // or another server's, when none is pinned for this server yet.
  std::string knownHost;
  std::string ciphers;
  int timeoutMs = 10000;
};

// Connects, checks the server's host key and signs in. On success the link
// (not yet running), else none with `error` set. `serverEntry` receives the
// server's "NAME FINGERPRINT" (SHA-256) once its key is known.
std::shared_ptr<Link> OpenSshLink(const SshSignIn& signIn, int& error, std::string& serverEntry);

}  // namespace platform::relay
