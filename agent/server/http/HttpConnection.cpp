#include "agent/server/http/HttpConnection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "agent/server/core/AgentLog.h"
#include "agent/server/core/RequestPath.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/http/HttpMethod.h"
#include "agent/server/http/MethodSupport.h"
#include "agent/server/net/LocalWebServer.h"
#include "platform/text/Text.h"

std::atomic<int> HttpConnection::live_{0};

HttpConnection::HttpConnection(std::unique_ptr<TAsyncSocket> socket, std::shared_ptr<ServerContext> ctx,
                               ConnectionOrigin origin)
    : buffer(std::move(socket)), context(std::move(ctx)) {
  request.loopback = origin == ConnectionOrigin::Loopback;
  request.lan = origin == ConnectionOrigin::Lan;
  request.relayPublic = origin == ConnectionOrigin::RelayPublic;
  loopbackPeer = request.loopback;
  lanPeer = request.lan;
  if (buffer.socket()) {
    local = LocalEndpointOf(buffer.socket()->NativeHandle());
    request.peerAddress = buffer.socket()->PeerName();
  }
  deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(context->limits.headTimeoutMs);
  ++live_;
}

// The last answer's room is kept for the thread's next one, as between the
// requests of a connection: a client that opens a connection per request
// would otherwise map and fault in a listing's room afresh every time.
HttpConnection::~HttpConnection() {
  KeepBodyRoom(std::move(response.body));
  --live_;
}

int HttpConnection::LiveCount() { return live_.load(); }

namespace {

// A loopback peer has owner rights only when its socket belongs to the
// agent's own user; anyone else is served as a peer of the local network.
void CheckPeer(HttpConnection& c) {
  if (c.peerChecked) return;
  c.peerChecked = true;
  if (c.loopbackPeer) {
    TAsyncSocket* socket = c.buffer.socket();
    c.loopbackPeer = socket && LoopbackPeerIsOwnUser(socket->NativeHandle());
    c.lanPeer = !c.loopbackPeer;
  }
}

}  // namespace

std::unique_ptr<LoopConnection> MakeLocalConnection(std::unique_ptr<TAsyncSocket> socket,
                                                    std::shared_ptr<ServerContext> context,
                                                    ConnectionOrigin origin) {
  return std::make_unique<HttpConnection>(std::move(socket), std::move(context), origin);
}

int HttpConnection::PollHandle() const { return buffer.pollHandle(); }

// Until its first request is served (and its user looked up), every peer
// of 127.0.0.1 may be the owner.
bool HttpConnection::Owner() { return loopbackPeer; }

namespace {

using SteadyClock = std::chrono::steady_clock;

int MillisecondsUntil(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Answers a request head that cannot be served, and ends the connection.
void RefuseHead(HttpConnection& c, int status) {
  c.keepAlive = false;
  c.response.Reset();
  c.response.keepAlive = false;
  c.response.status = status;
  c.response.SetStandardHeaders();
  SendResponseHead(c);
}

// The run's handler table: its own when it has one, else the process-wide one.
const HttpMethodTable& Methods(const HttpConnection& c) {
  return c.context->methods ? *c.context->methods : HttpMethodTable::Default();
}

// A status with the standard headers and no body; the handler does not run.
void Answer(HttpConnection& c, int status) { AnswerStatus(c.response, status); }

// Body bytes of the current request that no handler has taken yet.
int64_t UnreadBody(const HttpConnection& c) {
  return c.bodyLength - (c.buffer.StreamPosition() - c.bodyStart);
}

// A body whose end is not known from Content-Length cannot be dropped, so
// the connection closes after the answer.
bool BodyEndUnknown(const HttpConnection& c) {
  static const std::string kTransferEncoding = "transfer-encoding";
  return c.chunked || c.bodyLength < 0 || c.request.Header(kTransferEncoding) != nullptr;
}

bool BodyCanBeSkipped(const HttpConnection& c) {
  if (BodyEndUnknown(c)) return false;
  int64_t left = UnreadBody(c);
  return left >= 0 && left <= c.context->limits.maxSkippedBody;
}

// Reads and drops what is left of the body, so that it is never taken for
// the next request head.
bool SkipUnreadBody(HttpConnection& c) {
  if (!BodyCanBeSkipped(c)) return false;
  int64_t left = UnreadBody(c);
  RecvBuffer& buffer = c.buffer;
  int wait = c.context->limits.bodyWaitMs;
  while (left > 0) {
    if (buffer.fill() == 0) {
      if (!buffer.socket() || buffer.socket()->WaitReadable(wait / 1000, wait % 1000) != 0) return false;
      if (buffer.Fill() <= 0) return false;
    }
    int take = static_cast<int>(std::min<int64_t>(left, buffer.fill()));
    buffer.Consume(take);
    left -= take;
  }
  return true;
}

// A socket closed while the peer's bytes still arrive answers them with a
// reset, which can destroy the answer before the peer has read it (a refused
// upload, say). So the sending side is shut first and what still comes is
// read and dropped, for a short while, before the socket closes.
void DrainBeforeClose(HttpConnection& c) {
  constexpr int kDrainMs = 2000;
  constexpr int64_t kDrainBytes = 64 << 20;
  TAsyncSocket* socket = c.buffer.socket();
  socket->Shutdown(SHUT_WR);
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kDrainMs);
  char scratch[16384];
  for (int64_t drained = 0; drained < kDrainBytes;) {
    int left = MillisecondsUntil(deadline);
    if (left <= 0 || socket->WaitReadable(left / 1000, left % 1000) != 0) break;
    int n = socket->Recv(scratch, sizeof scratch);
    if (n <= 0) break;
    drained += n;
  }
}

}  // namespace

