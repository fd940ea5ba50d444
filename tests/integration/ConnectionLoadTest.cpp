// The headless runner under loads that once stalled it, seen from outside: a
// slow download beside newcomers, crowds of peers that send half a request
// head, locally and through relay port 80. The time limits below are far
// beyond a healthy answer: they catch a connection left waiting, not speed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/RelayPeers.h"
#include "tests/integration/RunnerPeer.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ConnectFrom;

const std::string kHalfHead = "GET /node/public_html/index.html HTTP/1.1\r\nHost: x\r\n";

// Sends the request on the connection and reads until the server closes;
// the answer's status code (0 without one).
int Status(int fd, const std::string& request) {
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<size_t>(n));
  }
  return answer.rfind("HTTP/1.", 0) == 0 && answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// Connections each sending half a head (from `from`), held open.
std::vector<int> HalfHeads(int port, const char* from, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int fd = ConnectFrom(port, from);
    if (fd < 0) continue;
    [[maybe_unused]] ssize_t sent = send(fd, kHalfHead.data(), kHalfHead.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  return fds;
}

int Tasks(pid_t pid) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ++count;
  return count;
}

// Thousands of client sockets on both ends: the runner inherits the limit.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

class ConnectionLoad : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extraArgs = {}) {
    RaiseDescriptorLimit();
    SettingsRecord settings = runnertest::RunnerSettings(dir_.path(), "owner@example.com", "owner pass");
    settings.publicAccess = true;
    ASSERT_TRUE(settings.Save());
    testsupport::WriteFile(dir_ / "pub/index.html", "<html>public</html>");
    testsupport::WriteFile(dir_ / "store/small.txt", "small");
    const std::string port = runnertest::StartRunner(runner_, dir_.path(), settings.profilePath, extraArgs);
    ASSERT_FALSE(port.empty()) << testsupport::ReadFile(dir_ / "runner.out");
    port_ = std::stoi(port);
  }

  testsupport::TempDir dir_{"connection-load"};
  testsupport::ChildProcess runner_;
  int port_ = 0;
};

// While one client downloads a large file slowly, newcomers after a quiet
// spell, each waiting a moment before its request, are all answered at once.
TEST_F(ConnectionLoad, NewcomersBesideASlowDownloadAreAnswered) {
  if (!testsupport::HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
  Start();
  { std::ofstream big(dir_ / "store/big.bin", std::ios::binary); }
  fs::resize_file(dir_ / "store/big.bin", 256 << 20);
  testsupport::ChildProcess download(
      {"curl", "-s", "-o", "/dev/null", "--limit-rate", "2M",
       "http://127.0.0.1:" + std::to_string(port_) + "/node/MyStorage/big.bin"});
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(download.Running()) << "the download should still be going on";
  constexpr int kNewcomers = 30;
  std::vector<double> seconds(kNewcomers, 99);
  std::vector<int> statuses(kNewcomers);
  std::vector<std::thread> clients;
  for (int i = 0; i < kNewcomers; ++i) {
    clients.emplace_back([&, i] {
      const auto began = Clock::now();
      int fd = ConnectFrom(port_, "127.0.0.1");
      if (fd < 0) return;
      std::this_thread::sleep_for(50ms);
      statuses[i] = Status(fd, "GET /node/MyStorage/small.txt HTTP/1.1\r\nConnection: close\r\n\r\n");
      seconds[i] = std::chrono::duration<double>(Clock::now() - began).count();
      close(fd);
    });
  }
  for (auto& t : clients) t.join();
  for (int i = 0; i < kNewcomers; ++i) {
    EXPECT_EQ(statuses[i], 200) << i;
    EXPECT_LT(seconds[i], 2.0) << i;
  }
  EXPECT_TRUE(download.Running());
}

// A thousand connections from one stranger's address that never finish
// their heads hold neither the owner's requests nor a thread each.
TEST_F(ConnectionLoad, HalfHeadsFromAStrangerNeitherDelayTheOwnerNorHoldThreads) {
  Start();
  const int before = Tasks(runner_.pid());
  std::vector<int> half = HalfHeads(port_, "127.0.0.2", 1000);
  const auto began = Clock::now();
  int fd = ConnectFrom(port_, "127.0.0.1");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Status(fd, "GET /node/MyStorage/small.txt HTTP/1.1\r\n\r\n"), 200);
  EXPECT_LT(Clock::now() - began, 1s);
  close(fd);
  EXPECT_LE(Tasks(runner_.pid()), before + 4);
  for (int h : half) close(h);
}

// The same through relay port 80: the relay listener feeds the same loop,
// and its visitors start no thread before their head is whole.
TEST_F(ConnectionLoad, HalfHeadsThroughTheRelayStartABoundedNumberOfThreads) {
  relaytest::TestBroker broker;
  ASSERT_TRUE(relaytest::StartTestBroker(broker, dir_.path(), "relay-agent", 0, 0))
      << testsupport::ReadFile(broker.log);
  Start(broker.runnerArgs);
  ASSERT_TRUE(relaytest::WaitForLogLine(dir_ / "runner.out", "WM_AGENT_SERVERSTATE(0x464) wParam=1 ", 120s))
      << testsupport::ReadFile(dir_ / "runner.out");
  const int port80 = relaytest::ExposedPort(broker, "relay-agent", 80);
  ASSERT_NE(port80, 0);
  const int before = Tasks(runner_.pid());
  std::vector<int> half = HalfHeads(port80, "127.0.0.1", 1000);
  int most = 0;
  for (int i = 0; i < 20; ++i) {
    most = std::max(most, Tasks(runner_.pid()));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(most, before + 16) << before << " threads before";
  // The crowd's address holds its share of connections; once the crowd has
  // gone, a visitor from it is served again.
  for (int h : half) close(h);
  int status = 0;
  for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
    int fd = ConnectFrom(port80, "127.0.0.1");
    ASSERT_GE(fd, 0);
    status = Status(fd, "GET /node/public_html/index.html HTTP/1.1\r\nConnection: close\r\n\r\n");
    close(fd);
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
