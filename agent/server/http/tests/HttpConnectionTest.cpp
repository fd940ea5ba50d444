#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "agent/server/http/tests/ScriptedSocket.h"
#include "agent/server/net/TSocket.h"
#include "common/Utils.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string kKeep = "Connection: keep-alive\r\n";

std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\n" + extra + "\r\n";
}

// A connection whose head has been read and whose target is parsed.
struct ParsedHead {
  std::shared_ptr<ScriptedSocket::Shared> shared = std::make_shared<ScriptedSocket::Shared>();
  HttpConnection connection;
  int result;
  explicit ParsedHead(std::deque<std::string> chunks)
      : connection(std::make_unique<ScriptedSocket>(std::move(chunks), shared), MakeTestContext(),
                   ConnectionOrigin::Loopback),
        result(ReadRequestHead(connection)) {
    if (result == 0) ParseRequestUri(connection);
  }
  std::string Left() const { return std::string(connection.buffer.data(), connection.buffer.fill()); }
};

TEST(RequestHead, SplitAnywhereParsesAsOneReadAndKeepsTheBodyBytes) {
  const std::string whole = "PUT /n/MyStorage/a.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
  const size_t terminator = whole.find("\r\n\r\n");
  // Cut points: inside the request line, inside a header, and at each byte of
  // the terminator itself.
  for (size_t cut : {size_t{5}, size_t{40}, terminator + 1, terminator + 2, terminator + 3, terminator + 4}) {
    SCOPED_TRACE(cut);
    ParsedHead head({whole.substr(0, cut), whole.substr(cut)});
    ASSERT_EQ(head.result, 0);
    EXPECT_EQ(head.connection.method, "PUT");
    EXPECT_EQ(head.connection.request.path, "/n/MyStorage/a.txt");
    EXPECT_EQ(head.connection.request.headers.at("host"), "h");
    EXPECT_EQ(head.connection.request.contentLength, 5);
    EXPECT_EQ(head.connection.version, "1.1");
    // The body's bytes (or the part already read) stay in the buffer.
    EXPECT_EQ(head.Left(), std::string("hello").substr(0, head.Left().size()));
  }
}

// Readers of the buffer may look one byte past its valid bytes: they are
// always followed by zeros, after a partial consume, a clear and a shorter
// read alike.
TEST(RecvBufferTest, ValidBytesAreFollowedByZeros) {
  auto shared = std::make_shared<ScriptedSocket::Shared>();
  RecvBuffer buffer(std::make_unique<ScriptedSocket>(std::deque<std::string>{"abcdefgh", "xy", "z"}, shared));
  auto zerosAfterFill = [&buffer] {
    const char* data = buffer.data();
    return std::all_of(data + buffer.fill(), data + RecvBuffer::kSize, [](char c) { return c == 0; });
  };
  ASSERT_EQ(buffer.Fill(), 8);
  buffer.Consume(3);
  EXPECT_EQ(std::string(buffer.data(), buffer.fill()), "defgh");
  EXPECT_TRUE(zerosAfterFill());
  buffer.Clear();
  EXPECT_TRUE(zerosAfterFill());
  ASSERT_EQ(buffer.Fill(), 2);
  EXPECT_EQ(std::string(buffer.data(), buffer.fill()), "xy");
  EXPECT_TRUE(zerosAfterFill());
  buffer.Consume(5);
  ASSERT_EQ(buffer.Fill(), 1);
  EXPECT_EQ(std::string(buffer.data(), buffer.fill()), "z");
  EXPECT_TRUE(zerosAfterFill());
}

