// File requests through the relay, end to end: the relay broker program and
// the headless runner signed in to it, and real clients (curl, rclone) on the
// broker's ports for the agent's relay ports 8080 (the owner's folders, with
// credentials) and 80 (the public folder only). Files cross the relay socket
// in blocks through the connection's output stream, not with sendfile.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "agent/server/controller/AgentWindow.h"
#include "agent/server/controller/CCVMiniMain.h"
#include "agent/server/core/AgentLog.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/http/HttpConnection.h"
#include "agent/settings/SettingsRecord.h"
#include "common/Utils.h"
#include "tests/integration/RelayPeers.h"
#include "tests/integration/RunnerPeer.h"
#include "tools/relay-broker/RelayBroker.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOwner = "owner@example.com";
const std::string kPass = "owner pass";
const std::string kRelayAccount = "relay-agent";
const std::string kOwnerRealm = "Basic realm=\"Enter Your email and Pass\"";
const std::string kShareRealm = "Basic realm=\"Enter Access ID and Pass\"";

// What curl saw: the status (from -w), the response head and the body.
struct Answer {
  int exitCode = -1;
  int status = 0;
  std::string head;
  std::string body;
  std::string err;
  // The value of a header of the last head in `head` (after any 100 Continue).
  std::string Header(const std::string& name) const {
    std::string value;
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > name.size() && line[name.size()] == ':' &&
          strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
        value = line.substr(line.find_first_not_of(' ', name.size() + 1));
    }
    return value;
  }
};

class RelayFiles : public ::testing::Test {
 protected:
  // Starts the broker and the runner signed in to it, with the settings
  // `adjust` leaves.
  void Start(const std::function<void(SettingsRecord&)>& adjust = {}) {
    for (const char* folder : {"store", "pub", "upload", "root", "auth", "work"}) fs::create_directories(dir_ / folder);
    testsupport::WriteFile(dir_ / "auth/main.html", "<html>agent page</html>");
    ASSERT_TRUE(relaytest::StartTestBroker(broker_, dir_.path(), kRelayAccount, 0, 0))
        << testsupport::ReadFile(broker_.log);
    const fs::path brokerLog = broker_.log;

    SettingsRecord settings = runnertest::RunnerSettings(dir_.path(), kOwner, kPass);
    settings.uploadPerm = 1;
    settings.publicAccess = true;
    settings.mappingDirUpload = (dir_ / "upload").string();
    settings.rootPath = (dir_ / "root").string();
    settings.authPath = (dir_ / "auth").string();
    if (adjust) adjust(settings);
    ASSERT_TRUE(settings.Save());
    std::vector<std::string> args{"--program-dir", (dir_ / "root").string()};
    args.insert(args.end(), broker_.runnerArgs.begin(), broker_.runnerArgs.end());
    runnertest::StartRunner(runner_, dir_.path(), settings.profilePath, args);
    auto out = dir_ / "runner.out";
    // Signed in and both relay listeners up.
    ASSERT_TRUE(relaytest::WaitForLogLine(out, "WM_AGENT_SERVERSTATE(0x464) wParam=1 ", 120s))
        << testsupport::ReadFile(out) << testsupport::ReadFile(brokerLog);
    port80_ = relaytest::ExposedPort(broker_, kRelayAccount, 80);
    port8080_ = relaytest::ExposedPort(broker_, kRelayAccount, 8080);
    ASSERT_TRUE(port80_ && port8080_) << testsupport::ReadFile(brokerLog);
  }

  // The runner served to the end, and every connection a client made has
  // ended by the time it stops.
  void TearDown() override {
    if (runner_.pid() == 0) return;
    ASSERT_TRUE(runner_.Running()) << "the runner ended by itself\n" << testsupport::ReadFile(dir_ / "runner.out");
    runner_.Stop();
    auto out = dir_ / "runner.out";
    EXPECT_TRUE(relaytest::WaitForLogLine(out, "stopped (0 connections still open)", 30s)) << testsupport::ReadFile(out);
  }

