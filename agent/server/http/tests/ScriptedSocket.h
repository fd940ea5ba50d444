// Test doubles for the connection engine: a socket that plays a script of
// incoming chunks and records what was sent, and an echo handler that
// answers with what the pipeline handed it.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include "agent/server/core/RequestPath.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/http/HttpConnection.h"
#include "agent/server/http/HttpMethod.h"

class ScriptedSocket : public TAsyncSocket {
 public:
  struct Shared {
    std::string sent;
    int reads = 0;
    int waits = 0;
    bool closed = false;
  };
  explicit ScriptedSocket(std::deque<std::string> chunks, std::shared_ptr<Shared> shared)
      : chunks_(std::move(chunks)), shared_(std::move(shared)) {}

  int Send(const void* data, size_t length) override {
    shared_->sent.append(static_cast<const char*>(data), length);
    return static_cast<int>(length);
  }
  // Hands out the next chunk (as much as fits); 0 once the script is over.
  int Recv(void* buffer, size_t size) override {
    ++shared_->reads;
    if (chunks_.empty()) return 0;
    std::string& next = chunks_.front();
    size_t n = std::min(size, next.size());
    std::memcpy(buffer, next.data(), n);
    next.erase(0, n);
    if (next.empty()) chunks_.pop_front();
    return static_cast<int>(n);
  }
  // Readable while chunks are left; then the peer is silent (time-out).
  int WaitReadable(int, int) override {
    ++shared_->waits;
    return chunks_.empty() ? 1 : 0;
  }
  int WaitWritable(int, int) override { return 0; }
  void Close() override { shared_->closed = true; }
  const uint32_t* GetPeerAddress() const override { return nullptr; }
  void Shutdown(int) override {}

 private:
  std::deque<std::string> chunks_;
  std::shared_ptr<Shared> shared_;
};

// Answers 200 with a line of what reached it: the handler's method type, the
// request path, the mapped local path, the origin flags, the user the
// request's credentials name, the session id and the query.
class EchoMethod : public CHttpMethod {
 public:
  EchoMethod(const HttpMethodArgs& args, HttpMethodType type) : CHttpMethod(args), type_(type) {}
  void Execute(RequestPath& path) override {
    std::string text = "type=" + std::to_string(type_) + " path=" + request.path +
                       " local=" + path.localPath + " loopback=" + std::to_string(request.loopback) +
                       " lan=" + std::to_string(request.lan) + " page=" + std::to_string(request.pageScript) +
                       " params=" + std::to_string(request.parameters.size()) + " node=" + request.nodeName +
                       " user=" + (request.credentials ? request.credentials->user : "-") +
                       " sessid=" + request.sessionId + " query=" + request.query;
    response.SetBody(text);
    response.SetStandardHeaders();
  }

 private:
  HttpMethodType type_;
};

template <HttpMethodType Type>
std::unique_ptr<CHttpMethod> MakeEcho(const HttpMethodArgs& args) {
  return std::make_unique<EchoMethod>(args, Type);
}

// A table with echo handlers for GET, POST, PUT and PROPFIND.
inline const HttpMethodTable& EchoTable() {
  static HttpMethodTable table = [] {
    HttpMethodTable t;
    t.Register(HTTP_GET, &MakeEcho<HTTP_GET>);
    t.Register(HTTP_POST, &MakeEcho<HTTP_POST>);
    t.Register(HTTP_PUT, &MakeEcho<HTTP_PUT>);
    t.Register(HTTP_PROPFIND, &MakeEcho<HTTP_PROPFIND>);
    return t;
  }();
  return table;
}

// A context for node "n" with MyStorage and public_html mapped.
inline std::shared_ptr<ServerContext> MakeTestContext(const std::string& storage = "/srv/storage",
                                                      const std::string& publicHtml = "/srv/public") {
  auto context = std::make_shared<ServerContext>();
  context->nodeName = "n";
  context->methods = &EchoTable();
  DirectoryMapSet("/", "/", context->ownerMap, 0, "/srv/root");
  DirectoryMapSet("MyStorage", "MyStorage", context->ownerMap, 0, storage);
  DirectoryMapSet("public_html", "public_html", context->ownerMap, 0, publicHtml);
  DirectoryMapSet("public_html", "public_html", context->publicMap, 1, publicHtml);
  DirectoryMapSet("/", "/", context->publicMap, 0, publicHtml);
  return context;
}

struct ServedConnection {
  std::shared_ptr<ScriptedSocket::Shared> socket;
  std::string sent() const { return socket->sent; }
};

// Serves a whole scripted connection on the calling thread.
inline ServedConnection Serve(std::deque<std::string> chunks,
                              std::shared_ptr<ServerContext> context = MakeTestContext(),
                              ConnectionOrigin origin = ConnectionOrigin::Loopback) {
  auto shared = std::make_shared<ScriptedSocket::Shared>();
  HttpConnection connection(std::make_unique<ScriptedSocket>(std::move(chunks), shared), std::move(context),
                            origin);
  ServeConnection(connection);
  return {shared};
}

// One answer read back from the sent bytes.
struct SentResponse {
  std::string version;
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

// Splits the sent bytes into answers (bodies by Content-Length).
inline std::vector<SentResponse> ParseResponses(std::string text) {
  std::vector<SentResponse> out;
  while (!text.empty()) {
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) break;
    SentResponse r;
    std::string head = text.substr(0, end);
    text.erase(0, end + 4);
    std::vector<std::string> lines;
    SplitLines(head, lines);
    r.version = lines[0].substr(5, 3);
    r.status = std::stoi(lines[0].substr(9, 3));
    for (size_t i = 1; i < lines.size(); ++i) {
      size_t colon = lines[i].find(": ");
      r.headers[lines[i].substr(0, colon)] = lines[i].substr(colon + 2);
    }
    size_t length = r.headers.count("Content-Length") ? std::stoul(r.headers["Content-Length"]) : 0;
    r.body = text.substr(0, length);
    text.erase(0, length);
    out.push_back(r);
  }
  return out;
}