bool ServeRequest(HttpConnection& c) {
  c.request.Clear();
  c.chunked = false;
  c.bodyLength = 0;
  if (ReadRequestHead(c) != 0) return false;
  // A request that another site's page may have made is served as one
  // from the local network: it needs credentials.
  c.request.loopback = c.loopbackPeer && RequestIsSameOrigin(c.request, c.local);
  c.request.lan = c.lanPeer || (c.loopbackPeer && !c.request.loopback);
  // A form of any page can post: a POST is trusted on loopback only from
  // the agent's own page script (the action dispatcher marks the actions).
  c.request.pageScript = c.request.loopback && RequestIsFromPageScript(c.request);
  c.request.changesState = c.request.methodType == HTTP_POST;
  c.bodyStart = c.buffer.StreamPosition();
  if (ParseRequestUri(c) != 0) {
    Answer(c, 400);
    SendResponseHead(c);
  } else {
    DispatchRequest(c);
  }
  if (!c.keepAlive) return false;
  if (!SkipUnreadBody(c)) return false;
  c.response.Reset();
  return true;
}

void EndConnection(HttpConnection& c) {
  if (c.buffer.socket()) {
    if (BodyEndUnknown(c) || UnreadBody(c) > 0) DrainBeforeClose(c);
    c.buffer.socket()->Close();
  }
}

int ServeConnection(HttpConnection& c) {
  while (ServeRequest(c)) {
  }
  EndConnection(c);
  return 0;
}

namespace {

// The room of a head longer than this is let go after it.
constexpr size_t kKeptRequestHeadRoom = 16 * 1024;

// Moves what the buffer holds of the request head into the connection's
// head text; true when the head is whole (or to be refused), false when more
// must come. Only the bytes up to the end of the head must be text: a body
// that came with them may hold anything, and stays in the buffer.
bool TakeHeadBytes(HttpConnection& c) {
  RecvBuffer& buffer = c.buffer;
  std::string& head = c.head;
  const int64_t maxHead = c.context->limits.maxHeadBytes;
  if (head.empty()) {
    // Empty lines before a request line are ignored.
    while (buffer.fill() >= 2 && buffer.data()[0] == '\r' && buffer.data()[1] == '\n') buffer.Consume(2);
    if (buffer.fill() == 0) return false;
  }
  const size_t before = head.size();
  head.append(buffer.data(), static_cast<size_t>(buffer.fill()));
  const size_t terminator = head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
  const size_t end = terminator == std::string::npos ? head.size() : terminator + 4;
  if (std::memchr(head.data() + before, '\0', end - before) || static_cast<int64_t>(end) > maxHead) {
    c.refusal = 400;
    return true;
  }
  if (terminator == std::string::npos) {
    buffer.Clear();
    return false;
  }
  buffer.Consume(static_cast<int>(end - before));
  head.resize(end);
  return true;
}

}  // namespace

LoopConnection::Head HttpConnection::ReadHead() {
  for (;;) {
    if (buffer.fill() > 0 && TakeHeadBytes(*this)) {
      headWhole = true;
      return Head::Whole;
    }
    // The next head has begun (perhaps with the last one's bytes): it has
    // the head time-out from now.
    if (awaitingHead && !head.empty()) {
      awaitingHead = false;
      deadline = SteadyClock::now() + std::chrono::milliseconds(context->limits.headTimeoutMs);
    }
    const int n = buffer.FillNow();
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Head::More;
    if (n <= 0) return Head::Ended;
  }
}

