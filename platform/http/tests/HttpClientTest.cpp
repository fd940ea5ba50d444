#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/http/HttpClient.h"
#include "platform/http/tests/FaultServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using platform::HttpError;
using platform::HttpTransfer;

namespace {

platform::HttpOptions Quick() {
  platform::HttpOptions o;
  o.timeouts.receive = 300ms;
  o.timeouts.send = 300ms;
  return o;
}

TEST(HttpClient, WholeRequestCarriesBodyCredentialsAndHeaders) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) {
    c.Answer(207, "<multistatus/>", "X-Extra: one\r\n");
  });
  platform::HttpOptions o;
  o.basicCredentials = {{"user@example.com", "p:ss"}};
  o.userAgent = "Tester/1";
  HttpTransfer t("PROPFIND", server.Url("/a%20b/"), o);
  t.AddHeader("Depth", "1");
  t.AddHeader("Content-Type", "text/xml");
  t.SetBody("<propfind/>");
  std::string body;
  ASSERT_EQ(platform::HttpPerform(t, body), HttpError::kNone) << t.ErrorText();
  EXPECT_EQ(t.Reply().status, 207);
  EXPECT_EQ(t.Reply().Header("x-extra"), "one");
  EXPECT_NE(t.Reply().headerText.find("X-Extra: one\r\n"), std::string::npos);
  EXPECT_EQ(body, "<multistatus/>");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PROPFIND");
  EXPECT_EQ(seen[0].target, "/a%20b/");
  EXPECT_EQ(seen[0].body, "<propfind/>");
  EXPECT_EQ(seen[0].Header("Depth"), "1");
  EXPECT_EQ(seen[0].Header("Content-Type"), "text/xml");
  EXPECT_EQ(seen[0].Header("User-Agent"), "Tester/1");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic dXNlckBleGFtcGxlLmNvbTpwOnNz");
  EXPECT_FALSE(seen[0].HasHeader("Expect"));
}

