// Actions of the headless runner over loopback, with curl as the client and
// python3's json and xmllint reading the documents: sessions, the
// permission check from the loopback and LAN origins, JSON/XML/JSONP, the
// social-network token, and a plug-in that answers through QNodeWriter.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "agent/settings/SettingsRecord.h"
#include "tests/integration/RunnerPeer.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr char kOwner[] = "owner@example.com";
constexpr char kOwnerPass[] = "Owner+Pass";  // a "+" must survive the head
constexpr char kShareId[] = "friends";
constexpr char kSharePass[] = "share-pass";

struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  std::string Header(const std::string& name) const {
    std::string key = "\r\n" + name + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) return "(none)";
    size_t end = head.find("\r\n", at + key.size());
    return head.substr(at + key.size(), end - at - key.size());
  }
};

class ActionRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"curl", "python3", "xmllint"})
      if (!testsupport::HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
    SettingsRecord settings = runnertest::RunnerSettings(dir_.path(), kOwner, kOwnerPass);
    settings.sharePublic = true;
    settings.shareId = kShareId;
    settings.sharePass = kSharePass;
    settings.rootPath = dir_.path().string();
    ASSERT_TRUE(settings.Save());

    fs::path plugins = dir_ / "plugins";
    fs::create_directory(plugins);
    chmod(plugins.c_str(), 0755);
    fs::copy_file(CORVANE_ECHO_PLUGIN, plugins / "echo.so");
    chmod((plugins / "echo.so").c_str(), 0644);

    port_ = runnertest::StartRunner(runner_, dir_.path(), settings.profilePath, {"--plugin-folder", plugins.string()});
    ASSERT_FALSE(port_.empty()) << "the runner did not start: " << testsupport::ReadFile(dir_ / "runner.out");
  }

  // curl from the loopback origin, or from 127.0.0.2, which the agent counts
  // as a peer of the local network.
  Answer Curl(const std::string& target, std::vector<std::string> options = {}, bool lan = false) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "20"};
    if (lan) argv.insert(argv.end(), {"--interface", "127.0.0.2"});
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("http://127.0.0.1:" + port_ + target);
    auto r = testsupport::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Answer answer;
    size_t end = r.out.find("\r\n\r\n");
    if (end == std::string::npos) return answer;
    answer.head = r.out.substr(0, end + 2);
    answer.body = r.out.substr(end + 4);
    if (answer.head.size() > 12) answer.status = std::stoi(answer.head.substr(9, 3));
    return answer;
  }

  // python3's json reads the document; gives the value of each expression
  // of `d` (one python3 run per document: it starts slowly).
  static std::vector<std::string> PyJsonValues(const std::string& document, const std::vector<std::string>& expressions) {
    std::string script = "import json,sys\nd=json.loads(sys.stdin.read())\n";
    for (const auto& e : expressions) script += "print(" + e + ")\n";
    return runnertest::PythonLines(script, document, expressions.size());
  }
  static std::string PyJson(const std::string& document, const std::string& expression) {
    return PyJsonValues(document, {expression})[0];
  }

  testsupport::TempDir dir_;
  testsupport::ChildProcess runner_;
  std::string port_;
};

TEST_F(ActionRunner, GuestSessionIsRaisedToOwnerUnderANewId) {
  Answer guest = Curl("/node/do?action=qn.auth.getSessionId&id=guest", {}, true);
  ASSERT_EQ(guest.status, 200) << guest.head;
  EXPECT_EQ(guest.Header("Content-Type"), "text/javascript; charset=UTF-8");
  auto read = PyJsonValues(guest.body, {"list(d) == ['response'] and list(d['response'])[0]",
                                  "d['response']['info']['sessid']", "d['response']['info']['validtime']"});
  EXPECT_EQ(read[0], "action");
  std::string guestId = read[1];
  EXPECT_EQ(guestId.size(), 16u);
  EXPECT_EQ(read[2], "600");

  // A guest session carries no rights from the LAN.
  EXPECT_EQ(Curl("/node/do;sessid=" + guestId + "?action=qn.sys.getLog", {}, true).status, 401);

  Answer owner = Curl("/node/do;sessid=" + guestId + "?action=qn.auth.getSessionId&id=owner%40example.com&password=Owner%2BPass",
                      {}, true);
  ASSERT_EQ(owner.status, 200);
  read = PyJsonValues(owner.body, {"d['response']['mestat']['status']", "d['response']['info']['sessid']"});
  ASSERT_EQ(read[0], "200") << owner.body;
  std::string ownerId = read[1];
  EXPECT_NE(ownerId, guestId);
  EXPECT_EQ(ownerId.size(), 16u);

  // The new id carries owner rights; the old id is gone.
  Answer log = Curl("/node/do;sessid=" + ownerId + "?action=qn.sys.getLog", {}, true);
  EXPECT_EQ(log.status, 200) << log.head;
  EXPECT_EQ(PyJson(log.body, "d['response']['logs']"), "[]");
  EXPECT_EQ(Curl("/node/do;sessid=" + guestId + "?action=qn.sys.getLog", {}, true).status, 401);

  Answer wrong = Curl("/node/do?action=qn.auth.getSessionId&id=owner%40example.com&password=nope", {}, true);
  EXPECT_EQ(wrong.status, 200);
  EXPECT_EQ(PyJson(wrong.body, "d['response']['mestat']['status'] + ' ' + str('info' in d['response'])"), "508 False");
}

