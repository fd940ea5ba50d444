// The agent's main window on its real page, serving through the loopback
// relay broker: the pause after a dropped relay link shows as reconnecting
// and Start then signs in at once; the UPnP mapping is made on the loopback
// test gateway and shown; the page's address buttons never open an address
// made of an empty value; a missing shared folder is said; without a tray,
// closing the window minimises it. Message boxes and
// the desktop's opening of addresses are the window's seams; screenshots go
// to <build>/screenshots.
#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/app/window/AgentDlgLogic.h"
#include "agent/app/window/CCVAgentDlg.h"
#include "agent/server/core/AgentLog.h"
#include "agent/settings/SettingsRecord.h"
#include "platform/relay/VNStack.h"
#include "platform/ui/HtmlBridge.h"
#include "platform/ui/WebPane.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WxUiTest.h"
#include "tools/relay-broker/RelayBroker.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wxtest::PumpUntil;
using wxtest::Settle;

constexpr const char* kRelayAccount = "relay@corvane.example";

class MainWindowUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relaybroker::BrokerConfig config;
    config.accounts.push_back({kRelayAccount, "relay pass", "relay.corvane.example", {}});
    broker = std::make_unique<relaybroker::RelayBroker>(config);
    std::string error;
    ASSERT_TRUE(broker->Start(error)) << error;
    const fs::path root = dir / "RootDir";
    for (const char* folder : {"MyStorage", "public_html", "Upload"}) fs::create_directories(root / folder);
    settings.profilePath = dir / "profile.ini";
    settings.account = "owner@corvane.example";
    settings.password = "owner pass";
    settings.nodeName = "corvane-demo";
    settings.upnp = false;
    settings.autoLogin = true;
    settings.rootPath = root.string();
    settings.mappingDirMyStorage = (root / "MyStorage").string();
    settings.mappingDirPublicHtml = (root / "public_html").string();
    settings.mappingDirUpload = (root / "Upload").string();
    settings.authPath = CORVANE_BINARY_DIR "/agent/app/program/auth";
    settings.relay = {"127.0.0.1:" + std::to_string(broker->ControlPort()), kRelayAccount, "relay pass", ""};
    port = testsupport::FreePort();
    InitLog(dir / "cvagent.log");
  }

  void TearDown() override {
    if (window) {
      window->RequestExit();
      EXPECT_TRUE(PumpUntil([&] { return ended; }));
      window->Destroy();
      Settle(200);
    }
    if (broker) broker->Stop();
  }

  void Open(AgentDlgOptions options = {}) {
    ASSERT_TRUE(settings.Save());
    options.programDir = CORVANE_BINARY_DIR "/agent/app/program";
    options.dataDir = dir / "data";
    options.bindAddress = "127.0.0.1";
    options.port = static_cast<uint16_t>(port);
    if (options.language.empty()) options.language = "en";
    options.pageReport = dir / "page.txt";
    options.messageBox = [this](const std::string& text, long) {
      boxes.push_back(text);
      return wxOK;
    };
    options.openAddress = [this](const std::string& address) { opened.push_back(address); };
    window = new CCVAgentDlg(settings, options, [this] { ended = true; });
    window->Show();
    ASSERT_TRUE(PumpUntil([&] { return window->IsPageLoaded() || window->HasPageFailed(); }));
    ASSERT_TRUE(window->IsPageLoaded());
  }

  std::string MainPage() { return testsupport::ReadFile(dir / "page.txt"); }
  bool PageShows(const std::string& text, std::chrono::seconds limit = 60s) {
    return PumpUntil([&] { return MainPage().find(text) != std::string::npos; }, limit);
  }
  bool Serving() { return PageShows("relay.corvane.example") && PageShows("Serving"); }
  std::string Script(const std::string& code) {
    std::string value;
    window->RunPageScript(code, &value);
    return value;
  }
  void Click(const std::string& id) {
    Script("document.getElementById(" + platform::ui::JsonQuote(id) + ").click()");
    Settle(800);
  }
  std::string Log() { return testsupport::ReadFile(dir / "cvagent.log"); }
  void Screenshot(const std::string& name) {
    const fs::path folder = CORVANE_BINARY_DIR "/screenshots";
    fs::create_directories(folder);
    wxtest::WindowShot(window, folder / name);
  }

  testsupport::TempDir dir{"agent-main-window"};
  std::unique_ptr<relaybroker::RelayBroker> broker;
  SettingsRecord settings;
  int port = 0;
  CCVAgentDlg* window = nullptr;
  bool ended = false;
  std::vector<std::string> boxes, opened;
};

