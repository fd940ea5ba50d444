// What a stranger can and cannot make the running agent do: requests that a
// web page of another site makes through the owner's browser, links inside
// shared folders, and visitors of relay port 80. The headless runner (and,
// where the relay matters, the relay broker program) against curl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
}

// The id a session is planted under: the text between "sessid":" and ".
std::string AnsweredSessionId(const std::string& body) {
  const std::string key = "\"sessid\":\"";
  size_t at = body.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return body.substr(at, body.find('"', at) - at);
}

// A link in a mail opened in the owner's browser (a navigation from outside
// the browser: "Sec-Fetch-Site: none"), or a bare request as curl or an old
// browser sends it, reads what the owner may read but changes nothing: it
// plants no session (neither under a chosen id nor under one of the
// agent's), uploads and deletes nothing. The agent's own page script still
// gets a session, under an id the agent drew.
TEST_F(Boundaries, ALinkOrABareRequestCannotPlantASessionOrChangeAFile) {
  Start(true);
  testsupport::WriteFile(dir_ / "store/secret.txt", "owner's secret");
  testsupport::WriteFile(dir_ / "store/keep.txt", "kept");
  const std::string planted = "plantedSession01";
  const std::string tell =
      "/node/do?action=qn.auth.tellSessId&sessid=" + planted + "&timeout=600&rformat=JSON";
  const std::vector<std::vector<std::string>> links = {
      {"-H", "Sec-Fetch-Site: none", "-H", "Sec-Fetch-Mode: navigate"}, {}};
  for (const auto& head : links) {
    const std::string what = head.empty() ? "bare request" : "navigation from outside";
    std::vector<std::string> args = head;
    args.push_back(Local(tell));
    Reply reply = Curl(args);
    EXPECT_EQ(reply.status, 401) << what << "\n" << reply.body;
    EXPECT_EQ(AnsweredSessionId(reply.body), "") << what;
    // A form of another page posting a delete or an upload.
    args = head;
    args.insert(args.end(), {"--data", "eid=keep.txt", Local("/node/MyStorage/")});
    EXPECT_EQ(Curl(args).status, 401) << what;
    args = head;
    args.insert(args.end(), {"-F", "f=@" + (dir_ / "store/secret.txt").string() + ";filename=planted.txt",
                             Local("/node/MyStorage/")});
    EXPECT_EQ(Curl(args).status, 401) << what;
    // Reading stays open to the owner's own browser.
    args = head;
    args.push_back(Local("/node/MyStorage/secret.txt"));
    EXPECT_EQ(Curl(args).body, "owner's secret") << what;
  }
  EXPECT_EQ(testsupport::ReadFile(dir_ / "store/keep.txt"), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "store/planted.txt"));
  // Through relay port 8080 the chosen id opens nothing.
  for (const std::string& target :
       {"/node/MyStorage/secret.txt;sessid=" + planted,
        "/node/do;sessid=" + planted + "?action=qn.file.getList&path=/node/MyStorage/"})
    EXPECT_EQ(Curl({Relay(port8080_, target)}).status, 401) << target;

  // The agent's page script (same origin, its mark): a session under the
  // agent's own id, which then opens the owner's folders through the relay.
  Reply page =
      Curl({"-H", "X-Requested-With: XMLHttpRequest", "-H", "Sec-Fetch-Site: same-origin", Local(tell)});
  EXPECT_EQ(page.status, 200) << page.body;
  const std::string id = AnsweredSessionId(page.body);
  EXPECT_EQ(id.size(), 16u) << page.body;
  EXPECT_NE(id, planted);
  EXPECT_EQ(Curl({Relay(port8080_, "/node/MyStorage/secret.txt;sessid=" + id)}).body, "owner's secret");
  EXPECT_EQ(Curl({Relay(port8080_, "/node/MyStorage/secret.txt;sessid=" + planted)}).status, 401);
  // The mark from a navigation started outside the browser is no page script.
  EXPECT_EQ(
      Curl({"-H", "X-Requested-With: XMLHttpRequest", "-H", "Sec-Fetch-Site: none", Local(tell)}).status,
      401);
}

