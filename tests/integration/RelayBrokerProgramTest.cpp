// The relay broker program: its configuration, its event lines and how it is
// told to stop.
#include <gtest/gtest.h>

#include "platform/relay/VNStack.h"
#include "tests/integration/RelayPeers.h"

namespace {

using namespace std::chrono_literals;

class RelayBrokerProgramTest : public ::testing::Test {
 protected:
  // The broker listens on port 0, so the system picks a free one and the test learns it from the
  // ready line. The public port for relay port 8080 is fixed in the configuration instead, so that
  // the test can check that it is honoured.
  void SetUp() override {
    port8080_ = testsupport::FreePort();
    testsupport::WriteFile(dir_ / "broker.ini", "[Broker]\nListen=127.0.0.1:0\n[Account agent]\nPassword=pw\n"
                                                "RelayAddress=relay-x\nPort8080=" +
                                                    std::to_string(port8080_) + "\n");
  }
  // Further options go behind the configuration, so a test can add to the command line without
  // repeating it.
  std::vector<std::string> Argv(std::vector<std::string> more = {}) {
    std::vector<std::string> argv{relaytest::BinaryPath("tools/relay-broker/corvane-relay-broker"), "--config",
                                  (dir_ / "broker.ini").string()};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }
  testsupport::TempDir dir_{"relay-broker-program"};
  int port8080_ = 0;
};

TEST_F(RelayBrokerProgramTest, ReportsSignInsAndPublicPortsAndEndsOnSigterm) {
  auto log = dir_ / "broker.log";
  testsupport::ChildProcess broker(Argv(), log);
  auto ready = relaytest::WaitForLogLine(log, "ready 127.0.0.1:");
  ASSERT_TRUE(ready);
  auto sdk = VeyanetCreator::CreateSdk();
  sdk->Initialize(3);
  // "ready " is six characters long; what is left is the address and port to connect to.
  sdk->SetBrokerUrl(ready->substr(6).c_str());
  sdk->SetAccount("agent");
  sdk->SetPassword("pw");
  ASSERT_TRUE(sdk->Connect()) << sdk->GetLastError();
  EXPECT_EQ(sdk->GetRelayAddress(), "relay-x");
  IVeyanetSocket* listener = sdk->CreateSocket(0);
  ASSERT_NE(listener, nullptr);
  // This is the port on the relay's side. Clients reach it through port8080_ on the local machine,
  // as the expose line confirms.
  listener->Bind(8080);
  ASSERT_EQ(listener->Listen(1), 0);
  EXPECT_TRUE(relaytest::WaitForLogLine(log, "signin agent relay-x"));
  EXPECT_TRUE(relaytest::WaitForLogLine(log, "expose agent 8080 127.0.0.1:" + std::to_string(port8080_)))
      << "the configured port";
  EXPECT_TRUE(testsupport::WaitForPort(port8080_, 60s));
  listener->Close();
  sdk->Disconnect();
  // The sign-out is waited for before the broker is told to stop, so the line stems from the
  // client's disconnect and not from the shutdown.
  EXPECT_TRUE(relaytest::WaitForLogLine(log, "signout agent"));
  broker.Stop();
  EXPECT_TRUE(relaytest::WaitForLogLine(log, "stopped"));
}

TEST_F(RelayBrokerProgramTest, StopsWhenToldOnItsInputOrWhenItsTimeIsUp) {
  // The unknown command stands between two known ones: it is reported, and the program still reads
  // on to the stop and ends with 0.
  auto told = testsupport::Run(Argv(), "refuse agent 10 1\nbogus\nstop\n", 60s);
  EXPECT_EQ(told.exitCode, 0);
  EXPECT_NE(told.out.find("refusing agent"), std::string::npos);
  EXPECT_NE(told.out.find("error unknown command: bogus"), std::string::npos);
  EXPECT_NE(told.out.find("stopped"), std::string::npos);

  // With no command given, the time limit alone ends the program, and it goes through the same
  // orderly end with its stopped line.
  auto timed = testsupport::Run(Argv({"--exit-after", "1"}), "", 60s);
  EXPECT_EQ(timed.exitCode, 0);
  EXPECT_NE(timed.out.find("stopped"), std::string::npos);

  auto bad = testsupport::Run({relaytest::BinaryPath("tools/relay-broker/corvane-relay-broker"), "--config",
                               (dir_ / "missing.ini").string()},
                              "", 60s);
  // A configuration that cannot be read ends the program with 1 and a message on standard error,
  // before it serves anyone.
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("cannot read"), std::string::npos);
}

}  // namespace
