// A TCP stream socket (the local listener and the connections it accepts).
#pragma once

#include <cstdint>
#include <string>

#include "agent/server/net/TAsyncSocket.h"

class TSocket : public TAsyncSocket {
 public:
  TSocket() = default;
  // Takes over an accepted descriptor and its peer's address, and makes it
  // non-blocking unless it is already (`nonBlocking`): every wait of the
  // socket is a poll of its own, so that a file may go out with sendfile
  // without switching the descriptor's mode for each one.
  TSocket(int handle, uint32_t peerAddress, bool nonBlocking = false);
  ~TSocket() override;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  int Send(const void* data, size_t length) override;
  int Recv(void* buffer, size_t size) override;
  int RecvNow(void* buffer, size_t size) override;
  int WaitReadable(int seconds, int milliseconds) override;
  int WaitWritable(int seconds, int milliseconds) override;
  void Close() override;
  const uint32_t* GetPeerAddress() const override { return &peerAddress_; }
  std::string PeerName() const override { return peerText_; }
  void Shutdown(int how) override;
  int NativeHandle() const override { return handle_; }

  // A peer that takes no byte for this long fails the send (none: waits).
  void SetSendTimeout(int milliseconds);
  // The same for a descriptor that has the time-out already (accepted from
  // a listener that has it).
  void TakeSendTimeout(int milliseconds) {
    if (milliseconds > 0) sendTimeoutMs_ = milliseconds;
  }

  int handle() const { return handle_; }
  const std::string& peerText() const { return peerText_; }

  // Dotted decimal form of an IPv4 address in network byte order.
  static std::string AddressText(uint32_t address);

 protected:
  void SetPeer(uint32_t address);

  int handle_ = -1;
  uint32_t peerAddress_ = 0;
  int sendTimeoutMs_ = -1;
  std::string peerText_;
};