// The relay link drops while serving: the controller waits 30 s before it
// signs in again. The page says so, with the time, and offers Start, which
// signs in at once (and the local server serves again).
TEST_F(MainWindowUiTest, StartDuringTheReconnectPauseSignsInAtOnce) {
  Open();
  ASSERT_TRUE(Serving()) << MainPage();
  // The addresses shown can be opened as they are: this computer's serves.
  const std::string local = "http://127.0.0.1:" + std::to_string(port) + "/corvane-demo/";
  EXPECT_EQ(Script("byId('ipAddress').textContent"),
            local + "\nhttp://relay.corvane.example:8080/corvane-demo/");
  EXPECT_EQ(Script("byId('webdavInfo').textContent"), local + "MyStorage/");
  testsupport::WriteFile(settings.mappingDirMyStorage + "/note.txt", "a note\n");
  auto got = testsupport::Run({"curl", "-s", local + "MyStorage/note.txt"}, "", 30s);
  EXPECT_EQ(got.out, "a note\n");
  ASSERT_TRUE(broker->CutLink(kRelayAccount));
  ASSERT_TRUE(PageShows("reconnecting at", 30s)) << MainPage();
  EXPECT_EQ(Script("String(byId('BtnConnect').disabled)"), "false");
  EXPECT_EQ(Script("byId('BtnConnect').textContent"), "Start server");
  Screenshot("agent-main-reconnecting.png");
  EXPECT_FALSE(testsupport::WaitForPort(port, 30ms))
      << "the controller's stop order takes the local side down";

  Click("BtnConnect");
  EXPECT_TRUE(PumpUntil([&] { return broker->SignedIn(kRelayAccount); }, 20s)) << Log();
  EXPECT_TRUE(PageShows("Serving", 20s)) << MainPage();
  EXPECT_TRUE(PumpUntil([&] { return testsupport::WaitForPort(port, 30ms); }, 20s))
      << "the local server is back";
  EXPECT_NE(Log().find("Reconnecting now."), std::string::npos);
}

// A sign-in that keeps failing: after a while the page offers to stop the
// attempts (it does not keep the button disabled through all of them).
TEST_F(MainWindowUiTest, AStartThatKeepsRetryingCanBeStopped) {
  broker->RefuseSignIns(kRelayAccount, VN_ERROR_SESSION_ERROR, 100);
  Open();
  ASSERT_TRUE(PumpUntil([&] { return Script("byId('BtnConnect').textContent") == "Stop server"; }, 30s));
  EXPECT_EQ(Script("String(byId('BtnConnect').disabled)"), "false");
  Click("BtnConnect");
  EXPECT_TRUE(PageShows("Stopped", 20s)) << MainPage();
  EXPECT_FALSE(testsupport::WaitForPort(port, 30ms));
}

