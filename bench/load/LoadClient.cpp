// A small HTTP/1.1 load client: keeps N connections busy with keep-alive
// requests until a total number of requests has been answered, reconnecting
// whenever the server closes a connection between requests. A request fails
// when its connection breaks before the whole answer arrived, or the answer
// is malformed or has an unexpected status. As HTTP clients do, a request
// sent on a kept-alive connection that the server closed after its wait for
// the next request (no byte of an answer came) is sent once more on a new
// connection; those are counted apart ("retried").
//   corvane-loadclient PORT CONNECTIONS REQUESTS METHOD PATH [EXPECTED_STATUS]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Connection {
  int fd = -1;
  bool connecting = false;
  bool outstanding = false;  // a request was sent and not yet answered
  bool reused = false;       // an answer came on it before
  bool retry = false;        // the request to send first is a retried one
  std::string in;
  std::string out;
};

struct Load {
  int port = 0;
  long total = 0;
  long issued = 0;
  long completed = 0;
  long failed = 0;
  long reconnects = 0;
  long retried = 0;
  int expectedStatus = 0;
  std::string request;
  int epoll = -1;
  std::vector<Connection> connections;

  void Open(size_t i, bool retry = false) {
    Connection& c = connections[i];
    c = Connection();
    c.retry = retry;
    if (issued >= total && !retry) return;
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int r = connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    c.connecting = r != 0 && errno == EINPROGRESS;
    if (r != 0 && !c.connecting) {
      std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
      close(c.fd);
      c.fd = -1;
      ++failed;
      if (!retry) ++issued;  // counts as an attempted request
      return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    ev.data.u64 = i;
    epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &ev);
    if (!c.connecting) SendNext(i);
  }

  void Close(size_t i, bool reopen) {
    Connection& c = connections[i];
    if (c.fd >= 0) {
      epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
      close(c.fd);
    }
    // A close between two requests may cross the next one: it is sent
    // again, once. A request that has part of an answer, or that came on a
    // new connection, has failed.
    bool retry = c.outstanding && c.reused && c.in.empty();
    if (retry) {
      ++retried;
    } else if (c.outstanding) {
      ++failed;
    }
    c = Connection();
    if (reopen || retry) {
      ++reconnects;
      Open(i, retry);
    }
  }

  void SendNext(size_t i) {
    Connection& c = connections[i];
    if (c.retry) {
      c.retry = false;
    } else if (issued >= total) {
      Close(i, false);
      return;
    } else {
      ++issued;
    }
    c.outstanding = true;
    c.out = request;
    Flush(i);
  }

  // Readiness to write is asked for only while bytes wait to be sent.
  void Watch(size_t i, bool writable) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (writable ? EPOLLOUT : 0u);
    ev.data.u64 = i;
    epoll_ctl(epoll, EPOLL_CTL_MOD, connections[i].fd, &ev);
  }

  void Flush(size_t i) {
    Connection& c = connections[i];
    while (!c.out.empty()) {
      ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EAGAIN) {
        Watch(i, true);
        return;
      }
      if (n <= 0) {
        Close(i, true);
        return;
      }
      c.out.erase(0, static_cast<size_t>(n));
    }
    Watch(i, false);
  }

  // One whole answer at the start of the input: its length, else 0.
  size_t TakeAnswer(Connection& c, bool& close, bool& bad) {
    size_t end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    std::string head = c.in.substr(0, end);
    for (char& ch : head)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    int status = head.size() > 12 && head.compare(0, 5, "http/") == 0 ? std::atoi(head.c_str() + 9) : 0;
    bad = status < 100 || (expectedStatus && status != expectedStatus);
    size_t length = 0;
    size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    close = head.find("\r\nconnection: close") != std::string::npos || head.compare(0, 8, "http/1.0") == 0;
    if (c.in.size() < end + 4 + length) return 0;
    return end + 4 + length;
  }

  void Readable(size_t i) {
    Connection& c = connections[i];
    char buffer[16384];
    bool ended = false;
    for (;;) {
      ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        c.in.append(buffer, static_cast<size_t>(n));
        continue;
      }
      ended = !(n < 0 && errno == EAGAIN);  // closed by the server (or broken)
      break;
    }
    // Answers that arrived before the end still count: a client that was
    // slow to read them finds the server's close right behind them.
    bool closeAfter = false, bad = false;
    while (size_t taken = TakeAnswer(c, closeAfter, bad)) {
      c.in.erase(0, taken);
      c.outstanding = false;
      c.reused = true;
      bad ? ++failed : ++completed;
      if (closeAfter || ended) {
        Close(i, issued < total);
        return;
      }
      SendNext(i);
      if (connections[i].fd < 0) return;
    }
    if (ended) Close(i, issued < total);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s PORT CONNECTIONS REQUESTS METHOD PATH [EXPECTED_STATUS]\n", argv[0]);
    return 2;
  }
  Load load;
  load.port = std::atoi(argv[1]);
  size_t connections = std::strtoul(argv[2], nullptr, 10);
  load.total = std::atol(argv[3]);
  load.request = std::string(argv[4]) + " " + argv[5] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
  load.expectedStatus = argc > 6 ? std::atoi(argv[6]) : 0;
  load.epoll = epoll_create1(EPOLL_CLOEXEC);
  load.connections.resize(connections);

  auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(300);
  for (size_t i = 0; i < connections; ++i) load.Open(i);
  size_t peak = 0;
  std::vector<epoll_event> events(connections + 1);
  while (load.completed + load.failed < load.total && std::chrono::steady_clock::now() < deadline) {
    size_t open = 0;
    for (const auto& c : load.connections) open += c.fd >= 0;
    if (open > peak) peak = open;
    if (open == 0) break;
    int n = epoll_wait(load.epoll, events.data(), static_cast<int>(events.size()), 1000);
    for (int e = 0; e < n; ++e) {
      size_t i = events[e].data.u64;
      Connection& c = load.connections[i];
      if (c.fd < 0) continue;
      if (c.connecting && (events[e].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        c.connecting = false;
        if (error) {
          ++load.failed;
          if (!c.retry) ++load.issued;
          load.Close(i, true);
          continue;
        }
        load.SendNext(i);
        continue;
      }
      if (events[e].events & EPOLLOUT && !c.out.empty()) load.Flush(i);
      if (load.connections[i].fd >= 0 && (events[e].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        load.Readable(i);
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long unanswered = load.total - load.completed - load.failed;
  std::printf("requests=%ld answered=%ld failed=%ld unanswered=%ld retried=%ld reconnects=%ld "
              "peak_connections=%zu seconds=%.3f rps=%.0f\n",
              load.total, load.completed, load.failed, unanswered, load.retried, load.reconnects, peak, seconds,
              load.completed / seconds);
  return load.failed == 0 && unanswered == 0 ? 0 : 1;
}
