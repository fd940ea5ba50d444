// VNStack: the relay client library. It signs the agent in to a relay broker
// (the project's own, or any SSH server: see SetKeyFile below) and hands out
// relay sockets: a listening socket per relay port, through
// which the broker's peers arrive as accepted sockets, and selectors that
// wait on several relay sockets with a time-out.
//
// What callers may rely on:
// - `Connect` blocks until signed in or refused; `GetLastError` then gives a
//   code of the table below.
// - The disconnect callback fires once for every sign-in that ends, whether
//   the link dropped or `Disconnect` ended it; it never fires after
//   `Disconnect` has returned.
// - `Recv` blocks until bytes arrive (0 when the peer closed), `Send` sends
//   everything or fails.
// - A selector's `Wait` returns after exactly its time-out when nothing is
//   ready (last error 24).
// - `Shutdown` on a listening socket wakes every selector waiting on it; its
//   `Accept` then gives none.
// - Sockets are freed by their `Close`, selectors by `Release`; a socket must
//   outlive the selectors it is registered with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum VNErrorCode : int {
  VN_ERROR_SUCCESS = 0,
  VN_ERROR_NOT_INITIALISED = 2,
  VN_ERROR_INPUT_VALUE = 3,
  VN_ERROR_SYSTEM = 4,
  VN_ERROR_NOTENOUGH_MEMORY = 5,
  VN_ERROR_SESSION_ERROR = 6,
  VN_ERROR_RESOURCE_BUSY = 7,
  VN_ERROR_SAME_USER_CONN = 8,
  VN_ERROR_SRV_INNTERNALERR = 9,
  VN_ERROR_MAINTENANCE = 10,
  VN_ERROR_SSL_HANDSHAKE = 11,
  VN_ERROR_SRV_CRT = 12,
  VN_ERROR_CLNT_CRT = 13,
  VN_ERROR_AUTH = 14,
  VN_ERROR_UNKNOWN_CA = 15,
  VN_ERROR_NO_CIPHER = 16,
  VN_ERROR_BROKER_URI = 17,
  VN_ERROR_PROXY_SETTING = 18,
  VN_ERROR_PROXY_AUTH = 19,
  VN_ERROR_VN_VERSION = 20,
  VN_ERROR_DISCONN = 21,
  VN_ERROR_NOTENOUGH_PORT = 22,
  VN_ERROR_DUP_PORT = 23,
  VN_ERROR_TIMEOUT = 24,
  VN_ERROR_INVALIDSOCKET = 25,
  VN_ERROR_OUTOFRESOURCE = 26,
  VN_ERROR_SELECTNOEVENT = 27,
  VN_ERROR_NOTSUPPORTED = 28,
  VN_ERROR_WOULDBLOCK = 29,
  VN_ERROR_SOCKETCLOSED = 30,
  VN_ERROR_UNKNOWN = 31,
  VN_ERROR_SIZE_OVER = 32,
  VN_ERROR_CONREFUSED = 33,
  VN_ERROR_ISCONN = 34,
  VN_ERROR_CONN_OVER = 35,
  VN_ERROR_NO_CONNECT = 36,
  VN_ERROR_NO_DNS_SERVER = 37,
  VN_ERROR_OUTSIDESUPPORT_FAMILY = 38,
  VN_ERROR_OUTSIDESUPPORT_SOCKET = 39,
  VN_ERROR_NOT_SUPPORT_SOCKET = 40,
  VN_ERROR_NO_NAME = 41,
  VN_ERROR_NO_DATA = 42,
};

// "VN_ERROR_AUTH" for 14 and so on; nullptr for a code outside the table
// (negative, 1, or above 42).
const char* VNErrorName(int code);

constexpr int VN_SELECT_READ = 1;
constexpr int VN_SELECT_WRITE = 2;

// Options of `SetSockOpt` at the socket level. Reusing the address is taken
// and changes nothing; the send time-out (an int of milliseconds, 0 = none)
// makes a Send that can hand over no byte for that long fail with
// VN_ERROR_TIMEOUT. Other options are taken and ignored.
constexpr int VN_SOL_SOCKET = 0xFFFF;
constexpr int VN_SO_REUSEADDR = 4;
constexpr int VN_SO_SNDTIMEO = 0x1005;