// The user's own files are served as sandboxed documents wherever they
// share the origin of the agent's pages (locally, relay port 8080); the
// agent's pages themselves are not, and relay port 80 stays a web site.
TEST_F(Boundaries, StoredPagesAreSandboxedWhereTheAgentsPagesLive) {
  Start(true);
  const std::string page = "<html><script>fetch('/node/do?action=qn.file.getList')</script></html>";
  testsupport::WriteFile(dir_ / "store/page.html", page);
  testsupport::WriteFile(dir_ / "pub/site.html", page);
  auto sandboxed = [](const Reply& reply) {
    return reply.head.find("Content-Security-Policy: sandbox\r\n") != std::string::npos &&
           reply.head.find("X-Content-Type-Options: nosniff\r\n") != std::string::npos;
  };
  const std::string owner = kOwner + ":" + kPass;
  struct Case {
    std::string what;
    std::vector<std::string> args;
    bool sandbox;
  } cases[] = {
      {"local file", {Local("/node/MyStorage/page.html")}, true},
      {"local file by action", {Local("/node/do?action=qn.file.get&path=/node/MyStorage/page.html")}, true},
      {"local public file", {Local("/node/public_html/site.html")}, true},
      {"drive form", {Local("/node/_file/C" + (dir_ / "store/page.html").string())}, true},
      {"relay 8080 file", {"-u", owner, Relay(port8080_, "/node/MyStorage/page.html")}, true},
      {"relay 80 site", {Relay(port80_, "/node/site.html")}, false},
      {"agent page", {Local("/node/.auth/main.html")}, false},
      {"folder page", {Local("/node/MyStorage/")}, false},
  };
  for (const Case& c : cases) {
    Reply reply = Curl(c.args);
    EXPECT_EQ(reply.status, 200) << c.what << "\n" << reply.head;
    EXPECT_EQ(sandboxed(reply), c.sandbox) << c.what << "\n" << reply.head;
  }
}

