// OpenSSH's sshd as the relay: the agent signs in over SSH and its relay
// ports are the server's remote forwards. The headless runner serves real
// files through them to curl; the relay library alone meets the refusals;
// the controller (in-process, with a fake clock for its 30 s and 60 s
// waits) notices a killed sshd and signs in again once it is back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "agent/server/controller/AgentWindow.h"
#include "agent/server/controller/CCVMiniMain.h"
#include "agent/server/core/AgentLog.h"
#include "agent/server/core/ServerContext.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/relay/VNStack.h"
#include "platform/sync/Clock.h"
#include "tests/integration/RelayPeers.h"
#include "tests/integration/RunnerPeer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOwner = "owner@example.com";
const std::string kPass = "owner pass";

// Holds 127.0.0.1:port and [::1]:port (sshd binds its forwards to both
// loopback addresses, and one is enough for it).
class PortHolder {
 public:
  explicit PortHolder(int port) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(static_cast<uint16_t>(port));
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = v4.sin_port;
    int one = 1;
    fd4_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fd6_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd6_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    held = ::bind(fd4_, reinterpret_cast<sockaddr*>(&v4), sizeof v4) == 0 && ::listen(fd4_, 1) == 0;
    if (::bind(fd6_, reinterpret_cast<sockaddr*>(&v6), sizeof v6) == 0) ::listen(fd6_, 1);
  }
  ~PortHolder() {
    ::close(fd4_);
    ::close(fd6_);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool held = false;

 private:
  int fd4_ = -1, fd6_ = -1;
};

// Prints nothing; the controller only needs somewhere to send.
class QuietWindow : public AgentWindow {
 public:
  void SendAgentMessage(uint32_t message, uintptr_t wParam, std::string_view) override {
    if (message == WM_AGENT_SERVERSTATE && wParam == 1) ++reachable;
  }
  std::atomic<int> reachable{0};
};

// A fake clock that runs `onSleep` with the time slept so far.
class HookedClock : public platform::FakeClock {
 public:
  void SleepFor(std::chrono::milliseconds duration) override {
    FakeClock::SleepFor(duration);
    if (onSleep) onSleep(Elapsed());
  }
  std::function<void(std::chrono::milliseconds)> onSleep;
};

class SshRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    fs::create_directories(dir_ / "sshd");
    if (!sshd_.Start(dir_.path() / "sshd", why)) GTEST_SKIP() << why;
  }

  // curl's status for a GET (0 without an answer); the body goes to `out`.
  int Get(int port, const std::string& path, const fs::path& out, const std::string& credentials = "") {
    std::vector<std::string> argv{"curl", "-s",         "--max-time", "120",
                                  "-o",   out.string(), "-w",         "%{http_code}"};
    if (!credentials.empty()) argv.insert(argv.end(), {"-u", credentials});
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    return std::atoi(testsupport::Run(argv, "", 180s).out.c_str());
  }

  // An SDK signed in to the sshd with the password (empty: the key file).
  bool SignIn(IVeyanetSdk& sdk, const std::string& url, const std::string& password,
              const std::string& knownHost = "", const std::string& keyFile = "") {
    sdk.Initialize(3);
    sdk.SetNetworkTimeout(5000);
    sdk.SetBrokerUrl(url.c_str());
    sdk.SetCipherList("AES128-SHA");
    sdk.SetAccount(sshd_.user.c_str());
    sdk.SetPassword(password.c_str());
    sdk.SetKeyFile(keyFile.c_str());
    sdk.SetKnownHost(knownHost.c_str());
    return sdk.Connect();
  }

  // A controller's server run signed in to the sshd with its password, with
  // the fake clock (whose sleeps a test may hook before it starts the run).
  struct ServerRun {
    const int port80 = testsupport::FreePort(), port8080 = testsupport::FreePort();
    SettingsRecord settings;
    ControllerOptions options;
    HookedClock clock;
    QuietWindow window;
    std::unique_ptr<CCVMiniMain> controller;
  };
  std::unique_ptr<ServerRun> NewServerRun() {
    auto run = std::make_unique<ServerRun>();
    for (const char* folder : {"root", "MyStorage", "public_html", "program"})
      fs::create_directories(dir_ / folder);
    SettingsRecord& settings = run->settings;
    settings.nodeName = "node";
    settings.upnp = false;
    settings.rootPath = (dir_ / "root").string();
    settings.mappingDirMyStorage = (dir_ / "MyStorage").string();
    settings.mappingDirPublicHtml = (dir_ / "public_html").string();
    settings.relay = {sshd_.Url(run->port80, run->port8080), sshd_.user, sshd_.password, ""};
    ControllerOptions& options = run->options;
    options.clock = &run->clock;
    options.localBindAddress = "127.0.0.1";
    options.localPort = static_cast<uint16_t>(testsupport::FreePort());
    options.acceptWaitMs = 200;
    options.programFolder = (dir_ / "program").string();
    options.relayTimeoutMs = 5000;
    InitLog(dir_ / "cvagent.log");
    LogMask = LOG_EVENT;
    run->controller = std::make_unique<CCVMiniMain>(&run->window, &settings, "en", "127.0.0.1:8080", false,
                                                    nullptr, options);
    return run;
  }

  size_t LogCount(const std::string& text) {
    size_t n = 0;
    for (const auto& line : relaytest::LogLines(dir_ / "cvagent.log", ""))
      n += line.find(text) != std::string::npos;
    return n;
  }

  testsupport::TempDir dir_{"ssh-relay"};
  relaytest::TestSshd sshd_;
};

