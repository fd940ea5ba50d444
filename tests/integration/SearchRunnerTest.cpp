// Desktop search through the headless runner: a Recoll index made here of a
// small tree of files (hostile names among them) and a maildir, queried with
// curl through the agent's "search.query" and "mail.get"; python3's json and
// xml.etree read every document.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "agent/settings/SettingsRecord.h"
#include "tests/integration/RunnerPeer.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPython[] = "/usr/bin/python3";

// Files whose names a document must carry unharmed.
const std::vector<std::string> kHostileNames = {"say \"hi\".txt", "a<b>&c.txt", "new\nline.txt", "it's.txt"};

struct Reply {
  int status = 0;
  std::string body;
};

class SearchRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"curl", "recollq", "recollindex"})
      if (!testsupport::HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
    MakeTree();
    conf_ = dir_ / "data" / "Corvane" / "Agent" / "recoll";
    fs::create_directories(conf_);
    testsupport::WriteFile(conf_ / "recoll.conf",
                           "topdirs = " + (dir_ / "store").string() + " " + (dir_ / "mail").string() + "\n");
    Reindex();
  }

  void StartAgent(int pageSize, int engine = 2, std::string mailFolders = {}) {
    SettingsRecord settings = runnertest::RunnerSettings(dir_.path(), "owner@example.com", "secret");
    settings.desktopSearch = engine;
    settings.mailFolders = mailFolders.empty() ? (dir_ / "mail").string() : mailFolders;
    settings.dsResItemCount = pageSize;
    ASSERT_TRUE(settings.Save());
    port_ = runnertest::StartRunner(
        runner_, dir_.path(), settings.profilePath, {"--no-image-library", "--search-index-interval", "0"},
        std::chrono::seconds(60), {{"CORVANE_DATA_DIR", (dir_ / "data").string()}});
    ASSERT_FALSE(port_.empty()) << testsupport::ReadFile(dir_ / "runner.out");
  }

  void MakeTree() {
    fs::path docs = dir_ / "store" / "docs";
    fs::create_directories(docs / "tapir");  // a folder is never a hit
    for (int i = 0; i < 16; ++i)
      testsupport::WriteFile(docs / ("plain" + std::to_string(i) + ".txt"), "a tapir here\n");
    for (const auto& name : kHostileNames) testsupport::WriteFile(docs / name, "hostile tapir\n");
    testsupport::WriteFile(docs / "both.txt", "tapir and okapi\n");
    for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(dir_ / "mail" / sub);
    Mail("1765000000.M1P1.host:2,S", "Alice Example <alice@example.org>", "Tapir \"news\" <today>",
         "The tapir & the okapi meet at noon.");
    Mail("1765000100.M2P1.host:2,S", "carol@example.org", "Lunch", "Lunch with a tapir?");
  }

  void Mail(const std::string& file, const std::string& from, const std::string& subject,
            const std::string& body) {
    testsupport::WriteFile(dir_ / "mail" / "cur" / file,
                           "From: " + from + "\nTo: bob@example.org\nSubject: " + subject +
                               "\nDate: Tue, 15 Dec 2026 10:20:00 +0000\n\n" + body + "\n");
  }

  void Reindex() {
    auto r = testsupport::Run({"recollindex", "-c", conf_.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // curl from the loopback origin (the owner's own user) or from 127.0.0.2,
  // a peer of the local network.
  Reply Get(const std::string& target, bool lan = false) {
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}"};
    if (lan) argv.insert(argv.end(), {"--interface", "127.0.0.2"});
    argv.push_back("http://127.0.0.1:" + port_ + target);
    auto r = testsupport::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Reply reply;
    size_t cut = r.out.rfind('\n');
    if (cut == std::string::npos) return reply;
    reply.body = r.out.substr(0, cut);
    reply.status = std::atoi(r.out.c_str() + cut + 1);
    return reply;
  }

  // python3 reads the document (json, or xml.etree with xml set) and prints
  // the expressions of `d`, one line each, as JSON (so texts with line feeds
  // stay on one line).
  static std::vector<std::string> Read(const std::string& document,
                                       const std::vector<std::string>& expressions, bool xml = false) {
    std::string script =
        xml ? "import json,sys,xml.etree.ElementTree as E\nd=E.fromstring(sys.stdin.buffer.read())\n"
            : "import json,sys\nd=json.loads(sys.stdin.read())['response']\n";
    for (const auto& e : expressions) script += "print(json.dumps(" + e + "))\n";
    return runnertest::PythonLines(script, document, expressions.size());
  }

  std::string SessionId() {
    auto values = Read(Get("/node/do?action=qn.auth.getSessionId&id=guest").body, {"d['info']['sessid']"});
    return values[0].size() == 18 ? values[0].substr(1, 16) : std::string();
  }

  testsupport::TempDir dir_;
  testsupport::ChildProcess runner_;
  fs::path conf_;
  std::string port_;
};

// The decoded text of a "%uXXXX" value, in python.
constexpr char kPercentU[] =
    "(lambda t: bytes.fromhex(''.join(x[:4] for x in t.split('%u')[1:])).decode('utf-16-be'))";

TEST_F(SearchRunner, PagesStatusesAndReuse) {
  StartAgent(10);
  std::string session = SessionId();
  ASSERT_EQ(session.size(), 16u);
  const std::string base = "/node/do;sessid=" + session + "?action=qn.search.query";
  // 21 files hold "tapir", 20 of them without "okapi".
  struct Case {
    std::string query;
    std::string expect;  // status page pages allitems maxitemnum type items
  } cases[] = {
      {"&q=tapir", "200 1 3 21 10 0 10"},
      {"&q=tapir&page=3", "200 3 3 21 10 0 1"},
      {"&q=tapir%20-okapi", "200 1 2 20 10 0 10"},
      {"&q=tapir%20-okapi&page=2", "200 2 2 20 10 0 10"},
      // The same query with an ideographic space: the stored hits, past their end.
      {"&q=tapir%E3%80%80-okapi&page=3", "100"},
      {"&q=tapir&page=-4", "200 1 3 21 10 0 10"},
      {"&q=nothingmatchesthis", "200 1 1 0 10 0 0"},
      {"&q=tapir&type=email", "200 1 1 2 10 1 2"},
      {"", "400"},
  };
  const std::string summary =
      "' '.join(str(x) for x in [d['mestat']['status']] + ([d['info'][k] for k in "
      "['page','pages','allitems','maxitemnum','type']] + [len(d['items'])] if 'info' in d else []))";
  for (const auto& c : cases) {
    Reply reply = Get(base + c.query);
    ASSERT_EQ(reply.status, 200) << c.query;
    EXPECT_EQ(Read(reply.body, {summary})[0], "\"" + c.expect + "\"") << c.query << "\n" << reply.body;
  }

  // Page 2 gives hits 11 to 20 of the same stored list: no hit twice.
  auto names = [&](const std::string& query) {
    return Read(Get(base + query).body, {"sorted(i['path'] for i in d['items'])"})[0];
  };
  std::string first = names("&q=tapir%20-okapi"), second = names("&q=tapir%20-okapi&page=2");
  EXPECT_EQ(Read("{\"response\":{\"a\":" + first + ",\"b\":" + second + "}}",
                 {"len(set(d['a']) | set(d['b']))"})[0],
            "20");

  // A new file joins the index: page 2 still reads the stored hits, a query
  // without a page asks again.
  ASSERT_EQ(Get(base + "&q=tapir").status, 200);
  testsupport::WriteFile(dir_ / "store" / "docs" / "late.txt", "a late tapir\n");
  Reindex();
  EXPECT_EQ(Read(Get(base + "&q=tapir&page=2").body, {"d['info']['allitems']"})[0], "\"21\"");
  EXPECT_EQ(Read(Get(base + "&q=tapir").body, {"d['info']['allitems']"})[0], "\"22\"");
}

TEST_F(SearchRunner, HostileNamesComeBackIntactInEveryFormat) {
  StartAgent(10);
  const std::string target = "/node/do?action=qn.search.query&q=hostile";
  const std::string folder = (dir_ / "store" / "docs").string();

  Reply json = Get(target);
  ASSERT_EQ(json.status, 200);
  auto values =
      Read(json.body,
           {"sorted(i['name'] for i in d['items'])", "sorted(i['path'] for i in d['items'])",
            "sorted(" + std::string(kPercentU) + "(i['snippet']) for i in d['items'])",
            "sorted(set(i['contenttype'] for i in d['items']))", "sorted(i['href'] for i in d['items'])[0]"});
  // The same lists as python3 writes them.
  auto list = [](const std::vector<std::string>& texts) {
    std::string script = "import json,sys\nprint(json.dumps(sorted(sys.stdin.read().split('\\0')[:-1])))\n";
    std::string input;
    for (const auto& t : texts) input += t + '\0';
    return testsupport::Run({kPython, "-c", script}, input).out;
  };
  std::vector<std::string> paths;
  for (const auto& n : kHostileNames) paths.push_back(folder + "/" + n);
  EXPECT_EQ(values[0] + "\n", list(kHostileNames));
  EXPECT_EQ(values[1] + "\n", list(paths));
  EXPECT_EQ(values[2], "[\"hostile tapir\", \"hostile tapir\", \"hostile tapir\", \"hostile tapir\"]");
  EXPECT_EQ(values[3], "[\"text/plain\"]");
  // The href reaches the file through the agent's drive form.
  std::string href = Read("{\"response\":{\"h\":" + values[4] + "}}", {"d['h']"})[0];
  ASSERT_GT(href.size(), 2u);
  Reply file = Get("/node" + href.substr(1, href.size() - 2));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "hostile tapir\n");

  Reply xml = Get(target + "&rformat=XML");
  ASSERT_EQ(xml.status, 200);
  EXPECT_EQ(Read(xml.body, {"sorted(i.findtext('name') for i in d.find('items'))"}, true)[0] + "\n",
            list(kHostileNames));

  Reply jsonp = Get(target + "&rformat=JSONP&f=cb");
  ASSERT_EQ(jsonp.body.rfind("cb(", 0), 0u);
  std::string inner = jsonp.body.substr(3, jsonp.body.rfind(')') - 3);
  EXPECT_EQ(Read(inner, {"sorted(i['name'] for i in d['items'])"})[0] + "\n", list(kHostileNames));
}

