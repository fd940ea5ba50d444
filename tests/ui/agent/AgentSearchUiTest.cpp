// Desktop search in the desktop agent Corvane as a person runs it: with
// search on in its settings, its own server run indexes the shared folders
// and the mail folders (a maildir and an mbox file) and keeps the index
// current; files, a PDF's text and mail are found through "search.query",
// "mail.get" gives each message whole, and a peer without rights gets none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/settings/SettingsRecord.h"
#include "platform/control/ControlChannel.h"
#include "platform/fs/Locations.h"
#include "tests/support/TestSupport.h"
#include "tools/relay-broker/RelayBroker.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAgent = CORVANE_BINARY_DIR "/agent/app/program/Corvane";
constexpr const char* kRelayAccount = "relay@corvane.example";

// A one-page PDF whose text is `text` (Helvetica, no compression).
std::string MakePdf(const std::string& text) {
  const std::string stream = "BT /F1 18 Tf 20 60 Td (" + text + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 144] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
      ">> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

class AgentSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"curl", "recollq", "recollindex", "pdftotext"})
      if (!testsupport::HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
    relaybroker::BrokerConfig config;
    config.accounts.push_back({kRelayAccount, "relay pass", "relay.corvane.example", {}});
    broker_ = std::make_unique<relaybroker::RelayBroker>(config);
    std::string error;
    ASSERT_TRUE(broker_->Start(error)) << error;

    root_ = dir_.path();
    for (const char* folder : {"RootDir/MyStorage/docs", "RootDir/public_html", "RootDir/Upload"})
      fs::create_directories(root_ / folder);
    store_ = root_ / "RootDir/MyStorage";
    testsupport::WriteFile(store_ / "docs/early.txt", "an aardvark was here before the start\n");
    testsupport::WriteFile(store_ / "docs/report.pdf", MakePdf("The pangolin report"));
    MakeMail();

    settings_.profilePath = root_ / "profile.ini";
    settings_.account = "owner@corvane.example";
    settings_.password = "owner pass";
    settings_.nodeName = "corvane-demo";
    settings_.upnp = false;
    settings_.rootPath = (root_ / "RootDir").string();
    settings_.mappingDirMyStorage = store_.string();
    settings_.mappingDirPublicHtml = (root_ / "RootDir/public_html").string();
    settings_.mappingDirUpload = (root_ / "RootDir/Upload").string();
    settings_.authPath = CORVANE_BINARY_DIR "/agent/app/program/auth";
    settings_.relay = {"127.0.0.1:" + std::to_string(broker_->ControlPort()), kRelayAccount, "relay pass",
                       ""};
    settings_.desktopSearch = 2;
    settings_.dsResItemCount = 15;
    settings_.mailFolders = (root_ / "Maildir").string() + ";" + (root_ / "archive.mbox").string();
    ASSERT_TRUE(settings_.Save());
    port_ = testsupport::FreePort();
  }

  void TearDown() override {
    if (broker_) broker_->Stop();
  }

  void MakeMail() {
    for (auto sub : {"cur", "new", "tmp"}) fs::create_directories(root_ / "Maildir" / sub);
    testsupport::WriteFile(
        root_ / "Maildir/cur/1765000000.M1P1.host:2,S",
        "From: Alice Example <alice@example.org>\nTo: bob@example.org\n"
        "Subject: Trip plans\nDate: Tue, 15 Dec 2026 10:20:00 +0000\nMIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\n"
        "Content-Type: text/plain; charset=utf-8\n\n"
        "The itinerary for the quintessa trip is attached.\nLine two of the body.\n"
        "--b1\nContent-Type: application/pdf\nContent-Disposition: attachment; "
        "filename=\"itinerary.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n--b1--\n");
    testsupport::WriteFile(
        root_ / "archive.mbox",
        "From carol@example.org Mon Dec 14 09:00:00 2026\nFrom: carol@example.org\n"
        "To: bob@example.org\nSubject: Old news\nDate: Mon, 14 Dec 2026 09:00:00 +0000\n\n"
        "Nothing about that here.\n\n"
        "From dave@example.org Mon Dec 14 10:00:00 2026\nFrom: Dave <dave@example.org>\n"
        "To: bob@example.org\nSubject: The bandicoot\nDate: Mon, 14 Dec 2026 10:00:00 +0000\n\n"
        "A bandicoot in the garden.\nSecond line, whole.\n");
  }

  testsupport::ChildProcess Start() {
    return testsupport::ChildProcess({kAgent, "--profile", settings_.profilePath.string(), "--bind",
                                      "127.0.0.1", "--port", std::to_string(port_)},
                                     root_ / "agent.out");
  }

  // curl from the owner's own loopback socket, or from 127.0.0.2 (a peer of
  // the network, which needs credentials); the status and body.
  std::pair<int, std::string> Get(const std::string& target, bool lan = false) {
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}"};
    if (lan) argv.insert(argv.end(), {"--interface", "127.0.0.2"});
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + target);
    auto r = testsupport::Run(argv, "", 60s);
    size_t cut = r.out.rfind('\n');
    if (cut == std::string::npos) return {0, ""};
    return {std::atoi(r.out.c_str() + cut + 1), r.out.substr(0, cut)};
  }

  // python3 prints the expression `e` of the response document `d` as JSON;
  // "u(x)" decodes a %uXXXX text.
  static std::string Read(const std::string& document, const std::string& e) {
    const std::string script =
        "import json,sys\n"
        "u=lambda t: bytes.fromhex(''.join(x[:4] for x in t.split('%u')[1:])).decode('utf-16-be')\n"
        "try:\n d=json.loads(sys.stdin.read())['response']\n print(json.dumps(" +
        e + "))\nexcept Exception as x:\n print('error', x)\n";
    std::string out = testsupport::Run({"python3", "-c", script}, document, 30s).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The names of the file hits of a query.
  std::string FileHits(const std::string& query) {
    auto [status, body] = Get("/corvane-demo/do?action=qn.search.query&q=" + query);
    return status == 200 ? Read(body, "sorted(i['name'] for i in d.get('items', []))")
                         : "status " + std::to_string(status);
  }

  // Waits (the index works beside the agent) until the query's file hits are `names`.
  bool FindsFiles(const std::string& query, const std::string& names, std::chrono::seconds limit = 120s) {
    return testsupport::WaitUntil([&] { return FileHits(query) == names; }, limit, 250ms);
  }

  testsupport::TempDir dir_;
  std::unique_ptr<relaybroker::RelayBroker> broker_;
  SettingsRecord settings_;
  fs::path root_, store_;
  int port_ = 0;
};