TEST_F(SshRelay, RelayPortsServeTheirFoldersAndNoRelayPeerIsTakenForTheOwner) {
  for (const char* folder : {"root", "auth"}) fs::create_directories(dir_ / folder);
  SettingsRecord settings = runnertest::RunnerSettings(dir_.path(), kOwner, kPass);
  settings.publicAccess = true;
  settings.uploadPerm = 1;
  settings.rootPath = (dir_ / "root").string();
  settings.authPath = (dir_ / "auth").string();
  ASSERT_TRUE(settings.Save());
  testsupport::WriteFile(dir_ / "pub/hello.txt", "public hello");
  testsupport::WriteFile(dir_ / "store/secret.txt", "owner's secret");
  const std::string big = testsupport::PatternBytes(64u << 20, 7);
  testsupport::WriteFile(dir_ / "store/big.bin", big);
  testsupport::WriteFile(dir_ / "relay-password", sshd_.password + "\n");

  // Other tests on this machine may take a port between its choice and
  // sshd's bind: the run then ends at its refused relay port, and goes again
  // with other ports.
  int port80 = 0, port8080 = 0;
  testsupport::ChildProcess runner;
  const auto out = dir_ / "runner.out";
  std::optional<std::string> reachable;
  for (int attempt = 0; attempt < 3 && !reachable; ++attempt) {
    runner.Stop();
    port80 = testsupport::FreePort();
    port8080 = testsupport::FreePort();
    runnertest::StartRunner(
        runner, dir_.path(), settings.profilePath,
        {"--program-dir", (dir_ / "root").string(), "--broker", sshd_.Url(port80, port8080),
         "--relay-account", sshd_.user, "--relay-password-file", (dir_ / "relay-password").string()});
    testsupport::WaitUntil(
        [&] {
          reachable = relaytest::WaitForLogLine(out, "WM_AGENT_SERVERSTATE(0x464) wParam=1 ", 0ms);
          return reachable || !runner.Running();
        },
        60s);
  }
  ASSERT_TRUE(reachable) << testsupport::ReadFile(out) << testsupport::ReadFile(dir_ / "cvagent.log")
                         << testsupport::ReadFile(sshd_.log);
  EXPECT_TRUE(reachable->ends_with("/127.0.0.1\""))
      << "the relay address is the SSH server's host: " << *reachable;

  // Every peer arrives from sshd on this machine (originator 127.0.0.1),
  // yet is a relay peer: the owner's folders want the owner's credentials.
  struct Case {
    const char* what;
    int port;
    std::string path;
    std::string credentials;
    int status;
    std::string body;
  } cases[] = {
      {"relay 80 serves the public folder", port80, "/node/public_html/hello.txt", "", 200, "public hello"},
      {"relay 80 serves nothing else", port80, "/node/MyStorage/secret.txt", "", 404, ""},
      {"relay 80 serves nothing else, credentials or not", port80, "/node/MyStorage/secret.txt",
       kOwner + ":" + kPass, 404, ""},
      {"relay 8080 wants the owner's credentials", port8080, "/node/MyStorage/secret.txt", "", 401, ""},
      {"relay 8080 refuses wrong ones", port8080, "/node/MyStorage/secret.txt", kOwner + ":wrong", 401, ""},
      {"relay 8080 serves the owner", port8080, "/node/MyStorage/secret.txt", kOwner + ":" + kPass, 200,
       "owner's secret"},
  };
  for (const auto& c : cases) {
    const auto body = dir_ / "body";
    fs::remove(body);
    EXPECT_EQ(Get(c.port, c.path, body, c.credentials), c.status) << c.what;
    if (!c.body.empty()) {
      EXPECT_EQ(testsupport::ReadFile(body), c.body) << c.what;
    }
  }

  const auto got = dir_ / "big.got";
  ASSERT_EQ(Get(port8080, "/node/MyStorage/big.bin", got, kOwner + ":" + kPass), 200);
  EXPECT_EQ(fs::file_size(got), big.size());
  EXPECT_TRUE(testsupport::ReadFile(got) == big) << "64 MiB came back changed";
  // The other way: an upload crosses the channel into the agent whole.
  const std::string up = testsupport::PatternBytes(24u << 20, 9);
  testsupport::WriteFile(dir_ / "up.bin", up);
  auto put = testsupport::Run({"curl", "-s", "--max-time", "120", "-o", "/dev/null", "-w", "%{http_code}",
                               "-u", kOwner + ":" + kPass, "-T", (dir_ / "up.bin").string(),
                               "http://127.0.0.1:" + std::to_string(port8080) + "/node/MyStorage/up.bin"},
                              "", 180s);
  EXPECT_EQ(put.out, "200") << put.err;
  EXPECT_TRUE(testsupport::ReadFile(dir_ / "store/up.bin") == up) << "the upload came in changed";

  // The first sign-in pinned the server's key, in the profile only.
  SettingsRecord stored;
  stored.profilePath = settings.profilePath;
  ASSERT_TRUE(stored.Load());
  const std::string name = "127.0.0.1:" + std::to_string(sshd_.port) + " SHA256:";
  EXPECT_EQ(stored.relayHostKey.rfind(name, 0), 0u) << stored.relayHostKey;
  EXPECT_TRUE(stored.relay.password.empty()) << "the runner's relay password stays out of the profile";
  bool logged = false;
  for (const auto& line : relaytest::LogLines(dir_ / "cvagent.log", ""))
    logged |=
        line.find("Relay host key recorded on first sign-in: " + stored.relayHostKey) != std::string::npos;
  EXPECT_TRUE(logged) << testsupport::ReadFile(dir_ / "cvagent.log");

  runner.Stop();
  EXPECT_TRUE(relaytest::WaitForLogLine(out, "stopped (0 connections still open)", 30s))
      << testsupport::ReadFile(out);
}

