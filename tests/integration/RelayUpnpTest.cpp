// UPnP port mapping against a test gateway on loopback (never discovery).
#include <gtest/gtest.h>

#include <deque>

#include "agent/server/controller/UpnpPortMapping.h"
#include "agent/server/core/AgentLog.h"
#include "tests/integration/RelayPeers.h"

namespace {

using relaytest::LogLines;
using relaytest::TestGateway;
using relaytest::WaitForLogLine;

class RelayUpnpTest : public ::testing::Test {
 protected:
  // Makes port choice predictable: the ports are offered in the order given, then 4000 once they
  // run out. At most four attempts are allowed, which is the refusal count the "every port
  // refused" case expects.
  UpnpOptions Options(const TestGateway& gateway, std::deque<uint16_t> ports) {
    UpnpOptions options;
    options.gateway.descriptionUrl = gateway.DescriptionUrl();
    options.attempts = 4;
    // Copies of the callback share this one queue, so a port taken through one copy is not offered
    // again by another.
    auto queue = std::make_shared<std::deque<uint16_t>>(std::move(ports));
    options.pickPort = [queue] {
      uint16_t port = queue->empty() ? 4000 : queue->front();
      if (!queue->empty()) queue->pop_front();
      return port;
    };
    return options;
  }
  testsupport::TempDir dir_{"relay-upnp"};
};

TEST_F(RelayUpnpTest, MapsThePortTheGatewayAcceptsAndReportsItsAddress) {
  struct Case {
    const char* what;
    std::vector<std::string> gatewayArgs;
    std::string expected;
    size_t refused;
  } cases[] = {
      {"first port accepted", {}, "203.0.113.7:3071", 0},
      {"first port refused, second accepted", {"--refuse", "1"}, "203.0.113.7:2000", 1},
      {"every port refused", {"--refuse-all"}, "", 4},
  };
  for (const auto& c : cases) {
    // A new gateway for each case, as refusals are set by its start arguments and its own log
    // starts the counts at zero.
    TestGateway gateway;
    ASSERT_TRUE(relaytest::StartTestGateway(gateway, dir_, c.gatewayArgs)) << c.what;
    std::string out;
    // One port more than there are attempts: when all are refused, 2003 is never offered.
    AddPortMapping("192.168.0.2", out, Options(gateway, {3071, 2000, 2001, 2002, 2003}));
    EXPECT_EQ(out, c.expected) << c.what;
    EXPECT_EQ(LogLines(gateway.log, "refused ").size(), c.refused) << c.what;
    if (!c.expected.empty()) {
      std::string port = c.expected.substr(c.expected.find(':') + 1);
      EXPECT_EQ(LogLines(gateway.log, "add ").at(0), "add " + port + " TCP 8080 192.168.0.2 Corvane@Agent")
          << c.what;
    }
  }
}

TEST_F(RelayUpnpTest, RemovesTheMappingNamedByThePortAfterTheColon) {
  TestGateway gateway;
  ASSERT_TRUE(relaytest::StartTestGateway(gateway, dir_));
  std::string out;
  AddPortMapping("192.168.0.2", out, Options(gateway, {3071}));
  ASSERT_EQ(out, "203.0.113.7:3071");
  // With an empty queue a picked port would be 4000, so "delete 3071" in the log shows that the
  // port came from the address text.
  RemovePortMapping("203.0.113.7:3071", Options(gateway, {}));
  EXPECT_TRUE(WaitForLogLine(gateway.log, "delete 3071 TCP"));
  RemovePortMapping("203.0.113.7:3071", Options(gateway, {}));
  EXPECT_TRUE(WaitForLogLine(gateway.log, "delete-missing 3071 TCP")) << "a refused removal is harmless";
}

TEST_F(RelayUpnpTest, NoGatewayLeavesTheResultAsItWasAndLogs) {
  InitLog(dir_ / "cvagent.log");
  LogMask = LOG_EVENT;
  UpnpOptions options;
  options.gateway.descriptionUrl = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/rootDesc.xml";
  // A preset value tells a result left alone from one that was cleared.
  std::string out = "kept";
  AddPortMapping("192.168.0.2", out, options);
  EXPECT_EQ(out, "kept");
  // Set again so that the second call is judged by itself even if the first check failed.
  out = "kept";
  AddPortMapping("192.168.0.2", out, UpnpOptions{});  // no address and no discovery: nothing is asked
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(LogLines(dir_ / "cvagent.log", "").size(), 2u);
  EXPECT_NE(testsupport::ReadFile(dir_ / "cvagent.log").find("UPnP is not usable. Please review environment."),
            std::string::npos);
}

}  // namespace
