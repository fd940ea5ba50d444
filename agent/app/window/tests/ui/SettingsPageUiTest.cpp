// The main window's settings page on a real WebKitGTK page, with the
// window's own server serving through the loopback relay broker and the
// node registry's stand-in over HTTPS (test CA): a changed node name reaches
// the registry and is saved only when the registry takes it; a changed
// public folder restarts the server, which then serves (and its desktop index
// follows) the new folder; and
// leaving the page with changes asks first. Message boxes and the folder
// browser are answered through the window's seams; screenshots go to
// <build>/screenshots.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "agent/app/texts/AgentStrings.h"
#include "agent/app/window/CCVAgentDlg.h"
#include "agent/server/core/AgentLog.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/ui/HtmlBridge.h"
#include "platform/ui/WebPane.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WxUiTest.h"
#include "tools/registry-standin/RegistryStandin.h"
#include "tools/relay-broker/RelayBroker.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kMail = "jerry@example.com";
constexpr const char* kPassword = "pw of jerry";
constexpr const char* kRelayAccount = "relay@corvane.example";

using wxtest::PumpUntil;
using wxtest::Settle;

Json::Value Accounts() {
  return standin::RegistryAccounts(
      {{kMail, kPassword, "E42", "relay-pw", "jerry-pc", "broker.example", "", "JP"}});
}

class SettingsPageUiTest : public ::testing::Test {
 protected:
  SettingsPageUiTest() : certs(dir / "certs"), registry(dir.path(), certs, Accounts()) {
    setenv("CORVANE_CA_FILE", certs.ca.string().c_str(), 1);
  }

  void SetUp() override {
    relaybroker::BrokerConfig config;
    config.accounts.push_back({kRelayAccount, "relay pass", "relay.corvane.example", {}});
    broker = std::make_unique<relaybroker::RelayBroker>(config);
    std::string error;
    ASSERT_TRUE(broker->Start(error)) << error;

    const fs::path root = dir / "RootDir";
    for (const char* folder : {"MyStorage", "public_html", "Upload", "other_public"})
      fs::create_directories(root / folder);
    testsupport::WriteFile(root / "public_html/hello.txt", "the first public folder\n");
    testsupport::WriteFile(root / "other_public/other.txt", "the chosen public folder\n");
    fs::create_directories(dir / "config");
    settings.profilePath = dir / "config" / "profile.ini";
    settings.account = kMail;
    settings.password = kPassword;
    settings.nodeName = "jerry-pc";
    settings.location = "JP";
    settings.upnp = false;
    settings.autoLogin = true;
    settings.publicAccess = true;
    settings.rootPath = root.string();
    settings.mappingDirMyStorage = (root / "MyStorage").string();
    settings.mappingDirPublicHtml = (root / "public_html").string();
    settings.mappingDirUpload = (root / "Upload").string();
    settings.authPath = CORVANE_BINARY_DIR "/agent/app/program/auth";
    settings.relay = {"127.0.0.1:" + std::to_string(broker->ControlPort()), kRelayAccount, "relay pass", ""};
    // The folder test follows the desktop index through the change as well.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    if (test == "AChangedPublicFolderRestartsTheServerWhichServesIt") settings.desktopSearch = 2;
    ASSERT_TRUE(settings.Save());
    port = testsupport::FreePort();
    InitLog(dir / "cvagent.log");

    AgentDlgOptions options;
    options.programDir = CORVANE_BINARY_DIR "/agent/app/program";
    options.dataDir = dir / "data";
    options.bindAddress = "127.0.0.1";
    options.port = static_cast<uint16_t>(port);
    options.language = "en";
    options.registryUrl = registry.registryUrl;
    options.pageReport = dir / "page.txt";
    options.messageBox = [this](const std::string& text, long) {
      boxes.push_back(text);
      if (answers.empty()) return wxOK;
      int answer = answers.front();
      answers.pop_front();
      return answer;
    };
    options.chooseFolder = [this](const std::string& title, const std::string&) {
      boxes.push_back(title);
      return chosenFolder;
    };
    window = new CCVAgentDlg(settings, options, [this] { ended = true; });
    window->SetErrorBox([this](const std::string& text) { scriptErrors.push_back(text); });
    window->Show();
    ASSERT_TRUE(PumpUntil([&] { return window->IsPageLoaded() || window->HasPageFailed(); }));
    ASSERT_TRUE(window->IsPageLoaded());
    // Serving and signed in to the relay: the last of the start's reports.
    ASSERT_TRUE(PumpUntil([&] { return MainPage().find("relay.corvane.example") != std::string::npos; }))
        << MainPage();
    Settle(800);
    Script("showPage('settingsPage')");
    Settle();
  }