  static void Need(const char* program) {
    if (!testsupport::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  }

  std::string Url(int port, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  fs::path Local(const std::string& relative) const { return dir_ / relative; }

  // One curl request; the body goes to a file so binary bytes stay whole.
  Answer Curl(std::vector<std::string> args, const std::string& input = "") {
    static int calls = 0;
    auto head = dir_ / ("head-" + std::to_string(++calls)), body = dir_ / ("body-" + std::to_string(calls));
    std::vector<std::string> argv{"curl", "-s", "-S", "--max-time", "120", "-D", head.string(), "-o", body.string(),
                                  "-w", "%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::Run(argv, input, 180s);
    Answer a;
    a.exitCode = r.exitCode;
    a.status = std::atoi(r.out.c_str());
    a.err = r.err;
    if (fs::exists(head)) a.head = testsupport::ReadFile(head);
    if (fs::exists(body)) a.body = testsupport::ReadFile(body);
    return a;
  }

  testsupport::TempDir dir_{"relay-files"};
  relaytest::TestBroker broker_;
  testsupport::ChildProcess runner_;
  int port80_ = 0, port8080_ = 0;
};

TEST_F(RelayFiles, OwnerDownloadsWholeFilesRangesAndHeadsThroughPort8080) {
  Need("curl");
  Start();
  // Several MB, not a whole number of 100000-byte blocks.
  const std::string data = testsupport::PatternBytes(3250017, 1);
  testsupport::WriteFile(Local("store/big.bin"), data);
  const std::string url = Url(port8080_, "/node/MyStorage/big.bin");

  auto whole = Curl({"-u", kOwner + ":" + kPass, url});
  EXPECT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(data.size()));
  EXPECT_EQ(whole.body.size(), data.size());
  EXPECT_TRUE(whole.body == data) << "the bytes that arrived differ";

  struct Case {
    std::string range;
    size_t first, length;
  } cases[] = {
      {"0-99", 0, 100},
      {"99990-100009", 99990, 20},       // across the first block boundary
      {"150000-2950000", 150000, 2800001},  // many blocks, begins and ends inside one
      {"3250000-", 3250000, 17},
      {"-100001", 3150016, 100001},
  };
  for (const auto& c : cases) {
    auto part = Curl({"-u", kOwner + ":" + kPass, "-r", c.range, url});
    EXPECT_EQ(part.status, 206) << c.range << " " << part.err;
    EXPECT_EQ(part.Header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                                std::to_string(c.first + c.length - 1) + "/" +
                                                std::to_string(data.size()))
        << c.range;
    EXPECT_TRUE(part.body == data.substr(c.first, c.length)) << c.range;
  }

  auto head = Curl({"-u", kOwner + ":" + kPass, "-I", url});
  EXPECT_EQ(head.exitCode, 0) << head.err;
  EXPECT_EQ(head.status, 200);
  EXPECT_FALSE(head.Header("Last-Modified").empty()) << head.head;
  // HEAD says what GET would send.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(data.size())) << head.head;
  EXPECT_FALSE(head.Header("ETag").empty()) << head.head;
  EXPECT_EQ(Curl({"-u", kOwner + ":" + kPass, "-I", Url(port8080_, "/node/MyStorage/missing.bin")}).status, 404);

  // A folder answers with the agent's page and its start-up script after
  // the file's bytes, all counted in Content-Length.
  auto page = Curl({"-u", kOwner + ":" + kPass, Url(port8080_, "/node/MyStorage/")});
  EXPECT_EQ(page.status, 200) << page.err;
  EXPECT_EQ(page.body.rfind("<html>agent page</html><link rel=", 0), 0u) << page.body;
  EXPECT_NE(page.body.find("var g_node = 'node';"), std::string::npos) << page.body;
  EXPECT_EQ(page.Header("Content-Length"), std::to_string(page.body.size()));

  // One kept-alive connection carries a large answer and then the next one.
  testsupport::WriteFile(Local("store/small.txt"), "small file");
  auto two = testsupport::Run({"curl", "-s", "-S", "--max-time", "120", "-u", kOwner + ":" + kPass, "-H",
                               "Connection: keep-alive", "-w", "%{http_code} %{num_connects}\n", url, "-o",
                               Local("work/1").string(), Url(port8080_, "/node/MyStorage/small.txt"), "-o",
                               Local("work/2").string()},
                              "", 180s);
  EXPECT_EQ(two.exitCode, 0) << two.err;
  EXPECT_EQ(two.out, "200 1\n200 0\n") << "the second request reuses the connection";
  EXPECT_TRUE(testsupport::ReadFile(Local("work/1")) == data);
  EXPECT_EQ(testsupport::ReadFile(Local("work/2")), "small file");

  // Downloads side by side, each on a relay socket of its own.
  std::vector<std::string> parallel{"curl", "-s", "-S", "--max-time", "120", "-Z", "-u", kOwner + ":" + kPass};
  for (int i = 0; i < 4; ++i) parallel.insert(parallel.end(), {url, "-o", Local("work/p" + std::to_string(i)).string()});
  auto side = testsupport::Run(parallel, "", 180s);
  EXPECT_EQ(side.exitCode, 0) << side.err;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(testsupport::ReadFile(Local("work/p" + std::to_string(i))) == data) << i;

  // A client that hangs up once it sees the length leaves no connection
  // behind (the fixture's end checks that every connection ended).
  auto gaveUp = Curl({"-u", kOwner + ":" + kPass, "--max-filesize", "1000000", url});
  EXPECT_EQ(gaveUp.exitCode, 63) << gaveUp.err;
}

TEST_F(RelayFiles, OwnerUploadsAndListsThroughPort8080) {
  Need("curl");
  Start();
  const std::string data = testsupport::PatternBytes(2600003, 2);
  testsupport::WriteFile(Local("work/up.bin"), data);
  // A body with Content-Length (curl asks for 100 Continue first), and a
  // chunked one from standard input.
  auto put = Curl({"-u", kOwner + ":" + kPass, "-T", Local("work/up.bin").string(),
                   Url(port8080_, "/node/MyStorage/up.bin")});
  EXPECT_EQ(put.exitCode, 0) << put.err;
  EXPECT_EQ(put.status, 200);
  EXPECT_TRUE(testsupport::ReadFile(Local("store/up.bin")) == data) << "the upload landed whole";
  const std::string streamed = testsupport::PatternBytes(1300007, 3);
  auto chunked = Curl({"-u", kOwner + ":" + kPass, "-T", "-", Url(port8080_, "/node/MyStorage/streamed.bin")}, streamed);
  EXPECT_EQ(chunked.exitCode, 0) << chunked.err;
  EXPECT_EQ(chunked.status, 200);
  EXPECT_TRUE(testsupport::ReadFile(Local("store/streamed.bin")) == streamed);
  // A browser's upload form: the file is the last part.
  auto form = Curl({"-u", kOwner + ":" + kPass, "-F", "f=@" + Local("work/up.bin").string() + ";filename=form.bin",
                    Url(port8080_, "/node/MyStorage/?rformat=JSON")});
  EXPECT_EQ(form.status, 200) << form.err;
  EXPECT_TRUE(testsupport::ReadFile(Local("store/form.bin")) == data);

  auto list = Curl({"-u", kOwner + ":" + kPass, "-X", "PROPFIND", "-H", "Depth: 1", Url(port8080_, "/node/MyStorage/")});
  EXPECT_EQ(list.status, 207) << list.err;
  ASSERT_TRUE(testsupport::HaveProgram("xmllint"));
  testsupport::WriteFile(Local("work/list.xml"), list.body);
  auto sizes = testsupport::Run({"xmllint", "--xpath",
                                 "//*[local-name()='response'][contains(*[local-name()='href'],'up.bin')]"
                                 "//*[local-name()='getcontentlength']/text()",
                                 Local("work/list.xml").string()});
  EXPECT_EQ(sizes.exitCode, 0) << list.body << sizes.err;
  EXPECT_EQ(sizes.out.substr(0, sizes.out.find_last_not_of("\n") + 1), std::to_string(data.size())) << list.body;
  EXPECT_NE(list.body.find("streamed.bin"), std::string::npos) << list.body;
}

TEST_F(RelayFiles, Port8080RefusesRequestsWithoutTheOwnersCredentials) {
  Need("curl");
  Start();
  testsupport::WriteFile(Local("store/private.txt"), "private");
  testsupport::WriteFile(Local("work/body.bin"), testsupport::PatternBytes(2000000, 4));
  const std::string file = Url(port8080_, "/node/MyStorage/private.txt");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"GET without credentials", {file}},
      {"GET with a wrong password", {"-u", kOwner + ":wrong", file}},
      {"GET with the user in other case", {"-u", "Owner@example.com:" + kPass, file}},
      {"PROPFIND without credentials", {"-X", "PROPFIND", "-H", "Depth: 1", Url(port8080_, "/node/MyStorage/")}},
      {"DELETE with a wrong password", {"-u", kOwner + ":wrong", "-X", "DELETE", file}},
      {"PUT of a large body with a wrong password",
       {"-u", kOwner + ":wrong", "-T", Local("work/body.bin").string(), Url(port8080_, "/node/MyStorage/new.bin")}},
  };
  for (const auto& c : cases) {
    auto a = Curl(c.args);
    EXPECT_EQ(a.status, 401) << c.what << " " << a.err;
    EXPECT_EQ(a.Header("WWW-Authenticate"), kOwnerRealm) << c.what;
    EXPECT_EQ(a.body.find("private"), std::string::npos) << c.what;
  }
  EXPECT_EQ(testsupport::ReadFile(Local("store/private.txt")), "private");
  EXPECT_FALSE(fs::exists(Local("store/new.bin")));
}

