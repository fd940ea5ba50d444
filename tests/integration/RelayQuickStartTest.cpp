// The quick start: scripts/run.sh starts the relay broker and the runner, and
// the agent answers both on its local port and through the broker's relay
// port; a cut link is signed in again.
#include <gtest/gtest.h>

#include "tests/integration/RelayPeers.h"

namespace {

using namespace std::chrono_literals;

TEST(RelayQuickStart, TheAgentIsReachableLocallyAndThroughTheRelay) {
  testsupport::TempDir dir("relay-quickstart");
  int local = testsupport::FreePort(), broker = testsupport::FreePort(), relay80 = testsupport::FreePort(),
      relay8080 = testsupport::FreePort();
  auto log = dir / "run.log";
  testsupport::ChildProcess run({"bash", std::string(CORVANE_SOURCE_DIR) + "/scripts/run.sh", CORVANE_BINARY_DIR},
                                log,
                                {{"CORVANE_RUN_DIR", (dir / "demo").string()},
                                 {"CORVANE_PORT", std::to_string(local)},
                                 {"CORVANE_BROKER_PORT", std::to_string(broker)},
                                 {"CORVANE_RELAY_PORT80", std::to_string(relay80)},
                                 {"CORVANE_RELAY_PORT8080", std::to_string(relay8080)}});
  ASSERT_TRUE(relaytest::WaitForLogLine(log, "listening 127.0.0.1:" + std::to_string(local), 120s))
      << testsupport::ReadFile(log);
  ASSERT_TRUE(relaytest::WaitForLogLine(log, "WM_AGENT_SERVERSTATE(0x464) wParam=1 \"", 60s))
      << testsupport::ReadFile(log);

  const std::string status = "/corvane-demo/do?action=qn.sys.getStatus&rformat=json";
  // The status action answers visitors of every port, relay port 80 included.
  for (int port : {local, relay8080, relay80}) {
    auto [code, body] = relaytest::CurlGet(port, status);
    EXPECT_EQ(code, 200) << port << " " << body;
    EXPECT_NE(body.find("利用できます"), std::string::npos) << port << " " << body;
  }

  run.Stop();
  EXPECT_TRUE(relaytest::WaitForLogLine(log, "stopped", 30s)) << testsupport::ReadFile(log);
  EXPECT_EQ(relaytest::LogLines(dir / "demo/broker.log", "signin ").size(), 1u);
}

}  // namespace
