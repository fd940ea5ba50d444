#include "tests/integration/RelayPeers.h"

#include <cstdlib>

namespace relaytest {

bool StartTestGateway(TestGateway& gateway, const testsupport::TempDir& dir, std::vector<std::string> args) {
  static int started = 0;
  gateway.log = dir / ("gateway-" + std::to_string(++started) + ".log");
  // The system's interpreter: a wrapper found first on PATH can take seconds to start.
  std::error_code ec;
  std::string python = std::filesystem::exists("/usr/bin/python3", ec) ? "/usr/bin/python3" : "python3";
  std::vector<std::string> argv{python, std::string(CORVANE_SOURCE_DIR) + "/tests/integration/igd_responder.py"};
  argv.insert(argv.end(), args.begin(), args.end());
  gateway.process = testsupport::ChildProcess(argv, gateway.log);
  auto ready = WaitForLogLine(gateway.log, "ready ", std::chrono::seconds(60));
  if (!ready) return false;
  gateway.port = std::stoi(ready->substr(6));
  return true;
}

std::string BinaryPath(const std::string& relative) { return std::string(CORVANE_BINARY_DIR) + "/" + relative; }

bool StartTestBroker(TestBroker& broker, const std::filesystem::path& dir, const std::string& account, int port80,
                     int port8080) {
  const auto config = dir / "broker.ini", password = dir / "relay-password";
  testsupport::WriteFile(config, "[Broker]\nListen=127.0.0.1:0\n[Account " + account +
                                     "]\nPassword=relay pass\nRelayAddress=127.0.0.1\nPort80=" + std::to_string(port80) +
                                     "\nPort8080=" + std::to_string(port8080) + "\n");
  testsupport::WriteFile(password, "relay pass\n");
  broker.log = dir / "broker.log";
  broker.process =
      testsupport::ChildProcess({BinaryPath("tools/relay-broker/corvane-relay-broker"), "--config", config.string()},
                                broker.log);
  auto ready = WaitForLogLine(broker.log, "ready ", std::chrono::seconds(60));
  if (!ready) return false;
  broker.address = ready->substr(6);
  broker.runnerArgs = {"--broker", broker.address, "--relay-account", account, "--relay-password-file",
                       password.string()};
  return true;
}

int ExposedPort(const TestBroker& broker, const std::string& account, int relayPort,
                std::chrono::milliseconds timeout) {
  auto line = WaitForLogLine(broker.log, "expose " + account + " " + std::to_string(relayPort) + " ", timeout);
  return line ? std::atoi(line->c_str() + line->rfind(':') + 1) : 0;
}

CurlResult CurlGet(int port, const std::string& path) {
  auto r = testsupport::Run({"curl", "-s", "-m", "20", "-w", "\n%{http_code}",
                             "http://127.0.0.1:" + std::to_string(port) + path});
  size_t nl = r.out.rfind('\n');
  if (nl == std::string::npos) return {};
  return {std::atoi(r.out.c_str() + nl + 1), r.out.substr(0, nl)};
}

}  // namespace relaytest