TEST_F(ActionRunner, OwnerActionsByOriginAndCredentials) {
  struct Case {
    bool lan;
    std::vector<std::string> credentials;
    int status;
  } cases[] = {
      {false, {}, 200},
      {false, {"-u", "nobody:wrong"}, 200},  // the agent's own user on this machine
      {true, {}, 401},
      {true, {"-u", std::string(kOwner) + ":" + kOwnerPass}, 200},
      {true, {"-H", "Authorization: BASIC b3duZXJAZXhhbXBsZS5jb206T3duZXIrUGFzcw=="}, 200},
      {true, {"-H", "Cookie: lang=ja; SESSID=b3duZXJAZXhhbXBsZS5jb206T3duZXIrUGFzcw=="}, 200},
      {true, {"-H", "Cookie: sessid=b3duZXJAZXhhbXBsZS5jb206T3duZXIrUGFzcw=="}, 401},
      {true, {"-u", std::string(kShareId) + ":" + kSharePass}, 401},
      {true, {"-u", std::string(kOwner) + ":owner+pass"}, 401},
      {true, {"-u", ":"}, 401},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.lan ? "LAN" : "loopback") + (c.credentials.empty() ? "" : " " + c.credentials.back());
    Answer answer = Curl("/node/do?action=qn.sys.getLog&dayspan=0", c.credentials, c.lan);
    EXPECT_EQ(answer.status, c.status) << what;
    if (c.status == 401) {
      EXPECT_EQ(answer.Header("WWW-Authenticate"), "Basic realm=\"Enter Your email and Pass\"") << what;
      EXPECT_EQ(answer.Header("Content-Length"), "0") << what;
      EXPECT_EQ(answer.body, "") << what;
    } else {
      EXPECT_TRUE(answer.body.ends_with("\"mestat\":{\n\"status\":\"200\",\"message\":\"\"}}}")) << what;
    }
  }
  // Telling a session needs the owner too. The session gets an id the
  // agent drew, not the one the request named; that id then works.
  const std::string tell = "/node/do?action=qn.auth.tellSessId&sessid=Told1abcdefghijk&account=a&timeout=60";
  EXPECT_EQ(Curl(tell, {}, true).status, 401);
  Answer told = Curl(tell, {"-u", std::string(kOwner) + ":" + kOwnerPass}, true);
  ASSERT_EQ(told.status, 200);
  const std::string id = PyJson(told.body, "d['response']['info']['sessid']");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_NE(id, "Told1abcdefghijk");
  EXPECT_EQ(Curl("/node/do;sessid=Told1abcdefghijk?action=qn.sys.getLog", {}, true).status, 401);
  EXPECT_EQ(Curl("/node/do;sessid=" + id + "?action=qn.sys.getLog", {}, true).status, 200);
}

// The runner opens the access log of its run ("access.db" in the storage
// folder): a file it serves shows in the owner's log, its own pages do not.
TEST_F(ActionRunner, ServedFilesShowInTheAccessLog) {
  testsupport::WriteFile(dir_ / "store/seen.txt", "seen");
  ASSERT_EQ(Curl("/node/MyStorage/seen.txt").status, 200);
  EXPECT_TRUE(fs::exists(dir_ / "store/access.db"));
  Answer log = Curl("/node/do?action=qn.sys.getLog");
  ASSERT_EQ(log.status, 200);
  EXPECT_EQ(PyJson(log.body, "[i['href'] for i in d['response']['logs']]"), "['/node/MyStorage/seen.txt']") << log.body;
}