// How an answer ends decides whether its body counts as whole.
TEST(HttpClient, AnswerEndingsAreToldApart) {
  struct Case {
    const char* name;
    std::string raw;
    HttpError want;
    std::string body;
  } cases[] = {
      {"declared length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", HttpError::kNone, "hello"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", HttpError::kShortBody, ""},
      {"no length, ends at close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", HttpError::kNone, "hello"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", HttpError::kNone,
       "hello"},
      {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", HttpError::kShortBody, ""},
  };
  for (const auto& c : cases) {
    testhttp::FaultServer server([&](testhttp::SeenRequest&, testhttp::Connection& conn) { conn.Send(c.raw); });
    // Every answer here ends by itself: a time-out long enough for a loaded
    // machine keeps a late close from being read as a stall.
    platform::HttpOptions o;
    o.timeouts.receive = 10s;
    HttpTransfer t("GET", server.Url("/f"), o);
    std::string body;
    HttpError e = platform::HttpPerform(t, body);
    EXPECT_EQ(e, c.want) << c.name << ": " << t.ErrorText();
    if (c.want == HttpError::kNone) {
      EXPECT_EQ(body, c.body) << c.name;
    }
  }
}

TEST(HttpClient, BlockReadsAreFullUntilTheEnd) {
  std::string payload(50001, 'x');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  testhttp::FaultServer server([&](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(200, payload); });
  HttpTransfer t("GET", server.Url("/big"));
  ASSERT_EQ(t.Start(), HttpError::kNone);
  EXPECT_EQ(t.Reply().ContentLength(), 50001u);
  std::string got;
  std::vector<size_t> sizes;
  char buf[20000];
  for (;;) {
    size_t n = 0;
    ASSERT_EQ(t.Read(buf, sizeof buf, n), HttpError::kNone);
    sizes.push_back(n);
    got.append(buf, n);
    if (n < sizeof buf) break;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{20000, 20000, 10001}));
  EXPECT_EQ(got, payload);
  size_t n = 1;
  EXPECT_EQ(t.Read(buf, sizeof buf, n), HttpError::kNone);
  EXPECT_EQ(n, 0u);
}

TEST(HttpClient, StalledServerTimesOutAndAbortEndsAWaitFromAnotherThread) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Stall(); });
  {
    HttpTransfer t("GET", server.Url("/stall"), Quick());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.Start(), HttpError::kTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  {
    HttpTransfer t("GET", server.Url("/stall"));  // default 60 s receive time-out
    std::thread aborter([&] {
      std::this_thread::sleep_for(200ms);
      t.Abort();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.Start(), HttpError::kAborted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    aborter.join();
  }
  {
    std::atomic<bool> flag{false};
    platform::HttpOptions o;
    o.abortRequested = [&] { return flag.load(); };
    HttpTransfer t("GET", server.Url("/stall"), o);
    std::thread setter([&] {
      std::this_thread::sleep_for(200ms);
      flag = true;
    });
    EXPECT_EQ(t.Start(), HttpError::kAborted);
    setter.join();
  }
}

TEST(HttpClient, RedirectsAreAnswersUnlessFollowed) {
  testhttp::FaultServer server([](testhttp::SeenRequest& r, testhttp::Connection& c) {
    if (r.target == "/old")
      c.Answer(302, "", "Location: /new\r\n");
    else
      c.Answer(200, "here");
  });
  HttpTransfer plain("GET", server.Url("/old"));
  std::string body;
  ASSERT_EQ(platform::HttpPerform(plain, body), HttpError::kNone);
  EXPECT_EQ(plain.Reply().status, 302);
  EXPECT_EQ(plain.Reply().Header("Location"), "/new");

  platform::HttpOptions o;
  o.followRedirects = true;
  HttpTransfer follow("GET", server.Url("/old"), o);
  body.clear();
  ASSERT_EQ(platform::HttpPerform(follow, body), HttpError::kNone);
  EXPECT_EQ(follow.Reply().status, 200);
  EXPECT_EQ(body, "here");
}

TEST(HttpClient, StreamedUploadSendsExactlyTheDeclaredBody) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(201, ""); });
  std::string part(20000, 'q');
  HttpTransfer t("PUT", server.Url("/up"));
  t.SetStreamedBody(45000);
  ASSERT_EQ(t.Start(), HttpError::kNone);
  ASSERT_EQ(t.Write(part.data(), 20000), HttpError::kNone);
  ASSERT_EQ(t.Write(part.data(), 20000), HttpError::kNone);
  EXPECT_EQ(t.Write(part.data(), 20000), HttpError::kUsage);  // beyond the declared size
  ASSERT_EQ(t.Write(part.data(), 5000), HttpError::kNone);
  ASSERT_EQ(t.Finish(), HttpError::kNone) << t.ErrorText();
  EXPECT_EQ(t.Reply().status, 201);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Content-Length"), "45000");
  EXPECT_EQ(seen[0].body.size(), 45000u);
}

TEST(HttpClient, UploadShortOfItsSizeIsNotSentAsComplete) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(201, ""); });
  HttpTransfer t("PUT", server.Url("/up"));
  t.SetStreamedBody(1000);
  std::string part(400, 'q');
  ASSERT_EQ(t.Write(part.data(), part.size()), HttpError::kNone);
  EXPECT_EQ(t.Finish(), HttpError::kShortBody);
  EXPECT_EQ(t.Reply().status, 0);
  std::this_thread::sleep_for(100ms);
  for (const auto& r : server.Requests()) EXPECT_LT(r.body.size(), 1000u);
}

