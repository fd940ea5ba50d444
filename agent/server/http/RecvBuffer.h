// The fixed receive buffer of one connection. A read never fills the last 128
// bytes, so the valid data is always followed by zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/server/net/TAsyncSocket.h"

class RecvBuffer {
 public:
  static constexpr int kSize = 8192;
  static constexpr int kMaxFill = 8064;

  explicit RecvBuffer(std::unique_ptr<TAsyncSocket> socket);
  RecvBuffer(const RecvBuffer&) = delete;
  RecvBuffer& operator=(const RecvBuffer&) = delete;

  // One read after the valid bytes (at most kMaxFill - fill); the socket's
  // result, -1 when there is no socket.
  int Fill();
  // The same without waiting: negative with errno EAGAIN when nothing has
  // come.
  int FillNow();
  // Drops the first n valid bytes (all of them when n >= fill).
  void Consume(int n);
  void Clear();

  // The connection's socket; reads through it are counted (see
  // StreamPosition), also those a handler makes past the buffer.
  TAsyncSocket* socket() { return socket_ ? &counted_ : nullptr; }
  // The descriptor that becomes readable when bytes come, -1 without one.
  int pollHandle() const { return socket_ ? socket_->PollHandle() : -1; }
  const char* data() const { return data_; }
  char* data() { return data_; }
  int fill() const { return fill_; }
  // Bytes of the stream taken out of the buffer or read past it so far:
  // the connection uses it to tell how much of a request body the handler
  // has read.
  int64_t StreamPosition() const { return received_ - fill_; }

 private:
  // Forwards to the socket and counts the bytes read.
  class CountingSocket : public TAsyncSocket {
   public:
    explicit CountingSocket(RecvBuffer& owner) : owner_(owner) {}
    int Send(const void* data, size_t length) override { return owner_.socket_->Send(data, length); }
    int Recv(void* buffer, size_t size) override { return owner_.Count(owner_.socket_->Recv(buffer, size)); }
    int RecvNow(void* buffer, size_t size) override {
      return owner_.Count(owner_.socket_->RecvNow(buffer, size));
    }
    int WaitReadable(int s, int ms) override { return owner_.socket_->WaitReadable(s, ms); }
    int WaitWritable(int s, int ms) override { return owner_.socket_->WaitWritable(s, ms); }
    void Close() override { owner_.socket_->Close(); }
    const uint32_t* GetPeerAddress() const override { return owner_.socket_->GetPeerAddress(); }
    std::string PeerName() const override { return owner_.socket_->PeerName(); }
    void Shutdown(int how) override { owner_.socket_->Shutdown(how); }
    int NativeHandle() const override { return owner_.socket_->NativeHandle(); }
    int PollHandle() const override { return owner_.socket_->PollHandle(); }

   private:
    RecvBuffer& owner_;
  };

  int Count(int n) {
    if (n > 0) received_ += n;
    return n;
  }
  // One read after the valid bytes with `read`.
  int FillWith(int (TAsyncSocket::*read)(void*, size_t));

  std::unique_ptr<TAsyncSocket> socket_;
  CountingSocket counted_{*this};
  char data_[kSize];
  int fill_ = 0;
  int64_t received_ = 0;
};
