#include "agent/server/net/TSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/relay/RelayProtocol.h"

TSocket::TSocket(int handle, uint32_t peerAddress, bool nonBlocking) : handle_(handle) {
  SetPeer(peerAddress);
  if (!nonBlocking && handle_ >= 0) {
    const int flags = ::fcntl(handle_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(handle_, F_SETFL, flags | O_NONBLOCK);
  }
}

TSocket::~TSocket() { Close(); }

void TSocket::SetPeer(uint32_t address) {
  peerAddress_ = address;
  peerText_ = AddressText(address);
}

std::string TSocket::AddressText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Writes everything unless the peer is gone or takes no byte for the send
// time-out (counted from its last byte, not restarted by each partial send).
int TSocket::Send(const void* data, size_t length) {
  if (handle_ < 0) return -1;
  if (length > INT_MAX) length = INT_MAX;
  if (!platform::relay::SendAllWithin(handle_, data, length, sendTimeoutMs_)) return -1;
  return static_cast<int>(length);
}

void TSocket::SetSendTimeout(int milliseconds) {
  if (handle_ < 0 || milliseconds <= 0) return;
  // Also for anything that sends on the descriptor itself.
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  ::setsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sendTimeoutMs_ = milliseconds;
}

namespace {
int RecvWith(int handle, void* buffer, size_t size, int flags) {
  if (handle < 0) return -1;
  if (size > INT_MAX) size = INT_MAX;
  for (;;) {
    ssize_t n = ::recv(handle, buffer, size, flags);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<int>(n);
  }
}
}  // namespace

// Waits for the first byte as long as the peer takes.
int TSocket::Recv(void* buffer, size_t size) {
  for (;;) {
    const int n = RecvWith(handle_, buffer, size, 0);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return n;
    if (WaitReadable(0, -1) < 0) return -1;
  }
}

int TSocket::RecvNow(void* buffer, size_t size) { return RecvWith(handle_, buffer, size, MSG_DONTWAIT); }

namespace {
int WaitFor(int handle, short events, int seconds, int milliseconds) {
  if (handle < 0) return -1;
  pollfd p{handle, events, 0};
  int timeout = seconds * 1000 + milliseconds;
  for (;;) {
    int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return 1;
    if (r < 0) return -1;
    // A peer that hung up still counts as readable: the read then sees 0.
    return (p.revents & (events | POLLHUP | POLLERR)) ? 0 : -1;
  }
}
}  // namespace

int TSocket::WaitReadable(int seconds, int milliseconds) {
  return WaitFor(handle_, POLLIN, seconds, milliseconds);
}

int TSocket::WaitWritable(int seconds, int milliseconds) {
  return WaitFor(handle_, POLLOUT, seconds, milliseconds);
}

void TSocket::Close() {
  if (handle_ >= 0) {
    ::close(handle_);
    handle_ = -1;
  }
}

void TSocket::Shutdown(int how) {
  if (handle_ >= 0) ::shutdown(handle_, how);
}