TEST_F(SshRelay, SignInsAreRefusedWithTheirCodes) {
  auto sdk = VeyanetCreator::CreateSdk();
  const int port80 = testsupport::FreePort(), port8080 = testsupport::FreePort();
  const std::string url = sshd_.Url(port80, port8080);

  ASSERT_TRUE(SignIn(*sdk, url, sshd_.password)) << sdk->GetLastError() << testsupport::ReadFile(sshd_.log);
  EXPECT_EQ(sdk->GetRelayAddress(), "127.0.0.1");
  const std::string pinned = sdk->GetKnownHost();
  EXPECT_EQ(pinned.rfind("127.0.0.1:" + std::to_string(sshd_.port) + " SHA256:", 0), 0u) << pinned;
  sdk->Disconnect();

  // A server port someone else holds is refused by sshd.
  auto holder = std::make_unique<PortHolder>(port8080);
  ASSERT_TRUE(holder->held);
  ASSERT_TRUE(SignIn(*sdk, url, "", pinned, sshd_.clientKey.string()))
      << "the key file signs in: " << sdk->GetLastError() << testsupport::ReadFile(sshd_.log);
  IVeyanetSocket* listener = sdk->CreateSocket(0);
  ASSERT_NE(listener, nullptr);
  listener->Bind(8080);
  EXPECT_NE(listener->Listen(1), 0);
  EXPECT_EQ(listener->GetLastError(), VN_ERROR_DUP_PORT);
  listener->Close();
  IVeyanetSocket* free80 = sdk->CreateSocket(0);
  free80->Bind(80);
  EXPECT_EQ(free80->Listen(1), 0) << "the session goes on after a refused port";
  free80->Close();
  sdk->Disconnect();
  holder.reset();

  struct Case {
    const char* what;
    std::string url;
    std::string password;
    int code;
  } cases[] = {
      {"a wrong password", url, "wrong", VN_ERROR_AUTH},
      {"a closed port", "ssh://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/", sshd_.password,
       VN_ERROR_CONREFUSED},
      {"a malformed address", "ssh://127.0.0.1:99999/", sshd_.password, VN_ERROR_BROKER_URI},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(SignIn(*sdk, c.url, c.password, pinned)) << c.what;
    EXPECT_EQ(sdk->GetLastError(), c.code) << c.what;
  }

  // Another key under the pinned name: refused before the password is sent.
  ASSERT_TRUE(sshd_.Restart(true));
  const size_t passwordsTried = sshd_.LogCount("password for");
  const auto ended = [this] {
    return sshd_.LogCount("Connection closed by") + sshd_.LogCount("Disconnected from") +
           sshd_.LogCount("Connection reset by");
  };
  const size_t endedBefore = ended();
  EXPECT_FALSE(SignIn(*sdk, url, sshd_.password, pinned));
  EXPECT_EQ(sdk->GetLastError(), VN_ERROR_SRV_CRT);
  EXPECT_NE(sdk->GetKnownHost(), pinned);
  // sshd's log line of the closed connection
  testsupport::WaitUntil([&] { return ended() > endedBefore; }, 10s);
  EXPECT_EQ(sshd_.LogCount("password for"), passwordsTried) << testsupport::ReadFile(sshd_.log);
  EXPECT_TRUE(SignIn(*sdk, url, sshd_.password, "relay.example:22 SHA256:x"))
      << "a key pinned for another server does not hold here";
  sdk->Disconnect();
}