// Wrong passwords from one address are slowed down: after a few, the
// address is told to wait (429 with Retry-After) without its password being
// checked; others are not held up, and the owner gets in once the wait is
// over. Relay visitors are told apart by the address the relay gives.
TEST_F(Boundaries, WrongPasswordsAreSlowedAndTheRightOneGetsInAfterTheWait) {
  Start(true, [](SettingsRecord& settings) {
    testsupport::WriteFile(settings.profilePath, "[AppInfo]\nGuessDelayMs=2000\n");
  });
  testsupport::WriteFile(dir_ / "store/secret.txt", "owner's secret");
  const std::string file = "/node/MyStorage/secret.txt";
  // Wrong passwords until the address is told to wait; the right one comes
  // at once after that, well inside the wait (a fixed number of guesses
  // could end just as a wait ran out).
  std::vector<int> statuses;
  for (int i = 0; i < 20 && (statuses.empty() || statuses.back() != 429); ++i)
    statuses.push_back(Curl({"-u", kOwner + ":guess" + std::to_string(i), Relay(port8080_, file)}).status);
  ASSERT_GE(statuses.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(statuses[i], 401) << i;
  EXPECT_EQ(statuses.back(), 429);
  Reply shut = Curl({"-u", kOwner + ":" + kPass, Relay(port8080_, file)});
  EXPECT_EQ(shut.status, 429);
  EXPECT_NE(shut.head.find(" 429 Too Many Requests\r\n"), std::string::npos) << shut.head;
  EXPECT_EQ(shut.body.find("secret"), std::string::npos);
  const size_t at = shut.head.find("Retry-After: ");
  ASSERT_NE(at, std::string::npos) << shut.head;
  const int wait = std::atoi(shut.head.c_str() + at + 13);
  // The first wait, of two seconds, is running.
  EXPECT_GE(wait, 1);
  EXPECT_LE(wait, 2);
  // The sign-in of the pages is held up too.
  Reply signIn = Curl({"--data-urlencode", "action=qn.auth.getSessionId", "--data-urlencode", "id=" + kOwner,
                       "--data-urlencode", "password=" + kPass, Relay(port8080_, "/node/do")});
  EXPECT_EQ(signIn.status, 429);
  // Other addresses are not: a peer of the local network, and a visitor
  // whom the relay reports with another address.
  EXPECT_EQ(Curl({"--interface", "127.0.0.2", "-u", kOwner + ":" + kPass, Local(file)}).body,
            "owner's secret");
  EXPECT_EQ(Curl({"--interface", "127.0.0.3", "-u", kOwner + ":" + kPass, Relay(port8080_, file)}).body,
            "owner's secret");

  std::this_thread::sleep_for(std::chrono::seconds(wait));
  EXPECT_EQ(Curl({"-u", kOwner + ":" + kPass, Relay(port8080_, file)}).body, "owner's secret");
  signIn = Curl({"--data-urlencode", "action=qn.auth.getSessionId", "--data-urlencode", "id=" + kOwner,
                 "--data-urlencode", "password=" + kPass, Relay(port8080_, "/node/do")});
  EXPECT_EQ(signIn.status, 200);
  EXPECT_EQ(AnsweredSessionId(signIn.body).size(), 16u) << signIn.body;
}

// Everything the agent writes for itself (its log, the access log, the
// thumbnail cache) is its user's alone; the live log and access log in a
// shared folder are not deleted or overwritten through the agent's own
// WebDAV; the access log keeps its newest rows only.
TEST_F(Boundaries, TheAgentsOwnFilesArePrivateBoundedAndKeptFromWebdav) {
  if (!testsupport::HaveProgram("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
  runnerArgs_ = {"--log", (dir_ / "store/cvagent.log").string()};
  // The thumbnail cache is the root folder's path with "RootDir" made "cache".
  fs::create_directories(dir_ / "RootDir");
  Start(false, [this](SettingsRecord& settings) {
    testsupport::WriteFile(settings.profilePath, "[AppInfo]\nAccessLogRows=5\n");
    settings.accessLog = true;
    settings.rootPath = (dir_ / "RootDir").string();
  });
  for (int i = 0; i < 12; ++i) testsupport::WriteFile(dir_ / ("store/f" + std::to_string(i) + ".txt"), "x");
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(Curl({Local("/node/MyStorage/f" + std::to_string(i) + ".txt")}).status, 200);
  const bool picture =
      testsupport::Run({"convert", "-size", "64x48", "xc:red", (dir_ / "store/p.jpg").string()}).exitCode ==
      0;
  if (picture) {
    EXPECT_EQ(Curl({Local("/node/MyStorage/p.jpg?cx=16&cy=16")}).status, 200);
  }
  // Rows reach the file a moment after their request.
  std::string rows;
  for (int i = 0; i < 100; ++i) {
    rows = testsupport::Run(
               {"sqlite3", (dir_ / "store/access.db").string(), "select href from logs order by id"})
               .out;
    if (rows.find("p.jpg") != std::string::npos || (!picture && rows.find("f11.txt") != std::string::npos))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 5) << rows;
  EXPECT_EQ(rows.find("f0.txt"), std::string::npos) << rows;

  std::vector<fs::path> made = {dir_ / "store/cvagent.log", dir_ / "store/access.db"};
  if (picture) {
    ASSERT_TRUE(fs::exists(dir_ / "cache")) << "the thumbnail cache";
    made.push_back(dir_ / "cache");
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "cache")) made.push_back(entry.path());
  }
  for (const fs::path& path : made) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << path;
  }

  const std::string log = testsupport::ReadFile(dir_ / "store/cvagent.log");
  for (const std::vector<std::string>& request :
       {std::vector<std::string>{"-X", "DELETE", Local("/node/MyStorage/cvagent.log")},
        {"-X", "DELETE", Local("/node/MyStorage/access.db")},
        {"-T", (dir_ / "store/f1.txt").string(), Local("/node/MyStorage/access.db")},
        {"-X", "MOVE", "-H", "Destination: " + Local("/node/MyStorage/cvagent.log"),
         Local("/node/MyStorage/f1.txt")}}) {
    EXPECT_EQ(Curl(request).status, 403) << request.back();
  }
  EXPECT_TRUE(testsupport::ReadFile(dir_ / "store/cvagent.log").starts_with(log));
  EXPECT_NE(
      testsupport::Run({"sqlite3", (dir_ / "store/access.db").string(), "select count(*) from logs"}).out,
      "");
  EXPECT_EQ(Curl({"-X", "DELETE", Local("/node/MyStorage/f1.txt")}).status, 204);
}

// Neither the runner nor the agent runs as root unless told so.
TEST_F(Boundaries, TheRunnerRefusesToRunAsRootUnlessAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  SettingsRecord settings = runnertest::RunnerSettings(dir_.path(), kOwner, kPass);
  ASSERT_TRUE(settings.Save());
  auto refused = testsupport::Run(
      {"env", "-u", "CORVANE_ALLOW_ROOT", std::string(CORVANE_BINARY_DIR) + "/tools/runner/corvane-runner",
       "--profile", settings.profilePath.string(), "--port", "0", "--bind", "127.0.0.1",
       "--no-image-library"},
      "", 30s);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("--allow-root"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out.find("listening"), std::string::npos) << refused.out;
  // Told so, it runs.
  std::string port =
      runnertest::StartRunner(runner_, dir_.path(), settings.profilePath,
                              {"--allow-root", "--no-image-library"}, 60s, {{"CORVANE_ALLOW_ROOT", ""}});
  EXPECT_FALSE(port.empty()) << testsupport::ReadFile(dir_ / "runner.out");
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