// Upload tickets are handed out for the upload password alone. No directory
// map shares an upload folder, so a ticket names only the root "/", which a
// drive path maps to: such a ticket must not let anyone write there.
TEST_F(RelayFiles, AnUploadTicketOpensNoFolderOutsideTheShares) {
  Need("curl");
  Start([](SettingsRecord& s) { s.uploadPass = "upload pass"; });
  auto issued = Curl({Url(port8080_, "/node/do?action=qn.file.getTicket&ticket_pass=upload%20pass&rformat=json")});
  const std::string marker = "\"ticketid\":\"";
  size_t at = issued.body.find(marker);
  ASSERT_NE(at, std::string::npos) << issued.body;
  const std::string id = issued.body.substr(at + marker.size(), 16);

  const std::string name = "corvane-ticket-probe-" + std::to_string(::getpid()) + ".txt";
  testsupport::WriteFile(Local("work/" + name), "probe");
  auto upload = Curl({"-F", "f=@" + Local("work/" + name).string(),
                      Url(port8080_, "/node/_file/x/?rformat=JSON&ticketid=" + id)});
  const bool landed = fs::exists("/" + name);
  if (landed) fs::remove("/" + name);
  EXPECT_FALSE(landed) << "the upload went into the file system's root";
  EXPECT_NE(upload.body.find("\"status\":\"403\""), std::string::npos) << upload.body;
}