bool HttpConnection::Serve() {
  CheckPeer(*this);
  if (!ServeRequest(*this)) {
    EndConnection(*this);
    return false;
  }
  awaitingHead = true;
  deadline = SteadyClock::now() + std::chrono::milliseconds(context->limits.keepAliveWaitMs);
  return true;
}

int ReadRequestHead(HttpConnection& c) {
  const ServerLimits& limits = c.context->limits;
  RecvBuffer& buffer = c.buffer;
  TAsyncSocket* socket = buffer.socket();
  if (!socket) return -1;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limits.headTimeoutMs);
  while (!c.headWhole) {
    if (buffer.fill() == 0) {
      // Between requests a kept-alive connection may stay silent only
      // briefly; a head once begun has until its deadline.
      int wait = (c.keepAlive && c.head.empty()) ? limits.keepAliveWaitMs : MillisecondsUntil(deadline);
      if (socket->WaitReadable(wait / 1000, wait % 1000) != 0) return -1;
      if (buffer.Fill() <= 0) return -1;
    }
    c.headWhole = TakeHeadBytes(c);
  }
  c.headWhole = false;
  struct Clear {
    std::string& head;
    ~Clear() {
      head.clear();
      if (head.capacity() > kKeptRequestHeadRoom) head.shrink_to_fit();
    }
  } clear{c.head};
  if (c.refusal != 0) {
    RefuseHead(c, c.refusal);
    return -1;
  }
  const std::string& head = c.head;

  std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  size_t space = line.find(' ');
  c.method.assign(line.substr(0, space));
  c.target.clear();
  if (space != std::string_view::npos) {
    size_t version = line.find(" HTTP/1", space + 1);
    if (version != std::string_view::npos) c.target.assign(line.substr(space + 1, version - space - 1));
  }
  // Views into the head, kept per thread with their room.
  thread_local std::vector<std::string_view> lines;
  lines.clear();
  SplitLineViews(head, lines);
  // A control character (a bare CR or LF among them) in a line of the head
  // would be copied into answers and split them.
  for (std::string_view l : lines) {
    if (std::any_of(l.begin(), l.end(),
                    [](unsigned char ch) { return (ch < 0x20 && ch != '\t') || ch == 0x7F; })) {
      RefuseHead(c, 400);
      return -1;
    }
  }
  ParseRequestHeaders(c, lines);
  c.request.ReadCredentialsFromHeaders();
  c.request.methodType = MethodTypeFromWord(c.method);
  return 0;
}

void ParseRequestHeaders(HttpConnection& c, const std::vector<std::string_view>& lines) {
  // The texts keep their room from header to header and, per thread, from
  // request to request.
  thread_local std::string name;
  thread_local std::string lower;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    platform::ToLowerAsciiInto(name, line.substr(0, colon));
    std::string value(TrimSpaces(line.substr(colon + 1)));
    // Only the values that are compared need their lower-case form.
    if (name == "connection" || name == "transfer-encoding" || name == "expect")
      platform::ToLowerAsciiInto(lower, value);
    if (name == "x-qnhost") {
      c.request.nodeName = value;
    } else if (name == "connection") {
      if (lower.find("keep-alive") != std::string::npos || lower.find("te") != std::string::npos) {
        c.keepAlive = true;
        c.version = "1.1";
      }
      if (lower.find("close") != std::string::npos) c.keepAlive = false;
    } else if (name == "transfer-encoding") {
      if (lower == "chunked") {
        c.chunked = true;
        c.version = "1.1";
      }
    } else if (name == "content-length") {
      c.bodyLength = std::strtoll(value.c_str(), nullptr, 10);
      c.request.contentLength = c.bodyLength;
      c.version = "1.1";
    } else if (name == "expect") {
      if (lower == "100-continue") {
        c.version = "1.1";
        c.response.status = 100;
        c.response.SetStandardHeaders();
        SendResponseHead(c);
        c.response.Reset();
      }
    } else if (name == "destination" || name == "referer") {
      // URI-valued headers are read as paths. A Destination's query goes
      // before the decoding, so an encoded "?" stays part of a name.
      if (name == "destination") {
        value.erase(std::min(value.find('?'), value.size()));
        std::string path;
        value = UrlDecodePath(value, path) ? std::move(path) : std::string();
      } else {
        value = UrlDecode(value, false);
      }
    }
    c.request.headers[name] = std::move(value);
  }
}

