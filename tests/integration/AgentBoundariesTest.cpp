// What a stranger can and cannot make the running agent do: requests that a
// web page of another site makes through the owner's browser, links inside
// shared folders, and visitors of relay port 80. The headless runner (and,
// where the relay matters, the relay broker program) against curl.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "agent/settings/SettingsRecord.h"
#include "tests/integration/RelayPeers.h"
#include "tests/integration/RunnerPeer.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOwner = "owner@example.com";
const std::string kPass = "owner pass";
const std::string kRelayAccount = "relay-agent";

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

class Boundaries : public ::testing::Test {
 protected:
  // The runner with <dir>/store as MyStorage and <dir>/pub as public_html;
  // signed in to a relay broker of its own when `relay`.
  void Start(bool relay, const std::function<void(SettingsRecord&)>& adjust = {}) {
    if (!testsupport::HaveProgram("curl")) GTEST_SKIP() << "curl is not installed";
    for (const char* folder : {"store", "pub", "upload", "root", "auth"}) fs::create_directories(dir_ / folder);
    testsupport::WriteFile(dir_ / "auth/main.html", "<html>agent page</html>");
    std::vector<std::string> args{"--program-dir", (dir_ / "root").string()};
    args.insert(args.end(), runnerArgs_.begin(), runnerArgs_.end());
    if (relay) {
      ASSERT_TRUE(relaytest::StartTestBroker(broker_, dir_.path(), kRelayAccount, 0, 0))
          << testsupport::ReadFile(broker_.log);
      args.insert(args.end(), broker_.runnerArgs.begin(), broker_.runnerArgs.end());
    }
    SettingsRecord settings = runnertest::RunnerSettings(dir_.path(), kOwner, kPass);
    settings.uploadPerm = 1;
    settings.publicAccess = true;
    settings.mappingDirUpload = (dir_ / "upload").string();
    settings.rootPath = (dir_ / "root").string();
    settings.authPath = (dir_ / "auth").string();
    if (adjust) adjust(settings);
    ASSERT_TRUE(settings.Save());
    port_ = runnertest::StartRunner(runner_, dir_.path(), settings.profilePath, args);
    ASSERT_FALSE(port_.empty()) << testsupport::ReadFile(dir_ / "runner.out");
    if (!relay) return;
    ASSERT_TRUE(relaytest::WaitForLogLine(dir_ / "runner.out", "WM_AGENT_SERVERSTATE(0x464) wParam=1 ", 120s))
        << testsupport::ReadFile(dir_ / "runner.out");
    port80_ = relaytest::ExposedPort(broker_, kRelayAccount, 80);
    port8080_ = relaytest::ExposedPort(broker_, kRelayAccount, 8080);
    ASSERT_TRUE(port80_ && port8080_) << testsupport::ReadFile(broker_.log);
  }

