/*
 * Collects a connection's bytes in one fixed array and drops them from the front, keeping
 * everything after the valid bytes zero.
 */
#include "agent/server/http/RecvBuffer.h"

#include <cstring>

RecvBuffer::RecvBuffer(std::unique_ptr<TAsyncSocket> socket) : socket_(std::move(socket)) {
  std::memset(data_, 0, sizeof data_);
}

int RecvBuffer::Fill() { return FillWith(&TAsyncSocket::Recv); }

int RecvBuffer::FillNow() { return FillWith(&TAsyncSocket::RecvNow); }

int RecvBuffer::FillWith(int (TAsyncSocket::*read)(void*, size_t)) {
  if (!socket_) return -1;
  int room = kMaxFill - fill_;
  if (room <= 0) return 0;
  // Reads through counted_ rather than socket_, so that StreamPosition accounts for these bytes
  // too.
  int n = (counted_.*read)(data_ + fill_, static_cast<size_t>(room));
  if (n > 0) fill_ += n;
  return n;
}

void RecvBuffer::Consume(int n) {
  if (n <= 0) return;
  if (n < fill_) {
    std::memmove(data_, data_ + n, static_cast<size_t>(fill_ - n));
    // With 8 valid bytes, Consume(3) moves five to the front and must zero offsets 5 to 7, which
    // still hold old data.
    std::memset(data_ + fill_ - n, 0, static_cast<size_t>(n));
    fill_ -= n;
  } else {
    Clear();
  }
}

void RecvBuffer::Clear() {
  // What lies past the valid bytes is zero already.
  std::memset(data_, 0, static_cast<size_t>(fill_));
  fill_ = 0;
}
