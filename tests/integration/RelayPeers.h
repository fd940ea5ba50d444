// Peers the relay and UPnP integration tests start: the loopback test
// gateway and the relay broker program, and waiting for lines in their logs.
#pragma once

#include <chrono>
#include <filesystem>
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
bool StartTestGateway(TestGateway& gateway, const testsupport::TempDir& dir, std::vector<std::string> args = {});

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
bool StartTestBroker(TestBroker& broker, const std::filesystem::path& dir, const std::string& account, int port80,
                     int port8080);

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

}  // namespace relaytest