namespace {
// The session form that the agent's pages append to a path for GET and
// POST: ";sessid=" and an id of letters and digits, up to the query or the
// end. Anywhere else (and for every other method) a ";" is part of a name,
// so "x;sessid=abc.txt" names that file.
size_t SessionPart(const HttpConnection& c, std::string_view target, size_t& idEnd) {
  if (c.request.methodType != HTTP_GET && c.request.methodType != HTTP_POST) return std::string_view::npos;
  const size_t query = std::min(target.find('?'), target.size());
  const size_t at = target.substr(0, query).rfind(";sessid=");
  if (at == std::string_view::npos || at + 8 == query) return std::string_view::npos;
  for (size_t i = at + 8; i < query; ++i)
    if (!std::isalnum(static_cast<unsigned char>(target[i]))) return std::string_view::npos;
  idEnd = query;
  return at;
}
}  // namespace

int ParseRequestUri(HttpConnection& c) {
  HttpRequest& r = c.request;
  r.rawTarget.assign(c.target);
  std::string& target = c.target;
  size_t idEnd = 0;
  size_t sess = SessionPart(c, target, idEnd);
  if (sess != std::string::npos) {
    r.sessionId.assign(target, sess + 8, idEnd - sess - 8);
    target.erase(sess, idEnd - sess);
  }
  // The path holds names as the file system keeps them: every escaped byte
  // comes back (a tab too); a zero byte, which no name can hold, refuses
  // the request.
  size_t q = target.find('?');
  bool decoded;
  if (q != std::string::npos) {
    r.query.assign(target, q + 1);
    decoded = UrlDecodePath(std::string_view(target).substr(0, q), r.path);
    ParseQueryParams(c, r.query);
  } else {
    decoded = UrlDecodePath(target, r.path);
  }
  if (!decoded) {
    r.path.clear();
    return 400;
  }
  return 0;
}

void ParseQueryParams(HttpConnection& c, std::string_view query) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view token = query.substr(start, end - start);
    if (!token.empty()) {
      size_t eq = token.find('=');
      if (eq == std::string_view::npos)
        c.request.parameters[""] = UrlDecode(token);
      else
        c.request.parameters[UrlDecode(token.substr(0, eq))] = UrlDecode(token.substr(eq + 1));
    }
    start = end + 1;
  }
}

namespace {

// Action forms hold a few short fields.
constexpr int64_t kMaxActionFormBytes = 8 * 1024;

// Reads the form body of an action POST into the request's parameters;
// false with the answer set when it is neither empty nor a small url-encoded
// form.
bool ReadActionForm(HttpConnection& c) {
  const std::string* type = c.request.Header("content-type");
  if (!type && c.bodyLength == 0 && !BodyEndUnknown(c)) return true;
  if (!type || platform::ToLowerAscii(*type).find("application/x-www-form-urlencoded") == std::string::npos) {
    Answer(c, 415);
    return false;
  }
  if (BodyEndUnknown(c) || c.bodyLength > kMaxActionFormBytes) {
    c.keepAlive = false;
    c.response.keepAlive = false;
    Answer(c, 413);
    return false;
  }
  std::string form;
  RecvBuffer& buffer = c.buffer;
  const int wait = c.context->limits.bodyWaitMs;
  for (int64_t left = UnreadBody(c); left > 0;) {
    if (buffer.fill() == 0) {
      if (!buffer.socket() || buffer.socket()->WaitReadable(wait / 1000, wait % 1000) != 0 ||
          buffer.Fill() <= 0) {
        c.keepAlive = false;
        c.response.keepAlive = false;
        Answer(c, 400);
        return false;
      }
    }
    int take = static_cast<int>(std::min<int64_t>(left, buffer.fill()));
    form.append(buffer.data(), static_cast<size_t>(take));
    buffer.Consume(take);
    left -= take;
  }
  ParseQueryParams(c, form);
  return true;
}

}  // namespace

