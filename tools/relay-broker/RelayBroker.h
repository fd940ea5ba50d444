// The relay broker: agents sign in over its control port, and for every
// relay port an agent listens on it opens a TCP port of its own whose
// connections it hands to that agent's relay listener.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace relaybroker {

struct BrokerAccount {
  std::string name;
  std::string password;
  std::string relayAddress;  // handed out at sign-in; the broker's host when empty
  // Relay port -> the broker's own port for it (0 or missing: any free port).
  std::map<uint16_t, uint16_t> publicPorts;
};

struct BrokerConfig {
  std::string host = "127.0.0.1";  // for the control port and every public port
  uint16_t port = 0;               // control port; 0 picks a free one
  int attachTimeoutMs = 10000;     // a peer not taken over by its agent by then is closed
  std::vector<BrokerAccount> accounts;
};

// Reads a configuration file:
//   [Broker]  Listen=127.0.0.1:7450  AttachTimeoutMs=10000
//   [Account alice@example.com]  Password=...  RelayAddress=...  Port80=18080  Port8080=18088
std::optional<BrokerConfig> LoadBrokerConfig(const std::filesystem::path& path, std::string& error);

class RelayBroker {
 public:
  explicit RelayBroker(BrokerConfig config);
  ~RelayBroker();
  RelayBroker(const RelayBroker&) = delete;
  RelayBroker& operator=(const RelayBroker&) = delete;

  bool Start(std::string& error);
  // Closes every port and connection and joins every thread.
  void Stop();
  uint16_t ControlPort() const;

  // Event lines ("signin ACCOUNT", "expose ACCOUNT RELAYPORT HOST:PORT",
  // "unexpose ACCOUNT RELAYPORT", "signout ACCOUNT"), from the broker's threads.
  void SetEventSink(std::function<void(const std::string&)> sink);

  // The broker's port forwarding to the account's relay port; 0 when none.
  uint16_t PublicPort(const std::string& account, uint16_t relayPort) const;
  // Waits until the account's relay port is exposed; 0 after the time-out.
  uint16_t WaitForPublicPort(const std::string& account, uint16_t relayPort, int timeoutMs) const;
  // Sign-ins of the account accepted so far.
  int SignInCount(const std::string& account) const;
  bool WaitForSignInCount(const std::string& account, int count, int timeoutMs) const;
  bool SignedIn(const std::string& account) const;
  // Drops the account's link as a network failure would; false when it had none.
  bool CutLink(const std::string& account);
  // The next `count` sign-ins of the account are refused with `code`.
  void RefuseSignIns(const std::string& account, int code, int count);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace relaybroker
