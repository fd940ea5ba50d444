// One accepted connection, local or relay: request heads are read into the
// fixed receive buffer (by the connection loop, without waiting), parsed
// into the request record, dispatched by method word to a handler and
// answered on a thread of the loop's pool; then the connection waits for
// its next request (keep-alive) or the socket is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"
#include "agent/server/http/RecvBuffer.h"
#include "agent/server/http/SameOrigin.h"
#include "agent/server/net/ConnectionStarter.h"

class ServerContext;

class HttpConnection : public LoopConnection {
 public:
  HttpConnection(std::unique_ptr<TAsyncSocket> socket, std::shared_ptr<ServerContext> context,
                 ConnectionOrigin origin);
  ~HttpConnection() override;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Connections made and not yet freed, process-wide.
  static int LiveCount();

  // Served by the connection loop.
  int PollHandle() const override;
  Head ReadHead() override;
  bool Buffered() const override { return buffer.fill() > 0; }
  std::chrono::steady_clock::time_point Deadline() const override { return deadline; }
  bool Owner() override;
  bool Serve() override;

  RecvBuffer buffer;
  std::shared_ptr<ServerContext> context;
  // The method word and the target of the current request line.
  std::string method;
  std::string target;
  HttpRequest request;
  HttpResponse response;
  // The version of every status line; "1.1" once a request asked for it.
  std::string version = "1.0";
  int64_t bodyLength = 0;
  bool chunked = false;
  bool keepAlive = false;
  // Stream position of the current request's body.
  int64_t bodyStart = 0;
  // The peer is a loopback socket of the agent's own user; each request of
  // it has owner rights only while nothing in its head names another site.
  bool loopbackPeer = false;
  bool lanPeer = false;
  LocalEndpoint local;
  // The loopback peer's owner has been looked up.
  bool peerChecked = false;
  // What has come of the current request head; whole once its terminator
  // came (or it is to be refused with `refusal`, a status).
  std::string head;
  bool headWhole = false;
  int refusal = 0;
  // When the connection closes unless its head is whole; while
  // `awaitingHead`, nothing of the next head has come since the last answer.
  std::chrono::steady_clock::time_point deadline;
  bool awaitingHead = false;

 private:
  static std::atomic<int> live_;
};

// The listeners' ConnectionMaker.
std::unique_ptr<LoopConnection> MakeLocalConnection(std::unique_ptr<TAsyncSocket> socket,
                                                    std::shared_ptr<ServerContext> context,
                                                    ConnectionOrigin origin);

// Serves the connection on the calling thread until it ends, waiting for
// each head (its origin taken as given: the loopback peer's user is not
// looked up).
int ServeConnection(HttpConnection& connection);
// One request: true when the connection is kept for the next one.
bool ServeRequest(HttpConnection& connection);
// Closes the connection (after draining what the peer still sends of a body
// nobody read).
void EndConnection(HttpConnection& connection);
// 0 when a head was read (unless it is whole already) and parsed; -1 when
// the connection is to end.
int ReadRequestHead(HttpConnection& connection);
void ParseRequestHeaders(HttpConnection& connection, const std::vector<std::string_view>& lines);
int ParseRequestUri(HttpConnection& connection);
void ParseQueryParams(HttpConnection& connection, std::string_view query);
int DispatchRequest(HttpConnection& connection);
// The steps before every handler (public-port confinement, path parse, node
// check, mapping, shortcuts), then the handler of the given type. False when
// no handler of that type is registered (the response is then a 501).
bool RunHttpMethod(HttpConnection& connection, HttpMethodType handler, const std::string& target);
int SendResponseHead(HttpConnection& connection);
void SplitLines(std::string_view text, std::vector<std::string>& lines);
// The same as views into the text, appended to `lines`.
void SplitLineViews(std::string_view text, std::vector<std::string_view>& lines);