  std::string Local(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }
  std::string Relay(int port, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  // One curl request: the status, the head and the body.
  Reply Curl(std::vector<std::string> args) {
    static int calls = 0;
    auto head = dir_ / ("head-" + std::to_string(++calls)), body = dir_ / ("body-" + std::to_string(calls));
    std::vector<std::string> argv{"curl", "-s", "-g", "--path-as-is", "--max-time", "60", "-D", head.string(),
                                  "-o",   body.string(), "-w", "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::Run(argv, "", 90s);
    Reply reply;
    reply.status = std::atoi(r.out.c_str());
    if (fs::exists(head)) reply.head = testsupport::ReadFile(head);
    if (fs::exists(body)) reply.body = testsupport::ReadFile(body);
    return reply;
  }

  // Added to the runner's command line.
  std::vector<std::string> runnerArgs_;
  testsupport::TempDir dir_{"boundaries"};
  relaytest::TestBroker broker_;
  testsupport::ChildProcess runner_;
  std::string port_;
  int port80_ = 0, port8080_ = 0;
};

// The headers a browser sends for an <img> or <script> that a page of
// another site points at the agent, and for a page under a rebound name.
const std::vector<std::vector<std::string>> kForeignHeads = {
    {"-H", "Sec-Fetch-Site: cross-site", "-H", "Sec-Fetch-Mode: no-cors", "-H", "Referer: http://evil.example/page"},
    {"-H", "Referer: http://evil.example/page"},
    {"-H", "Origin: http://evil.example"},
    {"-H", "Host: rebound.evil.example:8080"},
};

TEST_F(Boundaries, PagesOfOtherSitesCannotBorrowTheOwnersLoopbackRights) {
  Start(false);
  testsupport::WriteFile(dir_ / "store/secret.txt", "owner's secret");
  const std::string told = "plantedSession01";
  const std::vector<std::string> targets = {
      "/node/do?action=qn.auth.tellSessId&sessid=" + told + "&timeout=2147483647",
      "/node/MyStorage/secret.txt",
      "/node/do?action=qn.file.getList&path=/node/MyStorage/&rformat=jsonp&callback=steal",
      "/node/_file/C" + (dir_ / "store/secret.txt").string(),
  };
  for (const auto& head : kForeignHeads) {
    for (const std::string& target : targets) {
      std::vector<std::string> args = head;
      args.push_back(Local(target));
      Reply reply = Curl(args);
      EXPECT_EQ(reply.status, 401) << head.back() << " " << target << "\n" << reply.body;
      EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
    }
  }
  // No session was planted: it opens nothing.
  EXPECT_EQ(Curl({"-H", "Referer: http://evil.example/", Local("/node/MyStorage/secret.txt;sessid=" + told)}).status,
            401);

  // The agent's own pages and the owner's programs keep their rights.
  EXPECT_EQ(Curl({Local("/node/MyStorage/secret.txt")}).body, "owner's secret");
  EXPECT_EQ(Curl({"-H", "Sec-Fetch-Site: same-origin", "-H", "Referer: " + Local("/node/.auth/main.html"),
                  Local("/node/MyStorage/secret.txt")}).body,
            "owner's secret");
  EXPECT_EQ(Curl({"-H", "Host: localhost:" + port_, "-H", "Origin: http://localhost:" + port_,
                  Local("/node/MyStorage/secret.txt")}).status,
            200);
  // The credentials still open what a foreign page's request may not.
  EXPECT_EQ(Curl({"-u", kOwner + ":" + kPass, "-H", "Referer: http://evil.example/",
                  Local("/node/MyStorage/secret.txt")}).status,
            200);

  // A told session is held to the agent's own id form.
  Reply chosen = Curl({Local("/node/do?action=qn.auth.tellSessId&sessid=CHOSEN&timeout=60")});
  EXPECT_NE(chosen.body.find("\"status\":\"400\""), std::string::npos) << chosen.body;
  Reply fine = Curl({Local("/node/do?action=qn.auth.tellSessId&sessid=" + told + "&timeout=2147483647")});
  EXPECT_NE(fine.body.find("\"status\":\"200\""), std::string::npos) << fine.body;
  EXPECT_EQ(Curl({"-H", "Referer: http://evil.example/", Local("/node/MyStorage/secret.txt;sessid=" + told)})
                .body,
            "owner's secret");
}

// Links in the public folder that lead out of it: the owner follows them,
// a visitor of relay port 80 and a request without credentials do not.
TEST_F(Boundaries, LinksOutOfASharedFolderAreClosedToAllButTheOwner) {
  Start(true);
  testsupport::WriteFile(dir_ / "store/private.txt", "owner's private file");
  testsupport::WriteFile(dir_ / "pub/index.htm", "public page");
  fs::create_directories(dir_ / "pub/inner");
  testsupport::WriteFile(dir_ / "pub/inner/kept.txt", "kept inside");
  fs::create_symlink("/etc/passwd", dir_ / "pub/pw");
  fs::create_symlink("../store", dir_ / "pub/ms");
  fs::create_symlink("/", dir_ / "pub/root");
  fs::create_symlink("inner/kept.txt", dir_ / "pub/inside.txt");

  const std::vector<std::string> outside = {"/node/pw", "/node/ms/private.txt", "/node/root/etc/passwd",
                                            "/node/public_html/ms/private.txt", "/node/ms/",
                                            "/node/do?action=qn.file.getList&path=/node/public_html/ms/"};
  for (const std::string& target : outside) {
    Reply reply = Curl({Relay(port80_, target)});
    EXPECT_EQ(reply.status, 403) << target << "\n" << reply.body;
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
    EXPECT_EQ(reply.body.find("private"), std::string::npos) << target;
  }
  // A listing names the link but tells nothing of where it leads.
  Reply listing = Curl({Relay(port80_, "/node/do?action=qn.file.getList&path=/node/public_html/")});
  EXPECT_EQ(listing.status, 200) << listing.body;
  for (const char* name : {"pw", "ms", "root"}) {
    size_t at = listing.body.find(std::string("\"displayname\":\"") + name + "\"");
    ASSERT_NE(at, std::string::npos) << name << "\n" << listing.body;
    EXPECT_EQ(listing.body.substr(at, listing.body.find('}', at) - at).find("unix-directory"), std::string::npos)
        << name;
  }

  // Links that stay inside work for everyone.
  EXPECT_EQ(Curl({Relay(port80_, "/node/inside.txt")}).body, "kept inside");
  EXPECT_EQ(Curl({Relay(port80_, "/node/public_html/inner/kept.txt")}).body, "kept inside");
  // The owner still follows every link.
  EXPECT_EQ(Curl({Local("/node/public_html/ms/private.txt")}).body, "owner's private file");
  EXPECT_EQ(Curl({"-u", kOwner + ":" + kPass, Relay(port8080_, "/node/public_html/ms/private.txt")}).body,
            "owner's private file");
}

// Relay port 80 serves the public folder only, decided on the parsed path:
// no word in the text, no drive form, and no answer that tells a stranger
// whether a file exists elsewhere.
TEST_F(Boundaries, RelayPort80IsConfinedToThePublicFolderByItsParsedPath) {
  Start(true);
  testsupport::WriteFile(dir_ / "store/private.txt", "owner's private file");
  fs::create_directories(dir_ / "pub/auth");
  testsupport::WriteFile(dir_ / "pub/auth/x.txt", "public nested");
  const std::string secret = (dir_ / "store/private.txt").string();
  const std::vector<std::string> probes = {
      "/node/_file/C" + secret,
      "/node/_file/C" + secret + "?auth/",
      "/node/MyStorage/private.txt?public_html/",
      "/node/MyStorage/Upload/private.txt",
      "/node/do?action=qn.file.get&path=/node/_file/C" + secret,
      "/node/do?action=qn.file.get&path=/node/MyStorage/private.txt%3Fpublic_html/",
      "/node/do?action=qn.file.get&path=/node/_file/C/etc/passwd%3Fauth/",
      "/node/do?action=qn.file.get&path=/node/_file/C/etc/nonexistent%3Fauth/",
      "/node/do?action=qn.file.get&path=/node/_file/C/etc%3Fauth/",
  };
  for (const std::string& target : probes) {
    Reply reply = Curl({Relay(port80_, target)});
    // Each is looked for inside the public folder, where none exists.
    EXPECT_TRUE(reply.status == 404 || reply.status == 403) << target << " " << reply.status;
    EXPECT_EQ(reply.body.find("private file"), std::string::npos) << target;
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << target;
  }
  EXPECT_EQ(Curl({Relay(port80_, "/node/auth/x.txt")}).body, "public nested");

  // A stranger on the local network (here: a request that another site's
  // page made) is asked for credentials before anything is looked up.
  for (const char* path : {"/node/MyStorage/private.txt", "/node/MyStorage/none.txt", "/node/Nothing/x",
                                  "/node/_file/C/etc", "/node/_file/C/etc/passwd", "/node/MyStorage/../x"}) {
    Reply reply = Curl({"-H", "Referer: http://evil.example/",
                        Local(std::string("/node/do?action=qn.file.get&path=") + path)});
    EXPECT_EQ(reply.status, 401) << path;
  }
}
// A head whose values hold control characters is refused; a Location never
// names the host a request said (another site's, or one with odd bytes); a
// Connection header says what the connection does.
TEST_F(Boundaries, HeadsWithControlCharactersAndTheConnectionHeader) {
  Start(false);
  fs::create_directories(dir_ / "store/folder");
  testsupport::WriteFile(dir_ / "store/a.txt", "small");
  std::string out = testsupport::Run({"python3", "-c", R"(
import base64, socket, sys
def ask(data):
    s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
    s.sendall(data)
    got = b''
    while True:
        try:
            piece = s.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not piece:
            break
        got += piece
    s.close()
    return got
def status(answer):
    return answer.split(b'\r\n')[0].decode()
def lines(answer, name):
    return [l.decode() for l in answer.split(b'\r\n\r\n')[0].split(b'\r\n') if l.startswith(name)]
folder = b'GET /node/MyStorage/folder HTTP/1.1\r\n'
bad = ask(folder + b'Host: 127.0.0.1\nSet-Cookie: x=1\r\nConnection: close\r\n\r\n')
print('bare-lf', status(bad), b'Set-Cookie' in bad)
print('control', status(ask(folder + b'X-Thing: a\x01b\r\nConnection: close\r\n\r\n')))
moved = ask(folder + b'Host: 127.0.0.1:' + sys.argv[1].encode() + b'\r\nConnection: close\r\n\r\n')
print('moved', lines(moved, b'Location'))
owner = base64.b64encode(sys.argv[2].encode())
odd = ask(folder + b'Host: a b"<x>\r\nAuthorization: Basic ' + owner + b'\r\nConnection: close\r\n\r\n')
print('odd', lines(odd, b'Location'))
evil = ask(folder + b'Host: evil.example\r\nAuthorization: Basic ' + owner + b'\r\nConnection: close\r\n\r\n')
print('evil', status(evil), lines(evil, b'Location'))
slashes = ask(b'GET /node/do?action=qn.file.get&path=//evil.example/node/MyStorage/folder HTTP/1.1\r\n'
              b'Host: evil.example\r\nConnection: close\r\n\r\n')
print('slashes', lines(slashes, b'Location'))
# A body too large to skip: the file GET's answer says that it closes.
big = ask(b'GET /node/MyStorage/a.txt HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 100000000\r\n\r\n' +
          b'x' * 1000)
print('big', status(big), lines(big, b'Connection'))
)",
                                      port_, kOwner + ":" + kPass})
                        .out;
  EXPECT_NE(out.find("bare-lf HTTP/1.0 400 Bad Request False"), std::string::npos) << out;
  EXPECT_NE(out.find("control HTTP/1.0 400 Bad Request"), std::string::npos) << out;
  EXPECT_NE(out.find("moved ['Location: /node/MyStorage/folder/']"), std::string::npos) << out;
  EXPECT_NE(out.find("odd ['Location: /node/MyStorage/folder/']"), std::string::npos) << out;
  EXPECT_NE(out.find("301 Moved Permanently ['Location: /node/MyStorage/folder/']"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("evil.example/"), std::string::npos) << out;
  EXPECT_NE(out.find("big HTTP/1.1 200 OK ['Connection: close']"), std::string::npos) << out;
}


// A peer that asks for a large file, reads its first bytes and then nothing
// loses its connection once the send time-out passes without a byte taken,
// on a local connection (where the file goes out with sendfile) and through
// relay port 80 (the relay send): it never gets the rest of the file.
TEST_F(Boundaries, APeerThatStopsReadingAFileLosesItsConnection) {
  runnerArgs_ = {"--send-timeout", "3000"};
  Start(true);
  constexpr int64_t kSize = 300LL * 1024 * 1024;
  testsupport::WriteFile(dir_ / "pub/big.bin", "");
  fs::resize_file(dir_ / "pub/big.bin", kSize);
  const std::string out =
      testsupport::Run({"/usr/bin/python3", "-c", R"(
import socket, sys, time
def quiet_read(port, path):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(('127.0.0.1', int(port)))
    s.sendall(b'GET ' + path.encode() + b' HTTP/1.1\r\nHost: 127.0.0.1:' + port.encode() + b'\r\n\r\n')
    got = len(s.recv(100))
    # Three times the time-out: a blocking send restarted after each
    # partial step held the peer for up to four.
    time.sleep(9)
    s.settimeout(30)
    start = time.time()
    try:
        while True:
            piece = s.recv(1 << 20)
            if not piece:
                return 'cut after %d bytes' % got
            got += len(piece)
    except socket.timeout:
        return 'hangs after %d bytes' % got
    except ConnectionError:
        return 'cut after %d bytes' % got
    finally:
        s.close()
print('local', quiet_read(sys.argv[1], '/node/public_html/big.bin'))
print('relay', quiet_read(sys.argv[2], '/node/big.bin'))
)",
                        port_, std::to_string(port80_)},
                       "", 180s)
          .out;
  for (const char* way : {"local", "relay"}) {
    const size_t at = out.find(std::string(way) + " cut after ");
    ASSERT_NE(at, std::string::npos) << way << "\n" << out;
    const int64_t got = std::atoll(out.c_str() + at + std::strlen(way) + 11);
    EXPECT_GT(got, 0) << way;
    EXPECT_LT(got, kSize / 2) << way << ": the peer got the file after its pause";
  }
  // The runner serves the next request as before.
  EXPECT_EQ(Curl({Local("/node/public_html/big.bin"), "-r", "0-3"}).body, std::string(4, '\0'));
}

}  // namespace
