// The fixed receive buffer of one connection. A read never fills the last 128
// bytes, so the valid data is always followed by zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/server/TAsyncSocket.h"

class RecvBuffer {
 public:
  static constexpr int kSize = 8192;
  static constexpr int kMaxFill = 8064;

  explicit RecvBuffer(std::unique_ptr<TAsyncSocket> socket);

  // One read after the valid bytes (at most kMaxFill - fill); the socket's
  // result, -1 when there is no socket.
  int Fill();
  // Drops the first n valid bytes (all of them when n >= fill).
  void Consume(int n);
  void Clear();

  TAsyncSocket* socket() const { return socket_.get(); }
  const char* data() const { return data_; }
  char* data() { return data_; }
  int fill() const { return fill_; }
  // Bytes of the stream that were taken out of the buffer so far (read from
  // the socket minus those still held): the connection uses it to tell how
  // much of a request body a handler has read.
  int64_t StreamPosition() const { return received_ - fill_; }
  // For handlers that read from the socket past the buffer: counts the bytes
  // so the stream position stays right.
  void CountDirectRead(int64_t n) { received_ += n; }

 private:
  std::unique_ptr<TAsyncSocket> socket_;
  char data_[kSize];
  int fill_ = 0;
  int64_t received_ = 0;
};
