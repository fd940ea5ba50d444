/*
 * Writes small configuration texts to a scratch file and runs them through LoadBrokerConfig,
 * checking the parsed fields for a good file and a refusal for unusable ones. Both tests share one
 * file path, so each text has to be loaded before the next is written.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"
#include "tools/relay-broker/RelayBroker.h"

namespace {

// The scratch folder of the test binary's run, removed when it ends.
std::filesystem::path WriteTemp(const std::string& text) {
  // Static, so the folder outlives the call and the returned path stays valid for the loader.
  static testsupport::TempDir dir("broker-config");
  auto path = dir / "broker.ini";
  testsupport::WriteFile(path, text);
  return path;
}

TEST(BrokerConfig, ReadsAccountsPortsAndListenAddress) {
  auto path = WriteTemp(
      "[Broker]\nListen=127.0.0.1:7450\nAttachTimeoutMs=500\n"
      "[Account alice@example.com]\nPassword=pa ss\nRelayAddress=fd00::5\nPort80=18080\nPort8080=18088\n"
      "[Account bob]\nPassword=x\n[Other]\nKey=1\n");
  std::string error;
  auto config = relaybroker::LoadBrokerConfig(path, error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->host, "127.0.0.1");
  EXPECT_EQ(config->port, 7450);
  EXPECT_EQ(config->attachTimeoutMs, 500);
  ASSERT_EQ(config->accounts.size(), 2u);
  EXPECT_EQ(config->accounts[0].name, "alice@example.com");
  EXPECT_EQ(config->accounts[0].password, "pa ss");
  EXPECT_EQ(config->accounts[0].relayAddress, "fd00::5");
  EXPECT_EQ(config->accounts[0].publicPorts.at(80), 18080);
  EXPECT_EQ(config->accounts[0].publicPorts.at(8080), 18088);
  // bob sets no Port80, and at() throws on a missing key, so the loader itself has to enter port
  // 80 with 0.
  EXPECT_EQ(config->accounts[1].publicPorts.at(80), 0) << "any free port";
}

TEST(BrokerConfig, RefusesWhatItCannotUse) {
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"no account", "[Broker]\nListen=127.0.0.1:0\n"},
      {"bad listen address", "[Broker]\nListen=nowhere\n[Account a]\nPassword=p\n"},
      {"port out of range", "[Account a]\nPassword=p\nPort80=70000\n"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(relaybroker::LoadBrokerConfig(WriteTemp(c.text), error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  EXPECT_FALSE(relaybroker::LoadBrokerConfig("/nonexistent/broker.ini", error));
}

}  // namespace