TEST_F(AgentSearch, TheAgentIndexesFollowsNewFilesAndReadsMailWhole) {
  testsupport::ChildProcess agent = Start();
  // Written before the start: found once the run's indexer has been over
  // the folders (the first start under the sanitizers takes long).
  ASSERT_TRUE(FindsFiles("aardvark", "[\"early.txt\"]", 300s)) << FileHits("aardvark") << "\n"
                                                               << testsupport::ReadFile(root_ / "agent.out");
  // A PDF by a word of its text.
  EXPECT_TRUE(FindsFiles("pangolin", "[\"report.pdf\"]")) << FileHits("pangolin");

  // Written while the agent runs, into a folder made meanwhile: found with
  // no new start (the benchmark measures how soon).
  fs::create_directories(store_ / "docs/new");
  testsupport::WriteFile(store_ / "docs/new/late.txt", "an aardvark came later\n");
  EXPECT_TRUE(FindsFiles("aardvark", "[\"early.txt\", \"late.txt\"]")) << FileHits("aardvark");

  // Mail: a maildir message and a message in an mbox file, each by a word
  // of its body, and each whole through mail.get of the same session.
  auto [status, sessionDoc] = Get("/corvane-demo/do?action=qn.auth.getSessionId&id=guest");
  ASSERT_EQ(status, 200);
  std::string session = Read(sessionDoc, "d['info']['sessid']");
  ASSERT_EQ(session.size(), 18u) << sessionDoc;
  session = session.substr(1, 16);
  const std::string in = "/corvane-demo/do;sessid=" + session + "?action=";
  struct Case {
    const char* word;
    const char* header;  // sub, from, to, folder_name
    const char* content;
    const char* attachments;
  } cases[] = {
      {"quintessa",
       "[\"Trip plans\", \"Alice Example<alice@example.org>\", \"bob@example.org\", \"Maildir\"]",
       "\"The itinerary for the quintessa trip is attached.\\nLine two of the body.\"",
       "[\"itinerary.pdf\"]"},
      {"bandicoot", "[\"The bandicoot\", \"Dave<dave@example.org>\", \"bob@example.org\", \"archive.mbox\"]",
       "\"A bandicoot in the garden.\\nSecond line, whole.\"", "[]"},
  };
  for (const auto& c : cases) {
    std::string hits;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
          hits = Get(in + "qn.search.query&type=email&q=" + c.word).second;
          return Read(hits, "len(d.get('items', []))") == "1";
        },
        120s, 250ms))
        << c.word << "\n"
        << hits;
    const std::string id = Read(hits, "d['items'][0]['msgid']");
    ASSERT_GT(id.size(), 2u);
    auto [mailStatus, mail] = Get(in + "qn.mail.get&msgid=" + id.substr(1, id.size() - 2));
    ASSERT_EQ(mailStatus, 200) << c.word;
    EXPECT_EQ(Read(mail, "[d['item'][k] for k in ['sub', 'from', 'to', 'folder_name']]"), c.header) << mail;
    EXPECT_EQ(Read(mail, "u(d['item']['content'])"), c.content) << mail;
    EXPECT_EQ(Read(mail, "[u(a['name']) for a in d['item']['attachments']]"), c.attachments) << mail;
  }

  // A peer without the owner's credentials gets no hits, files or mail.
  for (const std::string& target :
       {std::string("/corvane-demo/do?action=qn.search.query&q=aardvark"),
        in + "qn.search.query&type=email&q=bandicoot", in + "qn.mail.get&msgid=0"}) {
    auto [refused, body] = Get(target, true);
    EXPECT_EQ(refused, 401) << target;
    EXPECT_EQ(body.find("aardvark"), std::string::npos) << target;
    EXPECT_EQ(body.find("\"items\""), std::string::npos) << target;
  }

  auto answer = platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""});
  ASSERT_TRUE(answer && answer->ok);
  EXPECT_EQ(agent.Wait(180s), 0);
  // The server's stop ended the indexer too: no process runs on its configuration.
  const std::string conf = (platform::Locations::DataHome() / "Corvane/Agent/recoll").string();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string line = testsupport::ReadFile(entry.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find("recollindex") != std::string::npos && line.find(conf) != std::string::npos)
      left.push_back(line);
  }
  EXPECT_TRUE(left.empty()) << "an indexer outlived the agent: " << left.front();
}

}  // namespace