TEST(RequestHead, TargetParsing) {
  struct Case {
    std::string target, path, query, session;
    std::map<std::string, std::string> params;
  } cases[] = {
      {"/n/a%20b?x=1&y", "/n/a b", "x=1&y", "", {{"x", "1"}, {"", "y"}}},
      {"/n/f;sessid=abc?x=1", "/n/f", "x=1", "abc", {{"x", "1"}}},
      {"/n/do;sessid=Ab09", "/n/do", "", "Ab09", {}},
      // A ";" that does not end the path with an id of letters and digits
      // belongs to the name; so does every escaped byte but zero (a tab too).
      {"/n/x;sessid=abc.txt", "/n/x;sessid=abc.txt", "", "", {}},
      {"/n/x;sessid=a/b", "/n/x;sessid=a/b", "", "", {}},
      {"/n/x;sessid=?q", "/n/x;sessid=", "q", "", {{"", "q"}}},
      {"/n/tab%09x%01.txt", "/n/tab\tx\x01.txt", "", "", {}},
      {"/n/100%25%zz%4", "/n/100%%zz%4", "", "", {}},
      // "+" is a space only in the query; an escaped "&" stays in its value.
      {"/n/a+b.txt?q=a+b&r=x%26y&&s=",
       "/n/a+b.txt",
       "q=a+b&r=x%26y&&s=",
       "",
       {{"q", "a b"}, {"r", "x&y"}, {"s", ""}}},
      // An escaped "?" belongs to the path.
      {"/n/what%3F", "/n/what?", "", "", {}},
      {"/n/%2e%2e/x", "/n/../x", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ParsedHead head({Get(c.target)});
    ASSERT_EQ(head.result, 0);
    const HttpRequest& r = head.connection.request;
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.methodType, HTTP_GET);
    EXPECT_EQ(r.query, c.query);
    EXPECT_EQ(r.sessionId, c.session);
    EXPECT_EQ(r.parameters, c.params);
    EXPECT_EQ(r.rawTarget, c.target);
  }
}