// UPnP on in the desktop agent: the mapping is made on the gateway and the
// page shows the external address; stopping removes the mapping.
TEST_F(MainWindowUiTest, UpnpMapsThePortOnTheGateway) {
  const fs::path gatewayLog = dir / "gateway.log";
  testsupport::ChildProcess gateway(
      {"/usr/bin/python3", CORVANE_SOURCE_DIR "/tests/integration/igd_responder.py"}, gatewayLog);
  auto ready = testsupport::WaitForLogLine(gatewayLog, "ready ", 60s);
  ASSERT_TRUE(ready);
  settings.upnp = true;
  AgentDlgOptions options;
  options.upnpUrl = "http://127.0.0.1:" + ready->substr(6) + "/rootDesc.xml";
  Open(options);
  ASSERT_TRUE(Serving()) << MainPage() << Log();
  EXPECT_TRUE(PageShows("http://203.0.113.7:")) << MainPage();
  EXPECT_TRUE(PageShows("/corvane-demo/ (UPnP)")) << MainPage();
  auto added = testsupport::WaitForLogLine(gatewayLog, "add ", 10s);
  ASSERT_TRUE(added);
  EXPECT_NE(added->find(" TCP " + std::to_string(port) + " 127.0.0.1 Corvane@Agent"), std::string::npos)
      << *added;
  EXPECT_NE(Log().find("UPnP - IP is 203.0.113.7:"), std::string::npos);
  EXPECT_EQ(Log().find("UPnP is not usable"), std::string::npos);
  Screenshot("agent-main-upnp.png");

  Click("BtnConnect");
  EXPECT_TRUE(testsupport::WaitForLogLine(gatewayLog, "delete ", 20s));
}

// "Web site" and "?" open the configured address, else one made from the
// service host; with neither they say that the address is not set.
TEST_F(MainWindowUiTest, AddressButtonsNeverOpenAnAddressMadeOfAnEmptyValue) {
  settings.autoLogin = false;
  settings.proxy = "";
  Open();
  Click("BtnFileManager");
  Click("icon_q");
  EXPECT_TRUE(opened.empty()) << opened.front();
  EXPECT_EQ(boxes, (std::vector<std::string>{AgentString(IDS_WEBSITE_NOT_SET, "en"),
                                             AgentString(IDS_HELP_NOT_SET, "en")}));
  EXPECT_NE(Log().find("The address of the web site is not set."), std::string::npos);

  // A missing shared folder is said, not silently ignored.
  fs::remove_all(settings.mappingDirPublicHtml);
  boxes.clear();
  Click("BtnPublicHtml");
  EXPECT_EQ(boxes,
            std::vector<std::string>{AgentString(IDS_FOLDER_MISSING, "en") + settings.mappingDirPublicHtml});
  EXPECT_NE(Log().find("Shared folder missing: " + settings.mappingDirPublicHtml), std::string::npos);
  Click("BtnMyStorage");
  EXPECT_EQ(opened, std::vector<std::string>{settings.mappingDirMyStorage});
}

// Every text of the window follows the agent's language: the settings page
// too, in Japanese.
TEST_F(MainWindowUiTest, TheSettingsPageSpeaksTheAgentsLanguage) {
  settings.autoLogin = false;
  AgentDlgOptions options;
  options.language = "ja";
  Open(options);
  Settle(500);
  EXPECT_EQ(Script("byId('BtnSet').textContent"), "保存");
  EXPECT_EQ(Script("byId('BtnReStart').textContent"), "この設定でサーバーを再起動");
  EXPECT_EQ(Script("document.querySelector('[data-text=setUpnp]').textContent"), "UPnP でポートを開く");
  EXPECT_EQ(Script("byId('BtnDirSelectMyStorage').title"), "MyStorage フォルダの選択");
  Script("showPage('settingsPage')");
  Screenshot("agent-settings-ja.png");
}

// Without any tray (no panel for StatusNotifierItems, no system tray),
// closing the window minimises it: it never hides out of reach.
TEST_F(MainWindowUiTest, WithoutATrayClosingTheWindowMinimisesIt) {
  settings.autoLogin = false;
  Open();
  window->Close();
  PumpUntil([&] { return window->IsIconized(); });
  EXPECT_TRUE(window->IsShown());
  EXPECT_TRUE(window->IsIconized());
  EXPECT_NE(Log().find("No system tray: closing the window minimises it."), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  // As in the agent: the pages' browser in a process of its own.
  platform::ui::UseBrowserProcess(true);
  return wxtest::RunAllTestsWithWx(argc, argv);
}
