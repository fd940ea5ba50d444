// A tiny HTTP server on a free loopback port for tests: each request's head is
// read and handed to the test's handler, which answers with raw bytes, so it
// can do what real servers will not (cut a body short, leave out
// Content-Length, stall, redirect, send broken XML). Connections are served
// one at a time; every request is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttp {

struct SeenRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return {};
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& h : headers)
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
  }
};

class Connection {
 public:
  Connection(int fd, std::string rest, const std::atomic<bool>& stopping)
      : fd_(fd), rest_(std::move(rest)), stopping_(stopping) {}

  void Send(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // A complete answer with Content-Length.
  void Answer(int status, const std::string& body, const std::string& extraHeaders = "") {
    Send("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
  }
  // Reads the request body (Content-Length bytes) into the request record.
  std::string ReadBody(size_t length) {
    std::string body = rest_.substr(0, std::min(length, rest_.size()));
    char buf[65536];
    while (body.size() < length && !stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, length - body.size()), 0);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    return body;
  }
  // Sends nothing more until the client gives up or the server stops.
  void Stall() {
    char buf[4096];
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
    }
  }

 private:
  int fd_;
  std::string rest_;
  const std::atomic<bool>& stopping_;
};

class FaultServer {
 public:
  using Handler = std::function<void(SeenRequest&, Connection&)>;

  explicit FaultServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, 16);
    thread_ = std::thread([this] { Run(); });
  }
  ~FaultServer() {
    stopping_ = true;
    thread_.join();
    close(listen_);
  }

  int Port() const { return port_; }
  std::string Url(const std::string& target = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  std::vector<SeenRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void Run() {
    while (!stopping_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Serve(fd);
      close(fd);
    }
  }

  void Serve(int fd) {
    std::string data;
    char buf[65536];
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos && !stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    if (end == std::string::npos) return;
    SeenRequest req;
    std::string head = data.substr(0, end);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t v = line.find_first_not_of(' ', colon + 1);
        req.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
      }
      pos = e + 2;
    }
    Connection conn(fd, data.substr(end + 4), stopping_);
    std::string length = req.Header("Content-Length");
    if (!length.empty() && !skipBody) req.body = conn.ReadBody(std::stoull(length));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(req);
    }
    handler_(req, conn);
  }

 public:
  // Answer before reading the request body (a server that refuses early).
  std::atomic<bool> skipBody{false};

 private:
  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

}  // namespace testhttp