// WebDAV clients never send the agent's session form: for them ";" is part
// of a name whatever follows it. A zero byte is refused before any handler.
TEST(RequestHead, SessionFormOnlyForGetAndPostAndNoZeroBytes) {
  for (const char* method : {"PUT", "DELETE", "PROPFIND", "MKCOL"}) {
    ParsedHead head({std::string(method) + " /n/x;sessid=abc HTTP/1.1\r\n\r\n"});
    ASSERT_EQ(head.result, 0);
    EXPECT_EQ(head.connection.request.path, "/n/x;sessid=abc") << method;
    EXPECT_EQ(head.connection.request.sessionId, "") << method;
  }
  ParsedHead post({"POST /n/do;sessid=abc?x=1 HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(post.connection.request.sessionId, "abc");
  ParsedHead zero({"PUT /n/a%00b HTTP/1.1\r\n\r\n"});
  ASSERT_EQ(zero.result, 0);
  zero.connection.target = "/n/a%00b";
  EXPECT_EQ(ParseRequestUri(zero.connection), 400);
  EXPECT_EQ(zero.connection.request.path, "");
}

TEST(RequestHead, HeaderValuesArriveAsSentButDestinationIsDecoded) {
  ParsedHead head(
      {"COPY /n/MyStorage/a HTTP/1.1\r\nAuthorization: Basic YWI+Yw==\r\n"
       "Destination: http://h/n/MyStorage/a%20b+c\r\nX-Odd:no-space  \r\nX-QNHost: other\r\n\r\n"});
  ASSERT_EQ(head.result, 0);
  const auto& h = head.connection.request.headers;
  EXPECT_EQ(h.at("authorization"), "Basic YWI+Yw==");
  EXPECT_EQ(h.at("destination"), "http://h/n/MyStorage/a b+c");
  EXPECT_EQ(h.at("x-odd"), "no-space");
  EXPECT_EQ(head.connection.request.nodeName, "other");
  EXPECT_EQ(head.connection.request.methodType, HTTP_COPY);
}

// The credentials every check reads are taken from the head once: Basic
// "authorization", else the "SESSID" cookie; a ticket's check takes
// "authorization" alone.
TEST(RequestHead, CredentialsAreReadFromTheHead) {
  const std::string owner = Base64Encode(std::string("owner@example.com:pw"));
  const std::string guest = Base64Encode(std::string("guest:ticket-pass"));
  auto text = [](const std::optional<Credentials>& c) { return c ? c->user + ":" + c->password : ""; };
  struct Case {
    std::string headers;
    std::string credentials, basic;  // "user:password", "" for none
  } cases[] = {
      {"Authorization: Basic " + owner + "\r\n", "owner@example.com:pw", "owner@example.com:pw"},
      {"authorization: basic " + guest + "\r\nCookie: SESSID=" + owner + "\r\n", "guest:ticket-pass",
       "guest:ticket-pass"},
      {"Cookie: lang=ja; SESSID=" + owner + "\r\n", "owner@example.com:pw", ""},
      // A header that is not Basic gives none, and the cookie is not read.
      {"Authorization: Digest x\r\nCookie: SESSID=" + owner + "\r\n", "", ""},
      {"Authorization: Basic " + Base64Encode(std::string("no-colon")) + "\r\n", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    ParsedHead head({Get("/n/MyStorage/a", c.headers)});
    ASSERT_EQ(head.result, 0);
    EXPECT_EQ(text(head.connection.request.credentials), c.credentials);
    EXPECT_EQ(text(head.connection.request.BasicCredentials()), c.basic);
  }
}

TEST(RequestHead, MethodWords) {
  EXPECT_EQ(MethodTypeFromWord("PROPPATCH"), HTTP_PROPPATCH);
  EXPECT_EQ(MethodTypeFromWord("UNLOCK"), HTTP_UNLOCK);
  EXPECT_EQ(MethodTypeFromWord("get"), HTTP_UNKNOWN);
  EXPECT_EQ(MethodTypeFromWord("TRACE"), HTTP_UNKNOWN);
}

TEST(Connection, AKeptAliveRequestCarriesOnlyItsOwnCredentials) {
  const std::string owner =
      "Authorization: Basic " + Base64Encode(std::string("owner@example.com:pw")) + "\r\n";
  auto served = Serve({Get("/n/MyStorage/a", kKeep + owner) + Get("/n/MyStorage/b", kKeep)});
  auto answers = ParseResponses(served.sent());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].body.find("user=owner@example.com"), std::string::npos) << answers[0].body;
  EXPECT_NE(answers[1].body.find("user=-"), std::string::npos) << answers[1].body;
}

TEST(Connection, WithoutKeepAliveOnlyTheFirstOfTwoRequestsIsAnswered) {
  auto served = Serve({Get("/n/MyStorage/a") + Get("/n/MyStorage/b")});
  auto answers = ParseResponses(served.sent());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].version, "1.0");
  EXPECT_NE(answers[0].body.find("path=/n/MyStorage/a"), std::string::npos);
  EXPECT_TRUE(served.socket->closed);
}

// A client that opens a connection per request (no keep-alive) gets its
// listings built in the room of the one before, not in memory mapped afresh.
TEST(Connection, TheLastAnswersRoomOutlivesItsConnection) {
  constexpr size_t kListing = 4 << 20;  // above the rooms other tests leave
  const char* kept = nullptr;
  {
    ParsedHead head({Get("/n/MyStorage/a")});
    head.connection.response.SetBody(TakeBodyRoom(kListing));
    head.connection.response.body.assign(kListing, 'x');
    kept = head.connection.response.body.data();
  }
  std::string next = TakeBodyRoom(kListing);
  EXPECT_TRUE(next.empty());
  EXPECT_EQ(next.data(), kept);
}

TEST(Connection, PipelinedRequestsAreServedFromTheBufferWithoutANewRead) {
  auto served = Serve({Get("/n/MyStorage/a", kKeep) + Get("/n/MyStorage/b", kKeep) + Get("/n/MyStorage/c")});
  auto answers = ParseResponses(served.sent());
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_NE(answers[1].body.find("path=/n/MyStorage/b"), std::string::npos);
  EXPECT_EQ(answers[0].headers["Connection"], "Keep-Alive");
  // The third request did not ask for keep-alive again: it keeps the
  // connection's state, so only the silence after it ends the connection.
  EXPECT_EQ(answers[2].headers["Connection"], "Keep-Alive");
  EXPECT_EQ(served.socket->reads, 1);
}