  void TearDown() override {
    EXPECT_TRUE(scriptErrors.empty()) << scriptErrors.front();
    if (window) {
      window->RequestExit();
      EXPECT_TRUE(PumpUntil([&] { return ended; }));
      window->Destroy();
      Settle(200);
    }
    if (broker) broker->Stop();
  }

  // The main page's text as the window last wrote it (read while the
  // server reports, when the test's own scripts would wait in turn with the
  // window's).
  std::string MainPage() { return testsupport::ReadFile(dir / "page.txt"); }
  std::string Script(const std::string& code) {
    std::string value;
    window->RunPageScript(code, &value);
    return value;
  }
  void Set(const std::string& id, const std::string& value) {
    Script("byId(" + platform::ui::JsonQuote(id) + ").value=" + platform::ui::JsonQuote(value));
  }
  // Clicks the page's button and waits until the window has handled it
  // (`handled` holds, or the time is up): the click reaches the window as
  // the page's message, a moment later.
  void Click(const std::string& id, const std::function<bool()>& handled) {
    Script("byId(" + platform::ui::JsonQuote(id) + ").click()");
    EXPECT_TRUE(PumpUntil(handled)) << id;
    Settle(500);
  }
  // ... until `boxesAfter` message boxes or folder browsers were asked.
  void Click(const std::string& id, size_t boxesAfter) {
    Click(id, [&] { return boxes.size() >= boxesAfter; });
  }
  bool SettingsPageHidden() {
    return Script("String(byId('settingsPage').classList.contains('hidden'))") == "true";
  }
  SettingsRecord Stored() {
    SettingsRecord again;
    again.profilePath = settings.profilePath;
    again.Load();
    return again;
  }
  int Get(const std::string& path) {
    auto r = testsupport::Run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                               "http://127.0.0.1:" + std::to_string(port) + path},
                              "", 30s);
    return std::atoi(r.out.c_str());
  }
  // The answer of a desktop search for `word` (its file hits' names are in it).
  std::string Search(const std::string& word) {
    return testsupport::Run(
               {"curl", "-s",
                "http://127.0.0.1:" + std::to_string(port) + "/jerry-pc/do?action=qn.search.query&q=" + word},
               "", 30s)
        .out;
  }
  void Screenshot(const std::string& name) {
    const fs::path folder = CORVANE_BINARY_DIR "/screenshots";
    fs::create_directories(folder);
    wxtest::WindowShot(window, folder / name);
  }
  static std::string Text(int id) { return LoadAgentString(id, "en"); }

  testsupport::TempDir dir;
  standin::Certificates certs;
  standin::RegistryStandin registry;
  std::unique_ptr<relaybroker::RelayBroker> broker;
  SettingsRecord settings;
  int port = 0;
  CCVAgentDlg* window = nullptr;
  bool ended = false;
  std::vector<std::string> boxes;
  std::deque<int> answers;
  std::string chosenFolder;
  std::vector<std::string> scriptErrors;
};