TEST_F(RelayFiles, Port80ReachesThePublicFolderOnly) {
  Need("curl");
  Start();
  testsupport::WriteFile(Local("pub/hello.txt"), "hello from the public folder");
  // Asked for as "index.htm", found under the name with the "l".
  testsupport::WriteFile(Local("pub/index.html"), "hello from the public folder");
  testsupport::WriteFile(Local("store/secret.txt"), "owner's secret");
  fs::create_directories(Local("store/Upload"));
  testsupport::WriteFile(Local("store/Upload/secret.txt"), "owner's secret");
  testsupport::WriteFile(Local("work/new.txt"), "new");
  const std::string store = Local("store").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"a public file", {Url(port80_, "/node/public_html/hello.txt")}, 200},
      {"a public file named without its folder", {Url(port80_, "/node/hello.txt")}, 200},
      {"the public start page", {Url(port80_, "/node/")}, 200},
      {"the owner's folder is looked for inside the public one", {Url(port80_, "/node/MyStorage/secret.txt")}, 404},
      {"also with the owner's credentials", {"-u", kOwner + ":" + kPass, Url(port80_, "/node/MyStorage/secret.txt")}, 404},
      {"a parent segment", {"--path-as-is", Url(port80_, "/node/public_html/../MyStorage/secret.txt")}, 403},
      {"an escaped parent segment", {Url(port80_, "/node/public_html/%2e%2e/MyStorage/secret.txt")}, 403},
      {"a drive path", {Url(port80_, "/node/_file/x" + store + "/secret.txt")}, 404},
      // Only the parsed first folder decides: a drive path that names an
      // upload folder further on is looked for inside the public one too.
      {"a drive path through an upload folder", {Url(port80_, "/node/_file/x" + store + "/Upload/secret.txt")}, 404},
      {"PROPFIND of the public folder", {"-X", "PROPFIND", "-H", "Depth: 1", Url(port80_, "/node/public_html/")}, 404},
      {"PROPFIND with the owner's credentials",
       {"-u", kOwner + ":" + kPass, "-X", "PROPFIND", "-H", "Depth: 1", Url(port80_, "/node/MyStorage/")}, 404},
      {"PUT without credentials", {"-T", Local("work/new.txt").string(), Url(port80_, "/node/public_html/new.txt")}, 401},
  };
  for (const auto& c : cases) {
    auto a = Curl(c.args);
    EXPECT_EQ(a.status, c.status) << c.what << " " << a.err;
    EXPECT_EQ(a.body.find("secret"), std::string::npos) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(a.body, "hello from the public folder") << c.what;
    }
    if (c.status == 401) {
      EXPECT_EQ(a.Header("WWW-Authenticate"), kOwnerRealm) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(Local("pub/new.txt")));
}