TEST(Connection, CloseAfterKeepAliveEndsTheConnectionAndSaysSo) {
  auto served = Serve(
      {Get("/n/MyStorage/a", kKeep), Get("/n/MyStorage/b", "Connection: close\r\n"), Get("/n/MyStorage/c")});
  auto answers = ParseResponses(served.sent());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].headers["Connection"], "Keep-Alive");
  EXPECT_EQ(answers[1].headers["Connection"], "close");
}

TEST(Connection, ParametersAndHeadersDoNotCarryOverToTheNextRequest) {
  auto answers = ParseResponses(Serve({Get("/n/MyStorage/a;sessid=s1?secret=1", kKeep + "X-QNHost: n\r\n"),
                                       Get("/n/MyStorage/b", kKeep)})
                                    .sent());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].body.find("params=1 node=n"), std::string::npos) << answers[0].body;
  EXPECT_NE(answers[0].body.find("sessid=s1 query=secret=1"), std::string::npos) << answers[0].body;
  EXPECT_NE(answers[1].body.find("params=0 node="), std::string::npos) << answers[1].body;
  EXPECT_NE(answers[1].body.find("sessid= query="), std::string::npos) << answers[1].body;
  EXPECT_NE(answers[1].body.find("loopback=1"), std::string::npos);
}

TEST(Connection, UnknownOrMissingMethodsAnswer501) {
  for (const std::string& request :
       {std::string("get /n/MyStorage/a HTTP/1.1\r\n\r\n"), std::string("BREW /n/ HTTP/1.1\r\n\r\n"),
        std::string("MKCOL /n/MyStorage/d HTTP/1.1\r\n\r\n")}) {
    SCOPED_TRACE(request);
    auto answers = ParseResponses(Serve({request}).sent());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 501);
    EXPECT_EQ(answers[0].headers["Content-Length"], "0");
  }
}

TEST(Connection, ExpectContinueSendsAnInterimAnswerFirst) {
  auto served = Serve({"PUT /n/MyStorage/a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n"});
  auto answers = ParseResponses(served.sent());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, 100);
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(served.sent().substr(0, 23), "HTTP/1.1 100 Continue\r\n");
}

TEST(Connection, UnreadBodyIsSkippedNeverParsedAsTheNextHead) {
  // The body looks like a request; the handler reads none of it.
  const std::string body = "GET /n/MyStorage/smuggled HTTP/1.1\r\n\r\n";
  const std::string post = "POST /n/MyStorage/x?rformat=JSON HTTP/1.1\r\n" + kKeep +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // Body split over reads, and the next request right behind it.
  auto served = Serve({post + body.substr(0, 7), body.substr(7) + Get("/n/MyStorage/next")});
  auto answers = ParseResponses(served.sent());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].body.find("type=2"), std::string::npos);
  EXPECT_NE(answers[1].body.find("path=/n/MyStorage/next"), std::string::npos);
  EXPECT_EQ(served.sent().find("smuggled"), std::string::npos);
}

TEST(Connection, BodiesThatCannotBeSkippedCloseTheConnection) {
  struct Case {
    std::string name, headers;
  } cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n"},
      {"other coding", "Transfer-Encoding: gzip, chunked\r\n"},
      {"too large", "Content-Length: 99999999999\r\n"},
      {"negative", "Content-Length: -1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto served = Serve({"PUT /n/MyStorage/x HTTP/1.1\r\n" + kKeep + c.headers + "\r\n" +
                         "5\r\nhello\r\n0\r\n\r\n" + Get("/n/MyStorage/next")});
    auto answers = ParseResponses(served.sent());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].headers["Connection"], "close");
  }
}

