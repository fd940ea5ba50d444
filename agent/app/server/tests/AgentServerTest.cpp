// The main window's server with the real controller against the loopback
// relay broker: start, stop, restart, failures and a stop during a retry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/app/server/AgentServer.h"
#include "agent/server/controller/AgentWindow.h"
#include "agent/server/controller/CCVMiniMain.h"
#include "agent/server/core/AgentLog.h"
#include "agent/settings/SettingsRecord.h"
#include "tools/relay-broker/RelayBroker.h"

namespace {

using namespace std::chrono_literals;
constexpr const char* kAccount = "agent@example.com";

class QuietWindow : public AgentWindow {
 public:
  void SendAgentMessage(uint32_t, uintptr_t, std::string_view) override {}
};

// A socket listening on a free loopback port; the port stays taken while it lives.
struct TakenPort {
  TakenPort() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 1);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~TakenPort() { Release(); }
  void Release() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int fd = -1;
  uint16_t port = 0;
};

// The status line of a GET / on the loopback port; empty when nobody answers.
std::string StatusLine(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char request[] = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request, sizeof request - 1) > 0) {
      char buffer[256];
      ssize_t n;
      while (answer.find("\r\n") == std::string::npos && (n = read(fd, buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

class AgentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"root", "MyStorage", "public_html", "auth", "program"})
      std::filesystem::create_directories(dir_ / folder);
    settings_.account = kAccount;
    settings_.nodeName = "node";
    settings_.rootPath = (dir_ / "root").string();
    settings_.mappingDirMyStorage = (dir_ / "MyStorage").string();
    settings_.mappingDirPublicHtml = (dir_ / "public_html").string();
    settings_.authPath = (dir_ / "auth").string();
    settings_.upnp = false;
    relaybroker::BrokerConfig config;
    config.accounts.push_back({kAccount, "relay pass", "relay-agent", {}});
    broker_ = std::make_unique<relaybroker::RelayBroker>(config);
    std::string error;
    ASSERT_TRUE(broker_->Start(error)) << error;
    settings_.relay = {"127.0.0.1:" + std::to_string(broker_->ControlPort()), kAccount, "relay pass", ""};
    InitLog(dir_ / "cvagent.log");
    LogMask = LOG_EVENT;
  }
  void TearDown() override {
    server_.reset();
    broker_->Stop();
    std::filesystem::remove_all(dir_);
  }

  size_t LogCount(const std::string& text) {
    std::ifstream in(dir_ / "cvagent.log");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  // Every run listens on `port` (0: a free one each time).
  void MakeServer(uint16_t port) {
    server_ = std::make_unique<AgentServer>([this, port] {
      ControllerOptions options;
      options.localBindAddress = "127.0.0.1";
      options.localPort = port;
      options.acceptWaitMs = 200;
      options.programFolder = (dir_ / "program").string();
      options.relayTimeoutMs = 3000;
      return std::make_unique<CCVMiniMain>(&window_, &settings_, "en", "127.0.0.1:8080", false, nullptr, options);
    }, [this](bool failed, const std::string&) {
      std::lock_guard lock(reportsMutex_);
      stoppedReports_.push_back(failed);
    });
  }

  // Waits until the current run listens and signed in `signIns` times in all.
  uint16_t AwaitServing(int signIns) {
    if (!broker_->WaitForSignInCount(kAccount, signIns, 20000)) return 0;
    for (int i = 0; i < 200; ++i) {
      if (uint16_t port = server_->LocalPort()) return port;
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("agent-server-" + std::to_string(getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::vector<bool> Reports() {
    std::lock_guard lock(reportsMutex_);
    return stoppedReports_;
  }

  SettingsRecord settings_;
  QuietWindow window_;
  std::mutex reportsMutex_;
  std::vector<bool> stoppedReports_;  // `failed` of each stopped report
  std::unique_ptr<relaybroker::RelayBroker> broker_;
  std::unique_ptr<AgentServer> server_;
};

TEST_F(AgentServerTest, StartServesAndStopClosesThePort) {
  MakeServer(0);
  server_->Start();
  server_->Start();  // a second start while running changes nothing
  uint16_t port = AwaitServing(1);
  ASSERT_NE(port, 0);
  EXPECT_EQ(StatusLine(port).substr(0, 5), "HTTP/");
  EXPECT_TRUE(broker_->SignedIn(kAccount));
  server_->Stop();
  ASSERT_TRUE(server_->WaitFor(AgentServer::State::Stopped, 20s));
  EXPECT_EQ(server_->RunCount(), 1);
  EXPECT_FALSE(server_->LastRunFailed());
  EXPECT_EQ(StatusLine(port), "");
  // The broker's own thread sees the link close a moment after the stop.
  for (int i = 0; i < 250 && broker_->SignedIn(kAccount); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(broker_->SignedIn(kAccount));
  // Reported once the run is freed: the window may end then.
  for (int i = 0; i < 100 && Reports().empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Reports(), std::vector<bool>{false});
}

// Every run takes the same port: had two runs overlapped, the later one
// could not listen and would end failed instead of serving.
TEST_F(AgentServerTest, RestartsFromManyThreadsAreNeverLostAndNeverOverlap) {
  TakenPort free;
  free.Release();
  MakeServer(free.port);
  server_->Start();
  ASSERT_NE(AwaitServing(1), 0);
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      for (int n = 0; n < 3; ++n) server_->Restart();
    });
  for (auto& caller : callers) caller.join();
  // After the last restart a run serves again.
  for (int i = 0; i < 400 && !(server_->state() == AgentServer::State::Running && server_->LocalPort()); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server_->LocalPort(), free.port);
  EXPECT_EQ(StatusLine(free.port).substr(0, 5), "HTTP/");
  EXPECT_GE(server_->RunCount(), 2);
  EXPECT_FALSE(server_->LastRunFailed());
}

TEST_F(AgentServerTest, AStartWhileStoppingStartsTheNextRunAfterIt) {
  MakeServer(0);
  server_->Start();
  ASSERT_NE(AwaitServing(1), 0);
  server_->Stop();
  server_->Start();
  ASSERT_NE(AwaitServing(2), 0);
  EXPECT_EQ(server_->state(), AgentServer::State::Running);
  EXPECT_EQ(server_->RunCount(), 2);
  EXPECT_TRUE(Reports().empty()) << "the server never stopped for good";
}

TEST_F(AgentServerTest, ARunWhosePortIsTakenEndsFailedAndIsNotRetried) {
  TakenPort taken;
  MakeServer(taken.port);
  server_->Start();
  ASSERT_TRUE(server_->WaitFor(AgentServer::State::Stopped, 20s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_->RunCount(), 1);
  EXPECT_TRUE(server_->LastRunFailed());
  EXPECT_EQ(server_->LastResult(), 0);
  EXPECT_EQ(Reports(), std::vector<bool>{true});
}

// The broker refuses with a code the controller retries after 2 s: a stop
// or a restart then acts within that wait, not after the attempts.
TEST_F(AgentServerTest, AStopOrRestartDuringASignInRetryActsAtOnce) {
  struct Case {
    const char* what;
    bool restart;
  } cases[] = {{"stop", false}, {"restart", true}};
  for (const auto& c : cases) {
    broker_->RefuseSignIns(kAccount, VN_ERROR_SESSION_ERROR, 1000);
    MakeServer(0);
    server_->Start();
    // In the wait after the first refusal.
    for (int i = 0; i < 200 && LogCount("VN_ERROR_RETRY_OK.") == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(LogCount("VN_ERROR_RETRY_OK."), 1u) << c.what;
    if (c.restart) {
      server_->Restart();
      for (int i = 0; i < 200 && server_->RunCount() < 2; ++i) std::this_thread::sleep_for(20ms);
      EXPECT_EQ(server_->RunCount(), 2) << c.what;
    }
    server_->Stop();
    ASSERT_TRUE(server_->WaitFor(AgentServer::State::Stopped, 20s)) << c.what;
    EXPECT_FALSE(server_->LastRunFailed()) << c.what;
    // No run made a second attempt: the stop (or restart) cut its wait short.
    EXPECT_LE(LogCount("VN_ERROR_RETRY_OK."), static_cast<size_t>(server_->RunCount())) << c.what;
    EXPECT_LE(LogCount("VN-Connect start"), static_cast<size_t>(server_->RunCount())) << c.what;
    server_.reset();
    broker_->RefuseSignIns(kAccount, VN_ERROR_SESSION_ERROR, 0);
    std::filesystem::remove(dir_ / "cvagent.log");
    InitLog(dir_ / "cvagent.log");
  }
}

}  // namespace