TEST_F(ActionRunner, FormatsAndJsonpCallbacks) {
  Answer json = Curl("/node/@qn.sys.getStatus/");
  ASSERT_EQ(json.status, 200);
  EXPECT_EQ(PyJsonValues(json.body, {"d['response']['status']['infostring']", "list(d['response'])"}),
            (std::vector<std::string>{"利用できます", "['action', 'status', 'mestat']"}));
  EXPECT_EQ(json.Header("Content-Length"), std::to_string(json.body.size()));
  EXPECT_EQ(json.Header("Cache-Control"), "private, max-age=0, no-cache");

  struct Case {
    std::string query;
    std::string callback;
  } cases[] = {{"&rformat=JSONP", "onJSONP"}, {"&rformat=JSONP&f=jQuery_17", "jQuery_17"}};
  for (const auto& c : cases) {
    Answer jsonp = Curl("/node/do?action=qn.sys.getStatus" + c.query);
    ASSERT_EQ(jsonp.status, 200);
    ASSERT_EQ(jsonp.body.rfind(c.callback + "({", 0), 0u) << jsonp.body;
    ASSERT_TRUE(jsonp.body.ends_with("});")) << jsonp.body;
    std::string inside = jsonp.body.substr(c.callback.size() + 1, jsonp.body.size() - c.callback.size() - 3);
    EXPECT_EQ(PyJson(inside, "d['response']['mestat']['status']"), "200");
  }
  Answer refused = Curl("/node/do?action=qn.sys.getStatus&rformat=JSONP&f=alert(1)%3Bx");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "");

  Answer lower = Curl("/node/do?action=qn.sys.getStatus&rformat=xml");
  EXPECT_EQ(lower.body.rfind("{\"response\":", 0), 0u);

  Answer xml = Curl("/node/do?action=qn.sys.getInfo&rformat=XML");
  ASSERT_EQ(xml.status, 200);
  EXPECT_EQ(xml.Header("Content-Type"), "text/xml; charset=UTF-8");
  testsupport::WriteFile(dir_ / "info.xml", xml.body);
  auto read = testsupport::Run({"xmllint", "--nonet", "--xpath", "string(/response/srvinfo/qnhost)", (dir_ / "info.xml").string()});
  EXPECT_EQ(read.exitCode, 0) << read.err << xml.body;
  EXPECT_EQ(read.out, "node\n");

  EXPECT_EQ(Curl("/node/do?action=qn.file").status, 400);
  EXPECT_EQ(Curl("/node/do?action=qn.files.get").status, 400);
  EXPECT_EQ(Curl("/node/do?action=other.x.y").status, 400);
}

TEST_F(ActionRunner, SocialNetworkLoginAndTokenImage) {
  Answer login = Curl("/node/do?action=qn.sns.auth", {"-u", std::string(kOwner) + ":" + kOwnerPass}, true);
  ASSERT_EQ(login.status, 200) << login.head;
  std::string id = PyJson(login.body, "d['response']['sessid']");
  ASSERT_EQ(id.size(), 16u);
  Answer token = Curl("/node/do;sessid=" + id + "?action=qn.sns.getToken", {}, true);
  EXPECT_EQ(token.status, 200);
  EXPECT_EQ(token.Header("Set-Cookie"), "Basic b3duZXJAZXhhbXBsZS5jb206T3duZXIrUGFzcw==");
  EXPECT_EQ(token.Header("Content-Type"), "image/gif");
  EXPECT_EQ(token.body.size(), 43u);
  EXPECT_EQ(token.body.substr(0, 6), "GIF89a");
  EXPECT_EQ(Curl("/node/do;sessid=unknown?action=qn.sns.getToken", {}, true).status, 403);
  // The shared ID logs in only on the relay's public port.
  Answer share = Curl("/node/do?action=qn.sns.auth", {"-u", std::string(kShareId) + ":" + kSharePass}, true);
  EXPECT_EQ(share.status, 401);
  EXPECT_EQ(share.Header("WWW-Authenticate"), "Basic realm=\"Enter Your email and Pass\"");
}

TEST_F(ActionRunner, PluginAnswersThroughQNodeWriter) {
  Answer raw = Curl("/node/@echo.any.raw/");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.Header("X-Plugin"), "raw");
  EXPECT_EQ(raw.Header("Server"), "(none)");  // no head of the agent's own
  EXPECT_EQ(raw.body, "hello");

  Answer shown = Curl("/node/@echo.cat.show/some/path?x=1", {}, true);
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(PyJson(shown.body, "d['pathinfo'], d['query'], d['loopback'], d['text']"), "PATHINFO=/some/path x=1 0 日本");
  Answer gone = Curl("/node/do?action=echo.x.gone");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "");
}

}  // namespace
