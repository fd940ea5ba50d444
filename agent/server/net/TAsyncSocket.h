// The one socket interface the connection engine and the actions that write
// their own answers see, whatever network the connection came from: a plain
// TCP socket on the local listener, or a relay socket.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

// Where a handler writes the bytes of an answer it sends itself.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual int Write(const void* data, size_t length) = 0;
  // The descriptor of a plain TCP socket, non-blocking (files may go out
  // with sendfile), -1 for any other stream.
  virtual int NativeHandle() const { return -1; }
};

class TAsyncSocket : public OutputStream {
 public:
  int Write(const void* data, size_t length) override { return Send(data, length); }
  // Bytes sent, or a negative value on error.
  virtual int Send(const void* data, size_t length) = 0;
  // Bytes read, 0 when the peer closed, negative on error.
  virtual int Recv(void* buffer, size_t size) = 0;
  // The same without waiting: negative with errno EAGAIN when nothing has
  // come.
  virtual int RecvNow(void* buffer, size_t size);
  // 0 readable, 1 timed out, -1 error.
  virtual int WaitReadable(int seconds, int milliseconds) = 0;
  virtual int WaitWritable(int seconds, int milliseconds) = 0;
  virtual void Close() = 0;
  // The peer's IPv4 address (network byte order), or none.
  virtual const uint32_t* GetPeerAddress() const = 0;
  // The peer's address as text (for a relayed peer, the address the relay
  // gave); empty when not known.
  virtual std::string PeerName() const { return {}; }
  virtual void Shutdown(int how) = 0;
  // The descriptor that becomes readable when bytes come (-1: none).
  virtual int PollHandle() const { return NativeHandle(); }
};

inline int TAsyncSocket::RecvNow(void* buffer, size_t size) {
  const int ready = WaitReadable(0, 0);
  if (ready == 0) return Recv(buffer, size);
  errno = ready == 1 ? EAGAIN : EIO;
  return -1;
}
