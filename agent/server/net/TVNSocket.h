// A relay socket behind the connection engine's socket interface, and the
// relay listeners (relay ports 80 and 8080) with their accept loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "agent/server/net/ConnectionStarter.h"
#include "agent/server/net/TAsyncSocket.h"
#include "platform/relay/VNStack.h"

class ServerContext;

class TVNSocket : public TAsyncSocket {
 public:
  // Error codes recorded in `errorCode`.
  static constexpr int kNoRelaySocket = 11;
  static constexpr int kNoSelector = 12;
  static constexpr int kListenFailed = 18;

  // Takes over `socket` (an accepted relay socket), if one is given.
  explicit TVNSocket(IVeyanetSdk* sdk, IVeyanetSocket* socket = nullptr);
  ~TVNSocket() override;
  TVNSocket(const TVNSocket&) = delete;
  TVNSocket& operator=(const TVNSocket&) = delete;

  int Send(const void* data, size_t length) override;
  int Recv(void* buffer, size_t size) override;
  int WaitReadable(int seconds, int milliseconds) override;
  int WaitWritable(int seconds, int milliseconds) override;
  void Close() override;
  // None: a relay peer is never taken for a peer on this machine or the
  // local network, whatever address the relay reports for it.
  const uint32_t* GetPeerAddress() const override { return nullptr; }
  // "relay:" and the visitor's address the relay gave, so that relayed
  // visitors are told apart from each other and from local peers.
  std::string PeerName() const override { return "relay:" + peerName_; }
  void SetPeerName(std::string name) { peerName_ = std::move(name); }
  void Shutdown(int how) override;
  int PollHandle() const override { return relaySocket ? relaySocket->PollDescriptor() : -1; }

  // A new relay socket (mode 1: a listening kind) and its selector; 0 on
  // success, 1 with errorCode 11 or 12 on failure.
  int CreateSocket(int mode);
  // A selector for an accepted socket, registered for reading; false (error
  // 12) when none could be made.
  bool MakeSelector();

  IVeyanetSelector* selector = nullptr;
  IVeyanetSocket* relaySocket = nullptr;
  int errorCode = 0;
  IVeyanetSdk* sdk;
  // A peer that takes no byte of an answer for this long (ms) makes Send
  // fail, as on a local connection; without it Send waits as long as it
  // takes.
  void SetSendTimeout(int milliseconds);

 protected:
  // 0 with the event, 1 after the time-out, -1 otherwise.
  int WaitFor(int events, int timeoutMs);

 private:
  std::string peerName_;
};

// A relay listener: the broker hands the peers of relay port 80 or 8080 to it.
class WebServer : public TVNSocket {
 public:
  // Every relayed peer goes to the connection loop, its connection made by
  // `make`.
  WebServer(IVeyanetSdk* sdk, std::shared_ptr<ServerContext> context, uint16_t port, ConnectionMaker make);
  ~WebServer() override;

  // 1 listening, 0 failure (errorCode 11, 12 or 18).
  int Listen(uint16_t port);
  // 0 accepted (the peer's address as the relay gives it in
  // `peerAddress`), 1 nothing yet, -1 error.
  int Accept(IVeyanetSocket*& accepted);
  // Runs RelayAcceptLoop on a thread of its own; false when none started.
  bool StartAcceptLoop();
  // Sets the stop flag, wakes the accept wait, joins the loop and closes.
  void Stop();

  std::atomic<int> stop{0};
  std::thread acceptThread;
  std::shared_ptr<ServerContext> context;
  uint16_t port;
  ConnectionMaker makeConnection;
  int acceptWaitMs = 2000;
  std::string peerAddress;
};

// The accept loop (thread body): hands every relayed peer to the loop.
void RelayAcceptLoop(WebServer& listener);