TEST_F(RelayFiles, TheSharedAccessIdReadsThePublicFolderAndNothingElse) {
  Need("curl");
  Start([](SettingsRecord& s) {
    s.sharePublic = true;
    s.shareId = "friend";
    s.sharePass = "friend pass";
  });
  testsupport::WriteFile(Local("pub/hello.txt"), "hello from the public folder");
  testsupport::WriteFile(Local("store/secret.txt"), "owner's secret");
  const std::vector<std::string> share{"-u", "friend:friend pass"};
  auto with = [](std::vector<std::string> args, const std::string& url) {
    args.push_back(url);
    return args;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string realm;
  } cases[] = {
      {"port 80 asks visitors for the access ID", {Url(port80_, "/node/public_html/hello.txt")}, 401, kShareRealm},
      {"port 80 with the access ID", with(share, Url(port80_, "/node/public_html/hello.txt")), 200, ""},
      {"port 80 with a wrong access password",
       {"-u", "friend:wrong", Url(port80_, "/node/public_html/hello.txt")}, 401, kShareRealm},
      {"port 8080 refuses the access ID for the owner's folder",
       with(share, Url(port8080_, "/node/MyStorage/secret.txt")), 401, kOwnerRealm},
      {"port 8080 refuses the access ID a listing",
       {"-u", "friend:friend pass", "-X", "PROPFIND", Url(port8080_, "/node/public_html/")}, 401, kOwnerRealm},
  };
  for (const auto& c : cases) {
    auto a = Curl(c.args);
    EXPECT_EQ(a.status, c.status) << c.what << " " << a.err;
    if (!c.realm.empty()) {
      EXPECT_EQ(a.Header("WWW-Authenticate"), c.realm) << c.what;
    }
    if (c.status == 200) {
      EXPECT_EQ(a.body, "hello from the public folder") << c.what;
    }
    EXPECT_EQ(a.body.find("secret"), std::string::npos) << c.what;
  }
}

