// The quick start: scripts/run.sh starts the relay broker and the runner, and
// the agent answers both on its local port and through the broker's relay
// port; the demonstration is laid out as the agent's first start, its owner
// (with the password it printed) reaches the owner's folders through the
// relay, the access log is kept, and a stop request ends it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

  // The owner's account and password are printed; the profile that keeps
  // them is the owner's only.
  const std::filesystem::path demo = dir / "demo";
  auto printed = relaytest::WaitForLogLine(log, "The owner's account: owner@corvane.example, password: ", 1s);
  ASSERT_TRUE(printed) << testsupport::ReadFile(log);
  std::string password = testsupport::ReadFile(demo / "owner-password");
  ASSERT_FALSE(password.empty());
  password.pop_back();  // its line end
  EXPECT_NE(printed->find(password), std::string::npos);
  EXPECT_EQ(testsupport::ReadFile(demo / "profile.ini").find(password), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((demo / "profile.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The shared folders lie inside the root folder, so the node's root lists them.
  testsupport::WriteFile(demo / "RootDir/MyStorage/note.txt", "the owner's note");
  auto root = testsupport::Run({"curl", "-s", "-X", "PROPFIND", "-H", "Depth: 1",
                                "http://127.0.0.1:" + std::to_string(local) + "/corvane-demo/"});
  EXPECT_NE(root.out.find("<D:href>/corvane-demo/MyStorage/</D:href>"), std::string::npos) << root.out;
  EXPECT_NE(root.out.find("<D:href>/corvane-demo/public_html/</D:href>"), std::string::npos) << root.out;
  // Relay port 8080 serves the owner's folders to the owner only.
  const std::string note = "http://127.0.0.1:" + std::to_string(relay8080) + "/corvane-demo/MyStorage/note.txt";
  auto anonymous = testsupport::Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", note});
  EXPECT_EQ(anonymous.out, "401");
  auto owner = testsupport::Run({"curl", "-s", "-u", "owner@corvane.example:" + password, note});
  EXPECT_EQ(owner.out, "the owner's note");
  EXPECT_TRUE(std::filesystem::exists(demo / "RootDir/MyStorage/access.db"));

  // A stop request to the script ends it, the runner and the broker with 0.
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.Wait(30s), 0) << testsupport::ReadFile(log);
  EXPECT_TRUE(relaytest::WaitForLogLine(log, "stopped", 1s)) << testsupport::ReadFile(log);
  EXPECT_EQ(relaytest::LogLines(dir / "demo/broker.log", "signin ").size(), 1u);
}

// Started as root, the quick start runs the agent as the user behind sudo:
// its files belong to that user, and root's own requests are no longer the
// owner's (they need the owner's password).
TEST(RelayQuickStart, StartedAsRootItRunsTheAgentAsTheUserBehindSudo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string runner = std::string(CORVANE_BINARY_DIR) + "/tools/runner/corvane-runner";
  if (testsupport::Run(
          {"setpriv", "--reuid=nobody", "--regid=nogroup", "--init-groups", "test", "-x", runner})
          .exitCode != 0)
    GTEST_SKIP() << "the build folder is out of the user nobody's reach";
  testsupport::TempDir dir("relay-quickstart-root");
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  int local = testsupport::FreePort(), broker = testsupport::FreePort(), relay80 = testsupport::FreePort(),
      relay8080 = testsupport::FreePort();
  auto log = dir / "run.log";
  testsupport::ChildProcess run({"env", "-u", "CORVANE_ALLOW_ROOT", "bash",
                                 std::string(CORVANE_SOURCE_DIR) + "/scripts/run.sh", CORVANE_BINARY_DIR},
                                log,
                                {{"SUDO_USER", "nobody"},
                                 {"CORVANE_HEADLESS", "1"},
                                 {"CORVANE_RUN_DIR", (dir / "demo").string()},
                                 {"CORVANE_PORT", std::to_string(local)},
                                 {"CORVANE_BROKER_PORT", std::to_string(broker)},
                                 {"CORVANE_RELAY_PORT80", std::to_string(relay80)},
                                 {"CORVANE_RELAY_PORT8080", std::to_string(relay8080)}});
  ASSERT_TRUE(relaytest::WaitForLogLine(log, "listening 127.0.0.1:" + std::to_string(local), 120s))
      << testsupport::ReadFile(log);
  EXPECT_TRUE(relaytest::WaitForLogLine(log, "Running the agent as nobody (not root).", 1s));
  struct stat st {};
  ASSERT_EQ(stat((dir / "demo/cvagent.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  const std::string note = "http://127.0.0.1:" + std::to_string(local) + "/corvane-demo/MyStorage/";
  EXPECT_EQ(testsupport::Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", note}).out, "401");
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.Wait(30s), 0) << testsupport::ReadFile(log);
}

}  // namespace