TEST_F(SettingsPageUiTest, ANodeNameGoesToTheRegistryAndIsSavedOnlyWhenTaken) {
  // The page shows the record; the password is masked.
  EXPECT_EQ(Script("byId('cv_account').value"), kMail);
  EXPECT_EQ(Script("byId('cv_nodename').value"), "jerry-pc");
  EXPECT_EQ(Script("byId('cv_password').type"), "password");
  EXPECT_EQ(Script("byId('locat_Menu').value"), "JP");
  EXPECT_EQ(Script("String(byId('public_access').checked)"), "true");
  EXPECT_EQ(Script("byId('pathPublicHtml').textContent"), settings.mappingDirPublicHtml);
  Screenshot("agent-settings-01-loaded.png");

  // Refused by the registry: string 121, the old name back on the page and
  // nothing saved.
  registry.Answer("/qn/qnode/api/chnode.jsp", 200, "err-001");
  registry.ClearRequests();
  Set("cv_nodename", "jerry-laptop");
  Click("BtnSet", 1);
  ASSERT_EQ(boxes, std::vector<std::string>{Text(121)});
  EXPECT_EQ(Script("byId('cv_nodename').value"), "jerry-pc");
  EXPECT_EQ(Stored().nodeName, "jerry-pc");
  EXPECT_FALSE(window->restartRequested());
  ASSERT_EQ(registry.Requests().size(), 1u);
  EXPECT_EQ(registry.Requests()[0].path, "/qn/qnode/api/chnode.jsp");

  // Taken: saved, shown on the main page, and the server is to restart.
  registry.ClearOverrides();
  registry.ClearRequests();
  boxes.clear();
  Set("cv_nodename", "jerry-laptop");
  Click("BtnSet", 1);
  ASSERT_EQ(boxes, std::vector<std::string>{Text(125)});
  ASSERT_EQ(registry.Requests().size(), 1u);
  EXPECT_EQ(registry.Requests()[0].body,
            "mail_addr=jerry%40example.com&password=pw+of+jerry&qnhost=jerry-laptop&suffix=agent");
  EXPECT_EQ(Stored().nodeName, "jerry-laptop");
  EXPECT_EQ(Script("byId('infoNode').textContent"), "jerry-laptop");
  EXPECT_TRUE(window->restartRequested());
  Screenshot("agent-settings-02-saved.png");

  // Saving again without a change asks the registry nothing and says so,
  // in the window and in the log.
  boxes.clear();
  Click("BtnSet", 1);
  EXPECT_EQ(boxes, std::vector<std::string>{Text(kNothingChanged)});
  EXPECT_EQ(registry.Requests().size(), 1u);
  EXPECT_NE(testsupport::ReadFile(dir / "cvagent.log").find("Settings not saved: nothing was changed."),
            std::string::npos);
}

TEST_F(SettingsPageUiTest, LeavingWithChangesAsksAndNoPutsTheRecordBack) {
  Script("byId('public_access').scrollIntoView()");
  Screenshot("agent-settings-05-sharing.png");
  Script("byId('BtnReStart').scrollIntoView()");
  Screenshot("agent-settings-06-bottom.png");
  struct Case {
    const char* what;
    int answer;
    bool leaves;
    bool saved;
  } cases[] = {{"cancel", wxCANCEL, false, false}, {"no", wxNO, true, false}, {"yes", wxYES, true, true}};
  for (const auto& c : cases) {
    Script("showPage('settingsPage')");
    Script("byId('auto_tasktray').checked=true");
    boxes.clear();
    answers = {c.answer};
    Click("BtnBack", 1);
    std::vector<std::string> expected{Text(126)};
    if (c.saved) expected.push_back(Text(125));
    EXPECT_EQ(boxes, expected) << c.what;
    EXPECT_EQ(Script("String(byId('settingsPage').classList.contains('hidden'))"),
              c.leaves ? "true" : "false")
        << c.what;
    EXPECT_EQ(Script("String(byId('auto_tasktray').checked)"), c.leaves && !c.saved ? "false" : "true")
        << c.what;
    EXPECT_EQ(Stored().autoTasktray, c.saved) << c.what;
  }
  // Without a change, Back leaves at once.
  Script("showPage('settingsPage')");
  boxes.clear();
  Click("BtnBack", [&] { return SettingsPageHidden(); });
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(Script("String(byId('settingsPage').classList.contains('hidden'))"), "true");
}

