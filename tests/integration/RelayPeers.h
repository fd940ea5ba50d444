// Peers the relay and UPnP integration tests start: the loopback test
// gateway and the relay broker program, and waiting for lines in their logs.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace relaytest {

using testsupport::LogLines;
using testsupport::WaitForLogLine;

// The UPnP test gateway (igd_responder.py) on a free loopback port.
struct TestGateway {
  testsupport::ChildProcess process;
  std::filesystem::path log;
  int port = 0;
  std::string DescriptionUrl() const { return "http://127.0.0.1:" + std::to_string(port) + "/rootDesc.xml"; }
};
bool StartTestGateway(TestGateway& gateway, const testsupport::TempDir& dir,
                      std::vector<std::string> args = {});

std::string BinaryPath(const std::string& relative);

// The relay broker program on loopback with one account, password
// "relay pass" and relay address 127.0.0.1, whose relay ports 80 and 8080
// it forwards from its ports `port80` and `port8080` (0: any free one).
// Its configuration is <dir>/broker.ini, its log <dir>/broker.log, and
// <dir>/relay-password holds the password for the runner.
struct TestBroker {
  testsupport::ChildProcess process;
  std::filesystem::path log;
  std::string address;                  // HOST:PORT of its control port
  std::vector<std::string> runnerArgs;  // the runner's options that sign it in as the account
};
// False when the broker did not say it was ready in time.
bool StartTestBroker(TestBroker& broker, const std::filesystem::path& dir, const std::string& account,
                     int port80, int port8080);

// The broker's port that forwards the account's relay port `relayPort`, from
// its "expose" line once written; 0 when none came in time.
int ExposedPort(const TestBroker& broker, const std::string& account, int relayPort,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A GET by curl of http://127.0.0.1:<port><path>: the status (0 without an
// answer) and the body.
struct CurlResult {
  int status = 0;
  std::string body;
};
CurlResult CurlGet(int port, const std::string& path);

// OpenSSH's sshd on a free loopback port as an SSH relay: a throw-away host
// key, and a user made for the run (removed again with the object) with a
// password and a private key (<dir>/client_key), who may ask for remote
// forwards only (on loopback: GatewayPorts no). Its log is <dir>/sshd.log.
class TestSshd {
 public:
  ~TestSshd();
  // False, with the reason, when it cannot run here (not root, no sshd) or
  // did not start.
  bool Start(const std::filesystem::path& dir, std::string& why);
  // sshd and the processes it started for its sessions go at once, as when
  // the relay's machine fails. These three may be called from the test's
  // thread and the agent's (a clock hook) at once.
  void Kill();
  // sshd and its session processes stop (SIGSTOP) and go on again: a relay
  // that hangs while its machine's kernel still acknowledges every segment.
  void Freeze(bool frozen);
  // Starts it again on the same port (with a new host key when asked).
  bool Restart(bool newHostKey = false);
  // "ssh://127.0.0.1:PORT/?port80=A&port8080=B".
  std::string Url(int port80, int port8080) const;
  // Lines of its log that contain `text`.
  size_t LogCount(const std::string& text) const;

  std::string user;
  std::string password;
  int port = 0;
  std::filesystem::path dir;
  std::filesystem::path log;
  std::filesystem::path clientKey;

 private:
  bool Launch();
  void KillLocked();
  std::mutex lock_;
  testsupport::ChildProcess process_;
  bool userMade_ = false;
};

}  // namespace relaytest
