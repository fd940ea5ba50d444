// The headless runner's local listener against real clients: curl, and
// python3's http.client for pipelining, split writes and bodies.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/integration/RunnerPeer.h"
#include "tests/support/TestSupport.h"

namespace {



class PipelineRunner : public ::testing::Test {
 protected:
  // The folders for the two mappings have to exist before the profile names them and the runner
  // starts. UPnP is switched off in the profile, so the tests need no gateway.
  void SetUp() override {
    for (const char* p : {"curl", "python3"})
      if (!testsupport::HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
    std::filesystem::create_directories(dir_ / "store");
    std::filesystem::create_directories(dir_ / "pub");
    testsupport::WriteFile(dir_ / "profile.ini",
                           "[CorvaneInfo]\nNodeName=node\n[GeneralInfo]\nUPnP=0\nMappingDirMyStorage=" +
                               (dir_ / "store").string() + "\nMappingDirPublicHtml=" + (dir_ / "pub").string() +
                               "\n[AppInfo]\nRootPath=" + dir_.path().string() + "\n");
    port_ = runnertest::StartRunner(runner_, dir_.path(), dir_ / "profile.ini");
    // An empty port means that the runner did not come up; its output is added to the message
    // because it is the quickest way to the cause.
    ASSERT_FALSE(port_.empty()) << "the runner did not start: " << Output();
  }
  std::string Output() const { return testsupport::ReadFile(dir_ / "runner.out"); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }
  // Runs a python3 script with the port as its argument; its standard output.
  std::string Python(const std::string& script) {
    auto r = testsupport::Run({"python3", "-c", script, port_});
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a
    // failed script the test goes on with whatever was printed.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  // The runner is declared after the folder it works in, so it is destroyed first, while its
  // profile, log and store still exist.
  testsupport::TempDir dir_;
  testsupport::ChildProcess runner_;
  std::string port_;
};

// Reads answers from one connection with http.client until it closes; gives
// "status connection-header" per answer. All answers are read through one
// buffered reader, so bytes of a later answer are never lost.
const std::string kPythonReader = R"(
import http.client, socket, sys, time
class Reader:
    def __init__(self, sock): self.f = sock.makefile('rb')
    def makefile(self, *args, **kwargs): return self
    def close(self): pass
    def __getattr__(self, name): return getattr(self.f, name)
def answers(sock):
    out = []
    reader = Reader(sock)
    while True:
        r = http.client.HTTPResponse(reader)
        try:
            r.begin()
        except (http.client.RemoteDisconnected, ConnectionResetError):
            break
        r.read()
        out.append('%d %s' % (r.status, r.getheader('Connection')))
        if r.will_close:
            break
    return out
def connect():
    return socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
)";

TEST_F(PipelineRunner, CurlGetsAnswersThatSayWhetherTheConnectionStays) {
  // Without a Connection header in the request the answer is marked HTTP/1.0 and says close; with
  // keep-alive asked for, as further down, it is marked HTTP/1.1. A 404 still gives exit code 0,
  // because curl is not told to fail on HTTP errors.
  auto plain = testsupport::Run({"curl", "-s", "-i", Url("/node/MyStorage/a.txt")});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out.substr(0, 22), "HTTP/1.0 404 Not Found");
  EXPECT_NE(plain.out.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(plain.out.find("Server: CorvaneAgent/0.1\r\n"), std::string::npos);

  // Two requests asking for keep-alive go over one connection.
  auto kept = testsupport::Run({"curl", "-s", "-v", "-o", "/dev/null", "-o", "/dev/null", "-H", "Connection: keep-alive",
                   Url("/node/MyStorage/a"), Url("/node/MyStorage/b")});
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  // The verbose trace goes to standard error, hence err and not out. The text looked for is curl's
  // own wording.
  EXPECT_NE(kept.err.find("Re-using existing connection"), std::string::npos) << kept.err;
  EXPECT_NE(kept.err.find("< HTTP/1.1 404 Not Found"), std::string::npos);
}

// The Expect header is given by hand because curl adds it by itself only to bodies above a certain
// size, and this one has just 3000 bytes.
TEST_F(PipelineRunner, CurlUploadWithExpectContinueGetsTheInterimAnswer) {
  testsupport::WriteFile(dir_ / "up.bin", std::string(3000, 'u'));
  auto r = testsupport::Run({"curl", "-s", "-v", "-o", "/dev/null", "-T", (dir_ / "up.bin").string(), "-H",
                "Expect: 100-continue", Url("/node/MyStorage/up.bin")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("< HTTP/1.1 100 Continue"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("< HTTP/1.1 200 OK"), std::string::npos);
}

TEST_F(PipelineRunner, PipelinedAndSplitRequestsAreAnsweredInOrder) {
  // The first connection sends four requests in one write. The last asks for a path that is
  // answered with 403 instead of 404, so its place in the list shows the order. The second
  // connection sends a 60-byte head one byte at a time, about 0.3 seconds in all, so the server
  // has to gather a head from many reads before it can parse it.
  std::string out = Python(kPythonReader + R"(
s = connect()
keep = b'GET /node/MyStorage/%d HTTP/1.1\r\nConnection: keep-alive\r\n\r\n'
s.sendall(b''.join(keep % i for i in range(3)) + b'GET /node/x HTTP/1.1\r\nConnection: close\r\n\r\n')
print('pipelined', answers(s))
s = connect()
head = b'OPTIONS /node/ HTTP/1.1\r\nHost: h\r\nConnection: keep-alive\r\n\r\n'
for i in range(len(head)):
    s.sendall(head[i:i+1])
    time.sleep(0.005)
s.sendall(b'GET /node/ HTTP/1.1\r\nConnection: close\r\n\r\n')
print('split', answers(s))
)");
  EXPECT_NE(out.find("pipelined ['404 Keep-Alive', '404 Keep-Alive', '404 Keep-Alive', '403 close']"),
            std::string::npos)
      << out;
  // The node's start folder answers with the agent's folder page.
  EXPECT_NE(out.find("split ['200 Keep-Alive', '200 close']"), std::string::npos) << out;
}

TEST_F(PipelineRunner, AnUnreadBodyIsNeverTakenForTheNextRequest) {
  // The body consists of the text of three requests and arrives in two pieces, cut after ten
  // bytes. Were it read as requests, more than two answers would come back; exactly two are
  // expected, for the POST and for the GET behind the body.
  std::string out = Python(kPythonReader + R"(
s = connect()
body = b'GET /node/smuggled HTTP/1.1\r\nConnection: keep-alive\r\n\r\n' * 3
s.sendall(b'POST /node/MyStorage/f HTTP/1.1\r\nConnection: keep-alive\r\nX-Requested-With: XMLHttpRequest\r\n'
          b'Content-Length: %d\r\n\r\n' % len(body))
time.sleep(0.05)
s.sendall(body[:10])
time.sleep(0.05)
s.sendall(body[10:] + b'GET /node/ HTTP/1.1\r\nConnection: close\r\n\r\n')
print('body', answers(s))
s = connect()
s.sendall(b'PUT /node/MyStorage/f HTTP/1.1\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n'
          b'5\r\nhello\r\n0\r\n\r\nGET /node/ HTTP/1.1\r\n\r\n')
print('chunked', answers(s))
)");
  EXPECT_NE(out.find("body ['404 Keep-Alive', '200 close']"), std::string::npos) << out;
  // After a chunked body the connection is closed although keep-alive was asked for, so the GET
  // sent behind it gets no answer and the list has a single entry.
  EXPECT_NE(out.find("chunked ['200 close']"), std::string::npos) << out;
}

TEST_F(PipelineRunner, OwnerRightsFrom127001OnlyForTheAgentsOwnUser) {
  // Only root can switch to another user, which the second request needs.
  if (geteuid() != 0 || !testsupport::HaveProgram("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  // Handing out a session needs owner rights; loopback peers have them
  // without credentials (for a change, with the mark of the agent's page
  // script), but only from the agent's own user.
  const std::string url = Url("/node/do?action=qn.auth.tellSessId&account=a&timeout=60");
  const std::string mark = "X-Requested-With: XMLHttpRequest";
  auto own = testsupport::Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", mark, url});
  EXPECT_EQ(own.out, "200") << own.err;
  // The address, the header and the loopback peer are the same as before and only the user id
  // differs, so the change from 200 to 401 comes from the user alone.
  auto other = testsupport::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s",
                                 "-o", "/dev/null", "-w", "%{http_code}", "-H", mark, url});
  EXPECT_EQ(other.out, "401") << other.err;
}

// One header of 70000 characters is enough to pass the limit on the head. The exit code is not
// checked, since the server may answer before curl has sent the whole head.
TEST_F(PipelineRunner, OversizedHeadIsRefusedWith400) {
  auto r = testsupport::Run({"curl", "-s", "-i", "-H", "X-Big: " + std::string(70000, 'b'), Url("/node/")});
  EXPECT_EQ(r.out.substr(0, 24), "HTTP/1.0 400 Bad Request") << r.err;
}

TEST_F(PipelineRunner, StopsOnSigtermAndReportsLikeTheMainWindowWouldBeTold) {
  ASSERT_EQ(kill(runner_.pid(), SIGTERM), 0);
  // The output is read only after the process has ended, so the lines written while stopping are
  // in it. Their order is not checked, just their presence.
  EXPECT_EQ(runner_.Wait(std::chrono::seconds(20)), 0);
  std::string out = Output();
  for (const char* line : {"WM_AGENT_SERVERSTATE(0x464) wParam=0 \"Connect\"",
                           "WM_AGENT_SERVERSTATE(0x464) wParam=0 \"Disconnect\"",
                           "WM_AGENT_SERVERSTATE(0x464) wParam=0 \"Login\"", "Open http://127.0.0.1:"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // The text is fixed and does not follow port_, so the line looks the same whichever port the
  // runner was given.
  EXPECT_NE(testsupport::ReadFile(dir_ / "cvagent.log").find("[Corvane@Windows] LocalWebServer 8080port start"),
            std::string::npos);
}

TEST_F(PipelineRunner, APortInUseEndsTheStart) {
  // The runner started by the fixture still holds port_, and this one is told to bind the same
  // port. It has a log file of its own, so its failure line cannot be confused with anything the
  // first one wrote.
  auto second = testsupport::Run({std::string(CORVANE_BINARY_DIR) + "/tools/runner/corvane-runner", "--profile",
                     (dir_ / "profile.ini").string(), "--port", port_, "--bind", "127.0.0.1", "--log",
                     (dir_ / "second.log").string()},
                    "", std::chrono::seconds(20));
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(testsupport::ReadFile(dir_ / "second.log").find("LocalWebServer 8080port start failed"),
            std::string::npos);
}

}  // namespace