TEST(Connection, PostRoutingByRformat) {
  struct Case {
    std::string query;
    std::string type;
  } cases[] = {
      {"rformat=json", "type=2"}, {"rformat=XML", "type=2"}, {"rformat=JSONP", "type=1"}, {"", "type=1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto answers = ParseResponses(Serve({"POST /n/MyStorage/x?" + c.query + " HTTP/1.1\r\n\r\n"}).sent());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body.substr(0, 6), c.type);
  }
}

TEST(Connection, RefusedHeadsGet400AndTheConnectionEnds) {
  auto context = MakeTestContext();
  context->limits.maxHeadBytes = 1024;
  std::string nul = Get("/n/MyStorage/a");
  nul[6] = '\0';
  for (const std::string& request :
       {Get("/n/MyStorage/a", "X-Big: " + std::string(2000, 'a') + "\r\n"), nul}) {
    auto served = Serve({request, Get("/n/MyStorage/b")}, context);
    auto answers = ParseResponses(served.sent());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 400);
    EXPECT_EQ(served.sent().substr(0, 25), "HTTP/1.0 400 Bad Request\r");
  }
  // A head that never ends is given up when the peer goes silent.
  auto served = Serve({"GET /n/MyStorage/a HTTP/1.1\r\nHost: h\r\n"}, context);
  EXPECT_TRUE(served.sent().empty());
  EXPECT_TRUE(served.socket->closed);
}

TEST(Connection, LeadingEmptyLinesBeforeARequestAreIgnored) {
  auto answers =
      ParseResponses(Serve({Get("/n/MyStorage/a", kKeep) + "\r\n" + Get("/n/MyStorage/b")}).sent());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].status, 200);
}

// The common steps before every handler: confinement, node check, mapping.
TEST(RunHttpMethod, PathsAreCheckedAndMappedBeforeTheHandler) {
  struct Case {
    std::string request;
    ConnectionOrigin origin;
    int status;
    std::string local;  // expected local path when 200
  } cases[] = {
      {Get("/n/MyStorage/a/b.txt"), ConnectionOrigin::Loopback, 200, "/srv/storage/a/b.txt"},
      {Get("/other/MyStorage/a"), ConnectionOrigin::Loopback, 403, ""},
      {Get("/other/MyStorage/a", "X-QNHost: other\r\n"), ConnectionOrigin::Loopback, 200, "/srv/storage/a"},
      {Get("/n/MyStorage/a", "X-QNHost: other\r\n"), ConnectionOrigin::Loopback, 403, ""},
      {Get("/n/MyStorage/../../etc/passwd"), ConnectionOrigin::Loopback, 403, ""},
      {Get("/n/MyStorage/%2E%2E/x"), ConnectionOrigin::Loopback, 403, ""},
      {Get("/n/Unknown/x"), ConnectionOrigin::Loopback, 403, ""},
      {Get("n/MyStorage/x"), ConnectionOrigin::Loopback, 403, ""},
      {Get("/n/do?action=qn.sys.getStatus"), ConnectionOrigin::Loopback, 200, ""},
      {Get("/n/@qn.file.ticket/AbC/f.txt"), ConnectionOrigin::Loopback, 200, ""},
      // Only GET goes on without a local path; an action posted to the
      // action form is answered by the GET handler.
      {"PUT /n/do HTTP/1.1\r\n\r\n", ConnectionOrigin::Loopback, 403, ""},
      {"POST /n/do?rformat=JSON HTTP/1.1\r\n\r\n", ConnectionOrigin::Loopback, 200, ""},
      {"POST /n/do HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx",
       ConnectionOrigin::Loopback, 415, ""},
      {"POST /n/do HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
       "9000\r\n\r\n",
       ConnectionOrigin::Loopback, 413, ""},
      {"PUT /n/_file/ HTTP/1.1\r\n\r\n", ConnectionOrigin::Loopback, 403, ""},
      {"PUT /n/_file/C/tmp/x HTTP/1.1\r\n\r\n", ConnectionOrigin::Loopback, 200, "/tmp/x"},
      // A visitor of the public relay port is kept in the public folder.
      {Get("/n/docs/a.txt"), ConnectionOrigin::RelayPublic, 200, "/srv/public/docs/a.txt"},
      // The parsed first folder decides, not a word anywhere in the path;
      // the drive form is a path inside the public folder too.
      {Get("/n/MyStorage/public_html/a"), ConnectionOrigin::RelayPublic, 200,
       "/srv/public/MyStorage/public_html/a"},
      {Get("/n/_file/C/etc/passwd"), ConnectionOrigin::RelayPublic, 200, "/srv/public/_file/C/etc/passwd"},
      {Get("/n/public_html/a"), ConnectionOrigin::RelayPublic, 200, "/srv/public/a"},
      {Get("/n"), ConnectionOrigin::RelayPublic, 200, "/srv/public/"},
      {Get("/n/files/a.txt"), ConnectionOrigin::Relay, 403, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto answers = ParseResponses(Serve({c.request}, MakeTestContext(), c.origin).sent());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, c.status);
    if (c.status == 200) {
      EXPECT_NE(answers[0].body.find("local=" + c.local + " "), std::string::npos) << answers[0].body;
    } else {
      EXPECT_EQ(answers[0].headers["Content-Length"], "0");
    }
  }
}