class IVeyanetSocket {
 public:
  virtual int SetSockOpt(int level, int option, const void* value, int length) = 0;
  virtual int Bind(uint16_t port) = 0;
  // 0 when the broker now forwards the bound relay port to this socket.
  virtual int Listen(int backlog) = 0;
  // A waiting peer connection, or none (nothing waiting, shut down, or the
  // broker refused to hand it over). `address` receives the peer's
  // sockaddr when `*length` is large enough.
  virtual IVeyanetSocket* Accept(void* address, int* length) = 0;
  virtual int Send(const void* data, int length, int flags) = 0;
  virtual int Recv(void* buffer, int size) = 0;
  // how: 0 receive, 1 send, 2 both.
  virtual int Shutdown(int how) = 0;
  // Closes and frees the socket.
  virtual int Close() = 0;
  virtual int GetLastError() const = 0;
  // The descriptor a selector polls (-1 when there is none).
  virtual int PollDescriptor() const = 0;

 protected:
  virtual ~IVeyanetSocket() = default;
};

class IVeyanetSelector {
 public:
  // Adds the socket, or changes its events when it is registered already.
  virtual bool Register(IVeyanetSocket* socket, int events) = 0;
  // The first registered socket with events (set in `*events`), else nullptr
  // with the last error 24 after the time-out or another code on failure.
  virtual IVeyanetSocket* Wait(int* events, int timeoutMs) = 0;
  virtual int GetLastError() const = 0;
  // Frees the selector.
  virtual void Release() = 0;

 protected:
  virtual ~IVeyanetSelector() = default;
};

class IVeyanetSdk {
 public:
  virtual ~IVeyanetSdk() = default;
  // Resets the sign-in settings; 0 on success.
  virtual int Initialize(int mode) = 0;
  virtual void SetBrokerUrl(const char* url) = 0;
  virtual void SetCipherList(const char* ciphers) = 0;
  virtual void SetAccount(const char* account) = 0;
  virtual void SetPassword(const char* password) = 0;
  virtual void SetFlagA(int value) = 0;
  virtual void SetFlagB(int value) = 0;
  virtual void SetFlagC(int value) = 0;
  virtual void SetAntioverlap(const char* id) = 0;
  // Signs in; false with GetLastError set when refused or unreachable.
  virtual bool Connect() = 0;
  virtual int GetLastError() const = 0;
  virtual void SetDisconnectCallback(void (*callback)(void* context), void* context) = 0;
  // Ends the sign-in; the disconnect callback has run when this returns.
  virtual void Disconnect() = 0;
  virtual std::string GetRelayAddress() = 0;
  virtual IVeyanetSocket* CreateSocket(int type) = 0;
  virtual IVeyanetSocket* CreateSocket(int family, int type) = 0;
  // Numeric host and service of a peer address that Accept filled in; 0 on
  // success.
  virtual int GetNameInfo(const void* address, int length, char* host, int hostLength, char* service,
                          int serviceLength, int flags) = 0;
  // Time-outs for reaching the broker (default 10000 ms).
  virtual void SetNetworkTimeout(int milliseconds) = 0;

  // For a broker address "ssh://HOST[:PORT]/?port80=N&port8080=M" (an SSH
  // server as the relay, whose remote forwards of its ports N and M, 80 and
  // 8080 when absent, are the relay ports 80 and 8080; the account is the
  // SSH user, the password its password):
  // - a private key file that signs in in place of the password (which is
  //   then the key's passphrase, if it has one);
  // - the server's host key pinned by an earlier sign-in, as GetKnownHost
  //   gave it. A server whose key differs from the one pinned for its name
  //   is refused with VN_ERROR_SRV_CRT before any secret is sent; with none
  //   pinned for it, any key is taken (and GetKnownHost tells which).
  // Both are reset by Initialize.
  virtual void SetKeyFile(const char*) {}
  virtual void SetKnownHost(const char*) {}
  // "HOST:PORT SHA256:..." of the SSH server of the last Connect once its
  // key was seen (also when the sign-in was refused); empty otherwise.
  virtual std::string GetKnownHost() { return {}; }
};

class VeyanetCreator {
 public:
  // The process-wide SDK object; never freed by its callers.
  static IVeyanetSdk* CreateSingletonSdk();
  static IVeyanetSelector* CreateSelector();
  // A separate SDK object (a second agent in one process, as tests need).
  static std::unique_ptr<IVeyanetSdk> CreateSdk();
};
