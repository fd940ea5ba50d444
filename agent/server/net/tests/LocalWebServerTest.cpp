#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/server/http/tests/ScriptedSocket.h"
#include "agent/server/net/AccessWindow.h"
#include "agent/server/net/LocalWebServer.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::ConnectFrom;

// Connects from the given local address, sends one request and reads the
// answer until the server closes; empty when refused without an answer.
std::string Exchange(uint16_t port, const char* from, const std::string& request) {
  int fd = ConnectFrom(port, from);
  if (fd < 0) return {};
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

const std::string kRequest = "GET /n/MyStorage/a HTTP/1.1\r\n\r\n";

class LocalWebServerTest : public ::testing::Test {
 protected:
  void Start(int upnp, int headTimeoutMs = 30000) {
    context_ = MakeTestContext();
    context_->SetIntConfig("UPnP", upnp);
    context_->limits.headTimeoutMs = headTimeoutMs;
    server_ = std::make_unique<LocalWebServer>(context_, &MakeLocalConnection);
    server_->bindAddress = "127.0.0.1";
    server_->port = 0;
    server_->acceptWaitMs = 100;
    server_->window = &window_;
    ASSERT_TRUE(server_->Start());
    port_ = server_->BoundPort();
  }
  void TearDown() override {
    if (server_) server_->Stop();
    // Connection threads hold the context; they end on their own.
    for (int i = 0; i < 500 && HttpConnection::LiveCount() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(HttpConnection::LiveCount(), 0);
  }
  platform::FakeClock clock_{platform::Clock::WallTime{} + std::chrono::hours(24 * 365 * 50)};
  AccessWindow window_{clock_};
  std::shared_ptr<ServerContext> context_;
  std::unique_ptr<LocalWebServer> server_;
  uint16_t port_ = 0;
};

TEST_F(LocalWebServerTest, OnlyThePeer127001ItselfIsLoopback) {
  Start(0);
  EXPECT_NE(Exchange(port_, "127.0.0.1", kRequest).find("loopback=1 lan=0"), std::string::npos);
  EXPECT_NE(Exchange(port_, "127.0.0.2", kRequest).find("loopback=0 lan=1"), std::string::npos);
  EXPECT_NE(Exchange(port_, "127.0.0.1", kRequest).find("loopback=1 lan=0"), std::string::npos);
}

TEST_F(LocalWebServerTest, LoopbackPeerOfAnotherUserCountsAsLan) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Start(0);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    std::string answer = Exchange(port_, "127.0.0.1", kRequest);
    ssize_t written = write(pipeFds[1], answer.data(), answer.size());
    _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  close(pipeFds[1]);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(answer.find("loopback=0 lan=1"), std::string::npos) << answer;
}

TEST_F(LocalWebServerTest, UpnpWindowAdmitsLanPeersOnlyWithin900Seconds) {
  Start(1);
  // Never opened: the LAN peer is closed without an answer.
  EXPECT_EQ(Exchange(port_, "127.0.0.2", kRequest), "");
  EXPECT_EQ(window_.LastAccess(), 0);
  // The loopback peer is not subject to the window.
  EXPECT_NE(Exchange(port_, "127.0.0.1", kRequest).find("200 OK"), std::string::npos);

  window_.Touch();  // as a file request from the login page does
  clock_.Advance(std::chrono::seconds(899));
  EXPECT_NE(Exchange(port_, "127.0.0.2", kRequest).find("lan=1"), std::string::npos);
  // Each admitted peer moves the window on.
  clock_.Advance(std::chrono::seconds(899));
  EXPECT_NE(Exchange(port_, "127.0.0.2", kRequest).find("lan=1"), std::string::npos);
  clock_.Advance(std::chrono::seconds(901));
  EXPECT_EQ(Exchange(port_, "127.0.0.2", kRequest), "");
  EXPECT_EQ(window_.LastAccess(), 0);
}

TEST_F(LocalWebServerTest, ListenFailsOnAPortInUse) {
  Start(0);
  LocalWebServer second(context_, &MakeLocalConnection);
  second.bindAddress = "127.0.0.1";
  second.port = port_;
  EXPECT_EQ(second.Listen(), 0);
  EXPECT_EQ(second.handle(), -1);
}

TEST_F(LocalWebServerTest, ConnectionsOutliveTheListenerAndItsContextOwner) {
  Start(0);
  // The second request follows a stop of the listener, which may take its
  // time on a busy machine: the connection waits for it long enough.
  context_->limits.keepAliveWaitMs = 30000;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::string first = "GET /n/MyStorage/a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
  ASSERT_GT(send(fd, first.data(), first.size(), MSG_NOSIGNAL), 0);
  char buffer[4096];
  ASSERT_GT(recv(fd, buffer, sizeof buffer, 0), 0);
  // Stop the listener and drop every other reference to the context while
  // the connection is still open; it goes on serving.
  server_->Stop();
  server_.reset();
  context_.reset();
  std::string second = "GET /n/MyStorage/b HTTP/1.1\r\nConnection: close\r\n\r\n";
  ASSERT_GT(send(fd, second.data(), second.size(), MSG_NOSIGNAL), 0);
  std::string answer;
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(fd);
  EXPECT_NE(answer.find("path=/n/MyStorage/b"), std::string::npos);
}

// Reads answers (head and Content-Length body) off a blocking socket one at
// a time, keeping what came of the next; empty when the connection ended
// before a whole one came.
class AnswerReader {
 public:
  explicit AnswerReader(int fd) : fd_(fd) {}
  std::string Next() {
    char buffer[4096];
    for (;;) {
      size_t end = in_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = in_.find("Content-Length: ");
        size_t length = at != std::string::npos && at < end ? std::stoul(in_.substr(at + 16)) : 0;
        if (in_.size() >= end + 4 + length) {
          std::string answer = in_.substr(0, end + 4 + length);
          in_.erase(0, end + 4 + length);
          return answer;
        }
      }
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return {};
      in_.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string in_;
};

// One answer off a socket on which no other is outstanding.
std::string ReadAnswer(int fd) { return AnswerReader(fd).Next(); }

int CountThreads() {
  int count = 0;
  std::string line;
  std::ifstream status("/proc/self/status");
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) count = std::stoi(line.substr(8));
  return count;
}

// A crowd of peers that connect at once and speak together: each request is
// answered on its own connection with its own path and origin, kept-alive
// connections carry every one of their requests, closing ones end after
// their answer, silent ones are closed at the head time-out, and the
// listener's threads end again after the crowd.
TEST_F(LocalWebServerTest, ACrowdOfConnectionsIsServedWholeAndLeavesNothingBehind) {
  // A sanitizer's runtime starts a helper thread of its own with the
  // process's first thread: it is there before the count.
  std::thread([] {}).join();
  const int threadsBefore = CountThreads();
  Start(0, 3000);
  // A kept-alive connection must not be closed between two of its requests
  // on a busy machine.
  context_->limits.keepAliveWaitMs = 30000;
  enum Kind { KeptAlive, Closing, Silent };
  struct Case {
    Kind kind;
    const char* from;
    int requests;
    const char* flags;
  };
  const Case cases[] = {
      {KeptAlive, "127.0.0.1", 6, "loopback=1 lan=0"},
      {KeptAlive, "127.0.0.2", 6, "loopback=0 lan=1"},
      {Closing, "127.0.0.1", 1, "loopback=1 lan=0"},
      {Closing, "127.0.0.2", 1, "loopback=0 lan=1"},
      {Silent, "127.0.0.1", 0, ""},
  };
  constexpr int kClients = 8;
  constexpr int kPerCase = 10;  // connections of each case per client
  std::atomic<int> lost{0};
  std::atomic<int> wrong{0};
  std::atomic<int> silentOpen{0};
  auto client = [&](int clientIndex) {
    struct Peer {
      int fd;
      const Case* c;
      int index;
    };
    std::vector<Peer> peers;
    // All connections first, so that the listener has a crowd at once.
    for (const Case& c : cases) {
      for (int i = 0; i < kPerCase; ++i) {
        int fd = ConnectFrom(port_, c.from);
        if (fd < 0) {
          ++lost;
          continue;
        }
        peers.push_back({fd, &c, static_cast<int>(peers.size())});
      }
    }
    const int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
      // Every connection sends before any answer is read.
      std::vector<std::string> paths(peers.size());
      for (const Peer& p : peers) {
        if (round >= p.c->requests) continue;
        paths[p.index] = "/n/MyStorage/c" + std::to_string(clientIndex) + "-" + std::to_string(p.index) +
                         "-" + std::to_string(round);
        std::string request =
            "GET " + paths[p.index] + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
            "\r\nConnection: " + (p.c->kind == KeptAlive ? "keep-alive" : "close") + "\r\n\r\n";
        if (send(p.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
          ++lost;
      }
      for (const Peer& p : peers) {
        if (round >= p.c->requests) continue;
        std::string answer = ReadAnswer(p.fd);
        if (answer.empty()) {
          ++lost;
        } else if (answer.find("200 OK") == std::string::npos ||
                   answer.find("path=" + paths[p.index] + " ") == std::string::npos ||
                   answer.find(p.c->flags) == std::string::npos) {
          ++wrong;
        }
      }
    }
    // Closing connections end after their answer, silent ones at the head
    // time-out; kept-alive ones are closed by the client.
    char byte;
    for (const Peer& p : peers) {
      if (p.c->kind != KeptAlive && recv(p.fd, &byte, 1, 0) != 0) {
        if (p.c->kind == Silent)
          ++silentOpen;
        else
          ++wrong;
      }
      close(p.fd);
    }
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back(client, i);
  for (auto& t : clients) t.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(silentOpen, 0);
  // The connections end, and with them the threads that served the crowd:
  // one listener thread is left.
  for (int i = 0; i < 1000 && (HttpConnection::LiveCount() > 0 || CountThreads() > threadsBefore + 1); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(HttpConnection::LiveCount(), 0);
  EXPECT_LE(CountThreads(), threadsBefore + 1);
}
}  // namespace

namespace {

// Connects to the listener from 127.0.0.1; the client's descriptor.
int ConnectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return fd;
}

TEST(LoopbackPeer, OnlyALiveSocketOfTheOwnUserCounts) {
  LocalWebServer listener(MakeTestContext(), &MakeLocalConnection);
  listener.bindAddress = "127.0.0.1";
  listener.port = 0;
  ASSERT_EQ(listener.Listen(), 1);
  const uint16_t port = listener.BoundPort();

  int client = ConnectTo(port);
  int accepted = -1;
  ASSERT_EQ(listener.Accept(accepted), 0);
  EXPECT_TRUE(LoopbackPeerIsOwnUser(accepted));
  close(accepted);
  close(client);

  // A peer that sent its request and closed before the check: its socket no
  // longer belongs to anyone (the kernel shows uid 0 for it).
  client = ConnectTo(port);
  ASSERT_EQ(send(client, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 18);
  close(client);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(listener.Accept(accepted), 0);
  EXPECT_FALSE(LoopbackPeerIsOwnUser(accepted));
  close(accepted);

  // A relay peer's stream is one end of a socket pair whose other end the
  // agent's own relay layer holds: it must never pass for the own user.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_FALSE(LoopbackPeerIsOwnUser(pair[0]));
  close(pair[0]);
  close(pair[1]);
}

// Connections that have not said anything wait beside the listener, not on a
// thread each: however many there are, a peer that speaks is served, and a
// silent one is closed at the head time-out.
TEST_F(LocalWebServerTest, SilentConnectionsHoldNoThreadAndCloseAtTheHeadTimeout) {
  Start(0, 1500);
  std::vector<int> silent;
  for (int i = 0; i < 200; ++i) silent.push_back(ConnectTo(port_));
  EXPECT_NE(Exchange(port_, "127.0.0.1", kRequest).find("200 OK"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(HttpConnection::LiveCount(), 0);
  // A peer that speaks late is served like any other.
  ASSERT_EQ(send(silent[0], kRequest.data(), kRequest.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(kRequest.size()));
  char buffer[4096];
  ssize_t n = recv(silent[0], buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buffer, static_cast<size_t>(n)).find("200 OK"), std::string::npos);
  // The others are closed without an answer once the time-out has passed.
  timeval wait{10, 0};
  for (size_t i = 1; i < silent.size(); ++i) {
    setsockopt(silent[i], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    EXPECT_EQ(recv(silent[i], buffer, sizeof buffer, 0), 0) << i;
  }
  for (int fd : silent) close(fd);
}

// A request that comes while the connection's last one is still being
// served (or just after its thread read all there was) is answered, once
// and in order: it is neither left waiting for a report that never comes
// nor served by a second thread beside the first.
TEST_F(LocalWebServerTest, ARequestThatComesWhileTheLastIsServedIsAnswered) {
  Start(0);
  context_->limits.keepAliveWaitMs = 30000;
  constexpr int kClients = 12;
  constexpr int kPairs = 300;
  std::atomic<int> lost{0};
  std::atomic<int> wrong{0};
  auto client = [&](int clientIndex) {
    int fd = ConnectFrom(port_, "127.0.0.1");
    if (fd < 0) {
      ++lost;
      return;
    }
    AnswerReader answers(fd);
    for (int pair = 0; pair < kPairs && lost == 0; ++pair) {
      std::string paths[2];
      for (int i = 0; i < 2; ++i) {
        paths[i] = "/n/MyStorage/p" + std::to_string(clientIndex) + "-" + std::to_string(pair) + "-" +
                   std::to_string(i);
        std::string request = "GET " + paths[i] + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
          ++lost;
        // The second request lands before, during or just after the serving
        // of the first.
        if (i == 0)
          std::this_thread::sleep_for(std::chrono::microseconds((pair * 37 + clientIndex * 11) % 300));
      }
      for (const std::string& path : paths) {
        std::string answer = answers.Next();
        if (answer.empty())
          ++lost;
        else if (answer.find("path=" + path + " ") == std::string::npos ||
                 answer.rfind("HTTP/1.1 200", 0) != 0)
          ++wrong;
      }
    }
    close(fd);
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) clients.emplace_back(client, i);
  for (auto& t : clients) t.join();
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(wrong, 0);
}

// A kept-alive connection that stays silent is closed after its idle wait,
// not before, also while other connections keep every thread busy.
TEST_F(LocalWebServerTest, AnIdleKeptAliveConnectionClosesAfterItsWaitUnderLoad) {
  Start(0);
  context_->limits.keepAliveWaitMs = 400;
  const std::string keep = "GET /n/MyStorage/k HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
  int idle = ConnectFrom(port_, "127.0.0.1");
  ASSERT_GE(idle, 0);
  ASSERT_EQ(send(idle, keep.data(), keep.size(), MSG_NOSIGNAL), static_cast<ssize_t>(keep.size()));
  ASSERT_FALSE(ReadAnswer(idle).empty());
  const auto answered = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  std::atomic<int> busyAnswers{0};
  auto busy = [&] {
    int fd = ConnectFrom(port_, "127.0.0.1");
    while (fd >= 0 && !done) {
      if (send(fd, keep.data(), keep.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(keep.size()) ||
          ReadAnswer(fd).empty())
        break;
      ++busyAnswers;
    }
    if (fd >= 0) close(fd);
  };
  std::vector<std::thread> clients;
  for (int i = 0; i < 6; ++i) clients.emplace_back(busy);
  char byte;
  const ssize_t n = recv(idle, &byte, 1, 0);
  const auto closed = std::chrono::steady_clock::now();
  done = true;
  for (auto& t : clients) t.join();
  close(idle);
  EXPECT_EQ(n, 0);
  EXPECT_GE(closed - answered, std::chrono::milliseconds(350));
  EXPECT_LT(closed - answered, std::chrono::seconds(10));
  EXPECT_GT(busyAnswers, 0);
}

// Listeners that start and stop again and again while peers keep arriving:
// every peer is either answered whole or closed without an answer, and no
// other connection's descriptor is ever taken for one of theirs (a kept-alive
// connection opened before goes on answering its own requests throughout).
TEST(LocalWebServerStop, StoppingWhilePeersArriveTouchesNoOtherConnection) {
  auto context = MakeTestContext();
  context->limits.keepAliveWaitMs = 30000;
  auto startOne = [&context] {
    auto server = std::make_unique<LocalWebServer>(context, &MakeLocalConnection);
    server->bindAddress = "127.0.0.1";
    server->port = 0;
    EXPECT_TRUE(server->Start());
    return server;
  };
  auto steadyServer = startOne();
  int kept = ConnectFrom(steadyServer->BoundPort(), "127.0.0.1");
  ASSERT_GE(kept, 0);
  AnswerReader keptAnswers(kept);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<uint16_t> port{0};
  auto arrive = [&](int index) {
    for (int round = 0; !done; ++round) {
      const uint16_t to = port;
      if (to == 0) continue;
      const std::string path = "/n/MyStorage/a" + std::to_string(index) + "-" + std::to_string(round);
      const std::string answer = Exchange(to, "127.0.0.1", "GET " + path + " HTTP/1.1\r\n\r\n");
      // Refused, cut off by the stop, or answered: never someone else's answer.
      if (!answer.empty() && answer.find("path=" + path + " ") == std::string::npos &&
          answer.rfind("HTTP/1.1 200", 0) == 0)
        ++wrong;
    }
  };
  std::vector<std::thread> peers;
  for (int i = 0; i < 6; ++i) peers.emplace_back(arrive, i);
  for (int cycle = 0; cycle < 40; ++cycle) {
    auto server = startOne();
    port = server->BoundPort();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server->Stop();
    const std::string path = "/n/MyStorage/kept" + std::to_string(cycle);
    const std::string request = "GET " + path + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    ASSERT_EQ(send(kept, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_NE(keptAnswers.Next().find("path=" + path + " "), std::string::npos) << cycle;
  }
  done = true;
  for (auto& t : peers) t.join();
  close(kept);
  steadyServer->Stop();
  EXPECT_EQ(wrong, 0);
}

// Peers of one address other than 127.0.0.1 may hold only so many
// connections at once; 127.0.0.1 itself is not limited, and a closed
// connection makes room again.
TEST_F(LocalWebServerTest, AStrangersAddressHoldsOnlyItsShareOfConnections) {
  Start(0);
  context_->limits.connectionsPerAddress = 5;
  std::vector<int> held;
  for (int i = 0; i < 5; ++i) held.push_back(ConnectFrom(port_, "127.0.0.2"));
  // Admitted in order: the sixth finds the address full.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Exchange(port_, "127.0.0.2", kRequest), "");
  EXPECT_NE(Exchange(port_, "127.0.0.3", kRequest).find("200 OK"), std::string::npos);
  std::vector<int> own;
  for (int i = 0; i < 8; ++i) own.push_back(ConnectFrom(port_, "127.0.0.1"));
  EXPECT_NE(Exchange(port_, "127.0.0.1", kRequest).find("200 OK"), std::string::npos);
  close(held.back());
  held.pop_back();
  std::string answer;
  for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = Exchange(port_, "127.0.0.2", kRequest);
  }
  EXPECT_NE(answer.find("loopback=0 lan=1"), std::string::npos);
  for (int fd : held) close(fd);
  for (int fd : own) close(fd);
}

// Accepted sockets take TCP_NODELAY and the send time-out from the listener
// (none is set on them one by one).
TEST(LocalWebServer, AcceptedSocketsHaveNoDelayAndTheSendTimeout) {
  auto context = MakeTestContext();
  context->limits.sendTimeoutMs = 1500;
  LocalWebServer listener(context, &MakeLocalConnection);
  listener.bindAddress = "127.0.0.1";
  listener.port = 0;
  ASSERT_EQ(listener.Listen(), 1);
  int client = ConnectTo(listener.BoundPort());
  int accepted = -1;
  ASSERT_EQ(listener.Accept(accepted), 0);
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  ASSERT_EQ(getsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0);
  timeval timeout{};
  length = sizeof timeout;
  ASSERT_EQ(getsockopt(accepted, SOL_SOCKET, SO_SNDTIMEO, &timeout, &length), 0);
  EXPECT_EQ(timeout.tv_sec * 1000 + timeout.tv_usec / 1000, 1500);
  close(accepted);
  close(client);
}

// A connection's descriptor is non-blocking (files go out with sendfile
// without switching it), and a read still waits for bytes that come later
// and sees the peer's close.
TEST(TSocketTest, ReadsOnTheNonBlockingDescriptorWaitForLateBytes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  TSocket socket(pair[0], htonl(INADDR_LOOPBACK));
  EXPECT_NE(fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
  std::thread peer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(send(pair[1], "late", 4, MSG_NOSIGNAL), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(pair[1]);
  });
  char buffer[16];
  EXPECT_EQ(socket.Recv(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "late");
  EXPECT_EQ(socket.Recv(buffer, sizeof buffer), 0);
  peer.join();
}

}  // namespace