TEST(RunHttpMethod, ShortcutsAreFollowedAndCyclesRefused) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir / "target/sub");
  std::filesystem::create_directories(dir / "storage");
  std::filesystem::create_directory_symlink(dir / "target", dir / "storage/docs.lnk");
  std::filesystem::create_symlink(dir / "storage/b.lnk", dir / "storage/a.lnk");
  std::filesystem::create_symlink(dir / "storage/a.lnk", dir / "storage/b.lnk");
  auto context = MakeTestContext((dir / "storage").string());

  auto answers = ParseResponses(Serve({Get("/n/MyStorage/docs.lnk/sub/f.txt")}, context).sent());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].body.find("local=" + (dir / "target").string() + "/sub/f.txt "), std::string::npos)
      << answers[0].body;

  answers = ParseResponses(Serve({Get("/n/MyStorage/a.lnk/x")}, context).sent());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 403);
}

}  // namespace

namespace {

TEST(HttpRequest, ActionNamesAndIntegerParameters) {
  struct Case {
    std::string text;
    int result;
    std::string nameSpace, category, method;
  } cases[] = {
      {"qn.file.getList", 0, "qn", "file", "getList"},
      {"qn.sys.get.more", 0, "qn", "sys", "get.more"},
      {"qn..x", 1, "", "", ""},
      {"qn.file", 1, "", "", ""},
      {"qn.", 1, "", "", ""},
      {"plain", 1, "", "", ""},
  };
  for (const Case& c : cases) {
    HttpRequest r;
    EXPECT_EQ(r.SplitActionName(c.text), c.result) << c.text;
    EXPECT_EQ(r.actionName.nameSpace, c.nameSpace);
    EXPECT_EQ(r.actionName.category, c.category);
    EXPECT_EQ(r.actionName.method, c.method);
  }
  HttpRequest r;
  r.parameters = {{"a", "42abc"}, {"b", "x"}, {"c", "99999999999"}, {"d", "-7"}};
  EXPECT_EQ(r.GetIntParam("a"), 42);
  EXPECT_EQ(r.GetIntParam("b"), 0);
  EXPECT_EQ(r.GetIntParam("missing"), 0);
  EXPECT_EQ(r.GetIntParam("c"), INT32_MAX);
  EXPECT_EQ(r.GetIntParam("d"), -7);
}

}  // namespace