TEST_F(SshRelay, AKilledServerIsNoticedAndTheAgentSignsInAgainWhenItIsBack) {
  auto server = NewServerRun();
  const int port8080 = server->port8080;
  HookedClock& clock = server->clock;
  QuietWindow& window = server->window;
  CCVMiniMain& controller = *server->controller;
  std::atomic<bool> restarted{false}, released{false};
  std::unique_ptr<PortHolder> holder;
  // Still down at the first attempt after the 30 s pause; back during the
  // 60 s wait before the next, but with relay port 8080's server port still
  // taken (as by the lost session) until the 60 s wait after that.
  clock.onSleep = [&](std::chrono::milliseconds elapsed) {
    if (elapsed > 30000ms && !restarted.exchange(true)) {
      holder = std::make_unique<PortHolder>(port8080);
      sshd_.Restart();
    }
    if (elapsed > 90000ms && !released.exchange(true)) holder.reset();
  };
  int result = -1;
  std::thread run([&] { result = controller.ServerThread(); });

  ASSERT_TRUE(testsupport::WaitUntil([&] { return window.reachable >= 1; }, 60s))
      << testsupport::ReadFile(dir_ / "cvagent.log");
  EXPECT_TRUE(testsupport::WaitForPort(port8080, 5s));
  sshd_.Kill();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return LogCount("Unexpected disconnect.") == 1; }, 60s))
      << "the end of the session is noticed";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return window.reachable >= 2; }, 90s))
      << testsupport::ReadFile(dir_ / "cvagent.log");
  EXPECT_EQ(clock.Elapsed(), 30000ms + 60000ms + 60000ms)
      << "30 s pause, a refused sign-in, 60 s, a refused port, 60 s to the next";
  EXPECT_EQ(LogCount("Unexpected disconnect."), 1u);
  EXPECT_EQ(LogCount("Error: VN_ERROR_CONREFUSED(33)"), 1u);
  EXPECT_EQ(LogCount("WebServer 8080port listening Failed."), 1u);
  EXPECT_NE(Get(port8080, "/node/", dir_ / "body"), 0) << "relay port 8080 is forwarded again";

  controller.RequestStop();
  run.join();
  EXPECT_EQ(result, 1);
}

// A relay that hangs answers no probe, though its kernel still acknowledges
// every segment: the link is given up (within 30 s of silence) and the
// agent goes to its reconnect pause.
TEST_F(SshRelay, AServerThatStopsAnsweringIsNoticed) {
  auto server = NewServerRun();
  CCVMiniMain& controller = *server->controller;
  std::thread run([&] { controller.ServerThread(); });

  ASSERT_TRUE(testsupport::WaitUntil([&] { return server->window.reachable >= 1; }, 60s))
      << testsupport::ReadFile(dir_ / "cvagent.log");
  sshd_.Freeze(true);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return LogCount("Unexpected disconnect.") == 1; }, 120s))
      << testsupport::ReadFile(dir_ / "cvagent.log");
  sshd_.Freeze(false);
  controller.RequestStop();
  run.join();
}

// The key the run's first sign-in took stays pinned for the run's later
// sign-ins, also without a profile to keep it in.
TEST_F(SshRelay, TheKeyTheRunPinnedHoldsWhenItSignsInAgain) {
  auto server = NewServerRun();
  QuietWindow& window = server->window;
  CCVMiniMain& controller = *server->controller;
  std::atomic<bool> restarted{false}, stopped{false};
  // Back with another key during the pause after the drop; stopped in the
  // 60 s wait after the refused sign-in.
  server->clock.onSleep = [&](std::chrono::milliseconds elapsed) {
    if (!restarted.exchange(true)) sshd_.Restart(true);
    if (elapsed > 30000ms + 1000ms && !stopped.exchange(true)) controller.RequestStop();
  };
  int result = -1;
  std::thread run([&] { result = controller.ServerThread(); });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return window.reachable >= 1; }, 60s))
      << testsupport::ReadFile(dir_ / "cvagent.log");
  EXPECT_EQ(LogCount("Relay host key recorded on first sign-in: 127.0.0.1:"), 1u);
  const size_t passwordsTried = sshd_.LogCount("password for");
  sshd_.Kill();
  run.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(window.reachable, 1);
  EXPECT_EQ(LogCount("Error: VN_ERROR_SRV_CRT(12)"), 1u) << testsupport::ReadFile(dir_ / "cvagent.log");
  EXPECT_EQ(LogCount("Relay host key changed: 127.0.0.1:"), 1u);
  EXPECT_EQ(sshd_.LogCount("password for"), passwordsTried) << "no password went to the other key";
}

}  // namespace