TEST_F(RelayFiles, RcloneListsAndCopiesThroughPort8080) {
  Need("rclone");
  Start();
  // rclone's own remote syntax, no configuration file: `:webdav:` with the
  // relay port's address and the owner's (obscured) password.
  auto rclone = [&](const std::string& password, std::vector<std::string> args) {
    auto obscured = testsupport::Run({"rclone", "obscure", password});
    std::vector<std::string> argv{"rclone", "--config", Local("rclone.conf").string(), "--webdav-url",
                                  Url(port8080_, "/node/"), "--webdav-user", kOwner, "--webdav-pass",
                                  obscured.out.substr(0, obscured.out.find('\n')), "--retries", "1",
                                  "--low-level-retries", "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Run(argv, "", 180s, {{"HOME", dir_.path().string()}});
  };
  const std::map<std::string, std::string> tree = {
      {"a.txt", "alpha"},
      {"empty", ""},
      {"sub/big.bin", testsupport::PatternBytes(1200011, 5)},
      {"sub/ü 日本.txt", "unicode"}};
  for (const auto& [name, data] : tree) {
    fs::create_directories(Local("work/src/" + name).parent_path());
    testsupport::WriteFile(Local("work/src/" + name), data);
  }

  auto up = rclone(kPass, {"copy", Local("work/src").string(), ":webdav:MyStorage/dst"});
  ASSERT_EQ(up.exitCode, 0) << up.err;
  auto listed = rclone(kPass, {"lsf", "-R", ":webdav:MyStorage/dst"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  std::set<std::string> names;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) names.insert(line);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt", "empty", "sub/", "sub/big.bin", "sub/ü 日本.txt"}));
  auto down = rclone(kPass, {"copy", ":webdav:MyStorage/dst", Local("work/back").string()});
  ASSERT_EQ(down.exitCode, 0) << down.err;
  for (const auto& [name, data] : tree) {
    EXPECT_TRUE(testsupport::ReadFile(Local("store/dst/" + name)) == data) << "uploaded " << name;
    EXPECT_TRUE(testsupport::ReadFile(Local("work/back/" + name)) == data) << "downloaded " << name;
  }
  // A wrong password is an error, not an empty folder.
  EXPECT_NE(rclone("wrong", {"lsf", ":webdav:MyStorage/dst"}).exitCode, 0);
}

// Peers that go quiet in the middle of a transfer through the relay lose
// their connection (and its thread) once the time-out passes, as on a local
// connection: one that asks for a large file and then reads nothing, and one
// that announces a large upload and then sends nothing more.
class QuietWindow : public AgentWindow {
 public:
  void SendAgentMessage(uint32_t, uintptr_t, std::string_view) override {}
};

// Through the relay and straight to the local listener alike: the agent
// waits for a quiet peer no longer than its send and body time-outs.
TEST(RelayFilesStalledPeer, APeerThatGoesQuietLosesItsConnection) {
  testsupport::TempDir dir("relay-stalled");
  for (const char* folder : {"store", "pub", "root", "auth"}) fs::create_directories(dir / folder);
  {
    // Far more than every buffer between the agent and the peer holds.
    std::ofstream big(dir / "store/huge.bin", std::ios::binary);
    big.seekp(512 * 1024 * 1024 - 1);
    big.put('x');
  }
  testsupport::WriteFile(dir / "store/kept.bin", "old bytes");
  InitLog(dir / "cvagent.log");
  relaybroker::BrokerConfig config;
  config.host = "127.0.0.1";
  config.accounts.push_back({kRelayAccount, "relay pass", "127.0.0.1", {}});
  relaybroker::RelayBroker broker(config);
  std::string error;
  ASSERT_TRUE(broker.Start(error)) << error;

  SettingsRecord settings = runnertest::RunnerSettings(dir.path(), kOwner, kPass);
  settings.rootPath = (dir / "root").string();
  settings.authPath = (dir / "auth").string();
  settings.relay = {"127.0.0.1:" + std::to_string(broker.ControlPort()), kRelayAccount, "relay pass", ""};
  QuietWindow window;
  ControllerOptions options;
  options.localBindAddress = "127.0.0.1";
  options.localPort = static_cast<uint16_t>(testsupport::FreePort());
  options.acceptWaitMs = 200;
  options.programFolder = (dir / "root").string();
  CCVMiniMain controller(&window, &settings, "en", "127.0.0.1:8080", false, nullptr, options);
  controller.context->limits.sendTimeoutMs = 1000;
  controller.context->limits.bodyWaitMs = 1000;
  std::thread server([&] { controller.ServerThread(); });
  uint16_t port = broker.WaitForPublicPort(kRelayAccount, 8080, 60000);
  ASSERT_NE(port, 0);

  const std::string credentials = "Authorization: Basic " + Base64Encode(kOwner + ":" + kPass) + "\r\n";
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"stops reading a large answer", "GET /node/MyStorage/huge.bin HTTP/1.1\r\nHost: agent\r\n" + credentials + "\r\n"},
      {"stops sending an upload", "PUT /node/MyStorage/kept.bin HTTP/1.1\r\nHost: agent\r\n" + credentials +
                                      "Content-Length: 10000000\r\n\r\n" + std::string(1000, 'n')},
  };
  auto settles = [](auto done) {
    for (int i = 0; i < 1200 && !done(); ++i) std::this_thread::sleep_for(50ms);
    return done();
  };
  const struct Way {
    const char* what;
    uint16_t port;
  } ways[] = {{"relay", static_cast<uint16_t>(port)}, {"local listener", options.localPort}};
  for (const Way& way : ways) {
    for (const auto& c : cases) {
      const std::string what = std::string(way.what) + ", " + c.what;
      const int before = HttpConnection::LiveCount();
      int peer = ::socket(AF_INET, SOCK_STREAM, 0);
      int small = 4096;
      ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(way.port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << what;
      ASSERT_EQ(::send(peer, c.request.data(), c.request.size(), 0), static_cast<ssize_t>(c.request.size())) << what;
      EXPECT_TRUE(settles([&] { return HttpConnection::LiveCount() > before; })) << what << ": the request arrived";
      EXPECT_TRUE(settles([&] { return HttpConnection::LiveCount() == before; }))
          << what << ": the connection still waits for the peer";
      ::close(peer);
    }
  }
  EXPECT_EQ(testsupport::ReadFile(dir / "store/kept.bin"), "old bytes") << "the unfinished upload replaced nothing";
  controller.RequestStop();
  server.join();
}

}  // namespace