int DispatchRequest(HttpConnection& c) {
  HttpResponse& r = c.response;
  HttpRequest& req = c.request;
  r.outputStream = nullptr;
  r.keepAlive = c.keepAlive && !BodyEndUnknown(c);
  auto runGet = [&] {
    // The GET handler writes its own answer and never reads a body: when
    // what is left of it cannot be dropped, its head must already say that
    // the connection closes.
    if (!BodyCanBeSkipped(c)) r.keepAlive = false;
    r.outputStream = c.buffer.socket();
    RunHttpMethod(c, HTTP_GET, req.path);
  };
  switch (req.methodType) {
    case HTTP_GET:
      runGet();
      break;
    case HTTP_POST:
      if (req.IsActionPath()) {
        // An action posted as a form (the sign-in of the agent's pages, so
        // that the password stays out of the address): the form's fields
        // join the query's.
        if (ReadActionForm(c)) runGet();
      } else if (const std::string* rformat = req.Param("rformat")) {
        std::string upper = *rformat;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (upper == "JSON" || upper == "XML")
          RunHttpMethod(c, HTTP_POST, req.path);
        else
          runGet();
      } else {
        // The POST handler works first (form deletes, uploads); the GET
        // handler gives the answer.
        if (Methods(c).Find(HTTP_POST)) {
          RunHttpMethod(c, HTTP_POST, req.path);
          // A failed upload has answered with its error itself.
          if (r.sent) break;
          r.Reset();
        }
        runGet();
      }
      break;
    case HTTP_UNKNOWN:
      Answer(c, 501);
      break;
    default:
      RunHttpMethod(c, req.methodType, req.path);
      break;
  }
  if (!r.sent) SendResponseHead(c);
  return 0;
}

bool RunHttpMethod(HttpConnection& c, HttpMethodType type, const std::string& targetText) {
  HttpMethodFactory factory = Methods(c).Find(type);
  if (!factory) {
    Answer(c, 501);
    return false;
  }
  HttpRequest& req = c.request;
  const ServerContext& ctx = *c.context;

  // 1. Visitors of the public relay port reach only the public folder, the
  // login folder and the upload folder.
  std::string target = targetText;
  if (req.relayPublic && !ConfineToPublicFolder(target)) target += "/public_html/";

  // 2. Parse and check the node.
  RequestPath path;
  const std::string& expectedNode = req.nodeName.empty() ? ctx.nodeName : req.nodeName;
  if (path.ParseDecoded(target) != 0 || path.HasDotDotSegment() || path.node != expectedNode ||
      (req.relayPublic && path.driveFlag)) {
    Answer(c, 403);
    return true;
  }

  // 3. Map through the directory map of the connection's kind. Only the
  // action forms of GET go on without a local path.
  const DirectoryMap& map = req.relayPublic ? ctx.publicMap : ctx.ownerMap;
  if (path.MapToLocal(map) != 0 || (path.localPath.empty() && !(type == HTTP_GET && path.IsActionForm()))) {
    Answer(c, 403);
    return true;
  }

  // 4. Shortcuts, with a bound so that a cycle of links ends.
  if (!ResolveShortcutsInPath(path.localPath, ctx.limits.maxShortcutHops)) {
    Answer(c, 403);
    return true;
  }

  // 5. The handler.
  HttpMethodArgs args{req, c.response, *c.context, c.buffer, c.bodyLength, c.chunked};
  std::unique_ptr<CHttpMethod> handler = factory(args);
  handler->Execute(path);
  return true;
}

namespace {
constexpr size_t kBodyCopiedUpTo = 64 * 1024;
}  // namespace

int SendResponseHead(HttpConnection& c) {
  HttpResponse& r = c.response;
  if (r.status >= 200) {
    // The connection stays open only when the peer can find the end of this
    // answer and the rest of the request body can be dropped.
    if (c.keepAlive && (!r.keepAlive || !r.Header("Content-Length") || !BodyCanBeSkipped(c)))
      c.keepAlive = false;
    if (!c.keepAlive && (r.Header("Connection") || c.version == "1.1")) r.SetHeader("Connection", "close");
  }
  TAsyncSocket* socket = c.buffer.socket();
  // A large body (a listing of a big folder) goes out from where it is,
  // instead of being copied behind the head first.
  if (r.body.size() > kBodyCopiedUpTo) {
    const std::string& head = r.SerializeHeaders(c.version);
    if (socket && socket->Send(head.data(), head.size()) >= 0) socket->Send(r.body.data(), r.body.size());
    return 0;
  }
  const std::string& head = r.SerializeHead(c.version);
  if (socket) socket->Send(head.data(), head.size());
  return 0;
}

void SplitLineViews(std::string_view text, std::vector<std::string_view>& lines) {
  size_t start = 0;
  for (;;) {
    size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
}

void SplitLines(std::string_view text, std::vector<std::string>& lines) {
  std::vector<std::string_view> views;
  SplitLineViews(text, views);
  lines.insert(lines.end(), views.begin(), views.end());
}