TEST_F(SearchRunner, MailHitsInFullAndOnlyAfterAMailSearch) {
  StartAgent(10);
  std::string session = SessionId();
  const std::string in = "/node/do;sessid=" + session + "?action=";
  Reply search = Get(in + "qn.search.query&q=tapir&type=email");
  // Message ids are the hits' places; the index orders them by relevance.
  auto hits = Read(search.body,
                   {"sorted((i['sub'], i['from']) for i in d['items'])",
                    "sorted(i['msgid'] for i in d['items'])", "sorted(set(i['sessid'] for i in d['items']))",
                    "[i['msgid'] for i in d['items'] if i['sub'].startswith('Tapir')][0]"});
  EXPECT_EQ(hits[0],
            "[[\"Lunch\", \"carol@example.org\"], [\"Tapir \\\"news\\\" <today>\", "
            "\"Alice Example<alice@example.org>\"]]")
      << search.body;
  EXPECT_EQ(hits[1], "[\"0\", \"1\"]");
  EXPECT_EQ(hits[2], "[\"" + session + "\"]");
  const std::string alice = hits[3].size() == 3 ? hits[3].substr(1, 1) : "?";

  Reply mail = Get(in + "qn.mail.get&msgid=" + alice);
  ASSERT_EQ(mail.status, 200);
  auto fields = Read(mail.body, {"[d['item'][k] for k in ['sub','to','from','replyto','folder_name']]",
                                 std::string(kPercentU) + "(d['item']['content'])", "d['mestat']['status']"});
  EXPECT_EQ(fields[0],
            "[\"Tapir \\\"news\\\" <today>\", \"bob@example.org\", \"Alice Example<alice@example.org>\", "
            "\"alice@example.org\", \"mail\"]");
  // The content is the message's whole text, read from the mail folder.
  EXPECT_EQ(fields[1], "\"The tapir & the okapi meet at noon.\"");
  EXPECT_EQ(fields[2], "\"200\"");

  struct Case {
    std::string target;
    bool lan;
    int status;
  } cases[] = {
      {in + "qn.mail.get&msgid=7", false, 400},
      {in + "qn.mail.get", false, 400},
      {"/node/do?action=qn.mail.get&msgid=" + alice, false, 400},  // no session
      {in + "qn.mail.get&msgid=" + alice, true, 401},              // the session is no credential
      {"/node/do?action=qn.search.query&q=tapir", true, 401},
  };
  for (const auto& c : cases) {
    Reply reply = Get(c.target, c.lan);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body.find("\"item\""), std::string::npos) << c.target;
  }

  // After a file search the session holds no mail.
  ASSERT_EQ(Get(in + "qn.search.query&q=tapir").status, 200);
  EXPECT_EQ(Get(in + "qn.mail.get&msgid=" + alice).status, 400);

  // A message the index holds outside the mail folders of the settings is
  // not read.
  runner_.Stop();
  fs::remove(dir_ / "runner.out");
  StartAgent(10, 2, (dir_ / "store").string());
  session = SessionId();
  const std::string other = "/node/do;sessid=" + session + "?action=";
  ASSERT_EQ(Get(other + "qn.search.query&q=tapir&type=email").status, 200);
  Reply refused = Get(other + "qn.mail.get&msgid=0");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body.find("tapir"), std::string::npos);
}

TEST_F(SearchRunner, APageSizeBelowOneIsTheDefault) {
  StartAgent(0);
  Reply reply = Get("/node/do?action=qn.search.query&q=tapir&page=2");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(
      Read(reply.body,
           {"[d['mestat']['status'], d['info']['pages'], d['info']['maxitemnum'], len(d['items'])]"})[0],
      "[\"200\", \"2\", \"15\", 6]");
}

TEST_F(SearchRunner, WithoutASearchEngineTheQueryAnswersItsStatus) {
  // None chosen: 441; the second engine, which is missing here: 442.
  for (auto [engine, status] : {std::pair{0, "441"}, {1, "442"}}) {
    StartAgent(10, engine);
    Reply reply = Get("/node/do?action=qn.search.query&q=tapir");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(Read(reply.body, {"[d['mestat']['status'], 'items' in d]"})[0],
              std::string("[\"") + status + "\", false]")
        << engine;
    runner_.Stop();
    fs::remove(dir_ / "runner.out");  // the next runner's port is read from it
  }
}

}  // namespace