namespace {

// Reads its whole body: what the buffer holds, the rest straight from the
// socket (as an upload handler writing large blocks does).
class BodyReader : public CHttpMethod {
 public:
  explicit BodyReader(const HttpMethodArgs& args)
      : CHttpMethod(args), buffer_(args.buffer), left_(args.bodyLength) {}
  void Execute(RequestPath&) override {
    std::string body(buffer_.data(), static_cast<size_t>(std::min<int64_t>(left_, buffer_.fill())));
    buffer_.Consume(static_cast<int>(body.size()));
    left_ -= static_cast<int64_t>(body.size());
    char block[3];
    while (left_ > 0) {
      int n = buffer_.socket()->Recv(block, static_cast<size_t>(std::min<int64_t>(left_, sizeof block)));
      if (n <= 0) break;
      body.append(block, static_cast<size_t>(n));
      left_ -= n;
    }
    response.SetBody("got " + body);
    response.SetStandardHeaders();
  }

 private:
  RecvBuffer& buffer_;
  int64_t left_;
};

TEST(Connection, BodyReadPastTheBufferIsNotSkippedAgain) {
  static HttpMethodTable table = [] {
    HttpMethodTable t = EchoTable();
    t.Register(HTTP_PUT, &MakeHttpMethod<BodyReader>);
    return t;
  }();
  auto context = MakeTestContext();
  context->methods = &table;
  auto answers = ParseResponses(
      Serve({"PUT /n/MyStorage/f HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 11\r\n\r\nhel",
             "lo wo", "rld" + Get("/n/MyStorage/next")},
            context)
          .sent());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].body, "got hello world");
  EXPECT_NE(answers[1].body.find("path=/n/MyStorage/next"), std::string::npos);
}

}  // namespace

namespace {

// What the peer's end of a socket pair has been sent so far.
std::string Take(int fd) {
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    got.append(buffer, static_cast<size_t>(n));
  return got;
}

// The connection loop's side of a connection: heads are gathered without
// waiting, whatever way they are cut; a whole one is served and the bytes of
// the next stay; the deadline is the keep-alive wait until the next head
// begins, then the head time-out; an oversized head is refused when served,
// and a peer that hangs up ends the connection.
TEST(LoopHead, HeadsAreGatheredWithoutWaitingAndServedWhenWhole) {
  using Head = LoopConnection::Head;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  auto context = MakeTestContext();
  context->limits.maxHeadBytes = 200;
  HttpConnection c(std::make_unique<TSocket>(pair[0], 0), context, ConnectionOrigin::Lan);
  auto say = [&](const std::string& bytes) {
    ASSERT_EQ(send(pair[1], bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  };
  using std::chrono::steady_clock;
  EXPECT_EQ(c.ReadHead(), Head::More);
  say("\r\nGET /n/MyStorage/a HTTP/1.1\r\nConnection: keep-alive\r");
  EXPECT_EQ(c.ReadHead(), Head::More);
  say("\n\r\nGET /n/MyStorage/b HTTP/1.1\r\n");
  ASSERT_EQ(c.ReadHead(), Head::Whole);
  ASSERT_TRUE(c.Serve());
  EXPECT_NE(Take(pair[1]).find("path=/n/MyStorage/a "), std::string::npos);
  EXPECT_LT(c.Deadline(), steady_clock::now() + std::chrono::seconds(1));
  EXPECT_EQ(c.ReadHead(), Head::More);
  EXPECT_GT(c.Deadline(), steady_clock::now() + std::chrono::seconds(10));
  say("\r\n");
  ASSERT_EQ(c.ReadHead(), Head::Whole);
  ASSERT_TRUE(c.Serve());
  EXPECT_NE(Take(pair[1]).find("path=/n/MyStorage/b "), std::string::npos);
  say("GET /n/MyStorage/" + std::string(300, 'x'));
  ASSERT_EQ(c.ReadHead(), Head::Whole);
  EXPECT_FALSE(c.Serve());
  EXPECT_EQ(Take(pair[1]).rfind("HTTP/1.1 400", 0), 0u);
  close(pair[1]);

  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  HttpConnection gone(std::make_unique<TSocket>(pair[0], 0), context, ConnectionOrigin::Lan);
  say("GET / HTTP/1.1\r\n");
  close(pair[1]);
  EXPECT_EQ(gone.ReadHead(), Head::Ended);
}

}  // namespace