TEST(HttpClient, ServerRefusingMidUploadIsAnEarlyAnswer) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(403, "no"); });
  server.skipBody = true;
  HttpTransfer t("PUT", server.Url("/up"), Quick());
  const size_t total = 64 << 20;
  t.SetStreamedBody(total);
  std::string block(1 << 20, 'z');
  HttpError e = t.Start();
  for (size_t sent = 0; e == HttpError::kNone && sent < total; sent += block.size())
    e = t.Write(block.data(), block.size());
  if (e == HttpError::kNone) e = t.Finish();
  EXPECT_TRUE(e == HttpError::kAnsweredEarly || e == HttpError::kTransport) << platform::HttpErrorName(e);
  if (e == HttpError::kAnsweredEarly) {
    EXPECT_EQ(t.Reply().status, 403);
  }
}

TEST(HttpClient, RefusedUrlsAndConnections) {
  struct Case {
    std::string url;
    HttpError want;
  } cases[] = {
      {"ftp://127.0.0.1/x", HttpError::kBadUrl},
      {"not a url", HttpError::kBadUrl},
      {"file:///etc/passwd", HttpError::kBadUrl},
  };
  for (const auto& c : cases) {
    HttpTransfer t("GET", c.url);
    EXPECT_EQ(t.Start(), c.want) << c.url;
  }
  int port;
  {
    testhttp::FaultServer gone([](testhttp::SeenRequest&, testhttp::Connection&) {});
    port = gone.Port();
  }
  HttpTransfer t("GET", "http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(t.Start(), HttpError::kConnect);
}

TEST(HttpClient, ParsesUrlsIntoTheirParts) {
  auto u = platform::ParseHttpUrl("HTTPS://Example.org:8443/a%20b/c?x=1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->target, "/a%20b/c?x=1");
  auto d = platform::ParseHttpUrl("http://h");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->port, 80);
  EXPECT_EQ(d->target, "/");
  EXPECT_FALSE(platform::ParseHttpUrl("ftp://h/x"));
}

TEST(HttpClient, PollRunsTheExchangeAndSignalsCompletionOnce) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(200, "done"); });
  HttpTransfer t("GET", server.Url("/"));
  int completions = 0;
  t.SetOnComplete([&] { ++completions; });
  int passes = 0;
  while (!t.Poll(1ms) && passes < 10000) ++passes;
  EXPECT_TRUE(t.Complete());
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(t.Reply().status, 200);
  EXPECT_EQ(t.TakeBody(), "done");
}

// A TLS server on loopback (python's standard library) with a certificate
// made for the test: refused without its CA, accepted with it.
class TlsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = testsupport::Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                  dir_ / "key.pem", "-out", dir_ / "cert.pem"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    port_ = testsupport::FreePort();
    testsupport::WriteFile(dir_ / "serve.py", R"(import http.server, ssl, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200); self.send_header('Content-Length', '2'); self.end_headers(); self.wfile.write(b'ok')
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', int(sys.argv[3])), H)
c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); c.load_cert_chain(sys.argv[1], sys.argv[2])
s.socket = c.wrap_socket(s.socket, server_side=True)
s.serve_forever()
)");
    // The system interpreter: a version-manager shim on PATH can take seconds to start.
    std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    server_ = testsupport::ChildProcess(
        {python, dir_ / "serve.py", dir_ / "cert.pem", dir_ / "key.pem", std::to_string(port_)});
    ASSERT_TRUE(testsupport::WaitForPort(port_, 30s));
  }
  testsupport::TempDir dir_{"corvane-tls"};
  testsupport::ChildProcess server_;
  int port_ = 0;
};

TEST_F(TlsServer, CertificateIsCheckedAgainstTheConfiguredCa) {
  std::string url = "https://127.0.0.1:" + std::to_string(port_) + "/";
  HttpTransfer untrusted("GET", url);
  EXPECT_EQ(untrusted.Start(), HttpError::kTls) << untrusted.ErrorText();

  platform::HttpOptions o;
  o.caFile = dir_ / "cert.pem";
  HttpTransfer trusted("GET", url, o);
  std::string body;
  ASSERT_EQ(platform::HttpPerform(trusted, body), HttpError::kNone) << trusted.ErrorText();
  EXPECT_EQ(body, "ok");
}

}  // namespace