// The search menu offers the engine of this system under its own name, and
// the choice is stored as the value the settings keep for it.
TEST_F(SettingsPageUiTest, TheSearchMenuNamesRecollAndStoresItsValue) {
  EXPECT_EQ(
      Script("Array.prototype.filter.call(byId('use_dsktops').options, function (o) { return !o.hidden; })"
             ".map(function (o) { return o.value + ':' + o.textContent; }).join(',')"),
      "0:None,2:Recoll");
  EXPECT_EQ(Script("byId('use_dsktops').value"), "0");
  EXPECT_EQ(Script("String(byId('gdsrespitemnum').disabled)"), "true");
  Script("byId('use_dsktops').value='2'; gdsselect_clicked()");
  EXPECT_EQ(Script("String(byId('gdsrespitemnum').disabled)"), "false");
  Script("byId('use_dsktops').scrollIntoView()");
  Screenshot("agent-settings-07-search.png");
  Click("BtnSet", 1);
  EXPECT_EQ(boxes, std::vector<std::string>{Text(125)});
  EXPECT_EQ(Stored().desktopSearch, 2);
  EXPECT_TRUE(window->restartRequested());
}

TEST_F(SettingsPageUiTest, AChangedPublicFolderRestartsTheServerWhichServesIt) {
  ASSERT_EQ(Get("/jerry-pc/public_html/hello.txt"), 200);
  ASSERT_EQ(Get("/jerry-pc/public_html/other.txt"), 404);
  // The server's run indexes its folders (desktop search is on here).
  ASSERT_TRUE(PumpUntil([&] { return Search("first").find("hello.txt") != std::string::npos; }, 120s))
      << Search("first");

  // A cancelled browser keeps the setting; a chosen folder is shown.
  chosenFolder = "";
  Click("BtnDirSelectPublichtml", 1);
  EXPECT_EQ(boxes.back(), Text(124));
  EXPECT_EQ(Script("byId('pathPublicHtml').textContent"), settings.mappingDirPublicHtml);
  const std::string other = (dir / "RootDir" / "other_public").string();
  chosenFolder = other;
  Click("BtnDirSelectPublichtml", 2);
  EXPECT_EQ(Script("byId('pathPublicHtml').textContent"), other);
  Script("byId('pathPublicHtml').scrollIntoView({block:'center'})");
  Screenshot("agent-settings-03-folder.png");

  // Saved: the running server still serves the old folder until the restart.
  Click("BtnSet", 3);
  EXPECT_EQ(boxes.back(), Text(125));
  EXPECT_EQ(Stored().mappingDirPublicHtml, other);
  ASSERT_TRUE(window->restartRequested());
  EXPECT_EQ(Get("/jerry-pc/public_html/hello.txt"), 200);

  Click("BtnReStart", [&] { return !window->restartRequested(); });
  EXPECT_FALSE(window->restartRequested());
  ASSERT_TRUE(PumpUntil([&] { return Get("/jerry-pc/public_html/other.txt") == 200; }, 60s))
      << "the restarted server serves the chosen folder";
  EXPECT_EQ(Get("/jerry-pc/public_html/hello.txt"), 404);
  // The index follows: the chosen folder's file is found, the old one's no more.
  EXPECT_TRUE(PumpUntil([&] { return Search("chosen").find("other.txt") != std::string::npos; }, 120s))
      << Search("chosen");
  EXPECT_TRUE(PumpUntil([&] { return Search("first").find("hello.txt") == std::string::npos; }, 120s))
      << Search("first");
  EXPECT_TRUE(PumpUntil([&] { return MainPage().find("Serving") != std::string::npos; })) << MainPage();
  Settle(1000);
  EXPECT_EQ(Script("String(byId('mainPage').classList.contains('hidden'))"), "false")
      << "back on the main page";
  Screenshot("agent-settings-04-restarted.png");
}

}  // namespace

int main(int argc, char** argv) {
  // As in the agent: the pages' browser in a process of its own.
  platform::ui::UseBrowserProcess(true);
  return wxtest::RunAllTestsWithWx(argc, argv);
}
