// The main window's decisions: the address and balloon of a reachable
// server, and the busy and closing flags around connect clicks and exit.
#include <gtest/gtest.h>

#include "agent/app/window/AgentDlgLogic.h"

namespace {

TEST(AgentDlgLogic, AddressAndBalloonOfAReachableServer) {
  struct Case {
    const char* what;
    std::string text, mappedHost, language;
    bool ipv6;
    std::string shown, balloon;
  } cases[] = {
      {"mapped by UPnP", "1.2.3.4/relay", "1.2.3.4", "en", false, "1.2.3.4(UPnP)/relay",
       "Successfully connected.\nConnection Address:1.2.3.4(UPnP)/relay\nUPnP functionality is enabled"},
      {"no mapping this run", "1.2.3.4/relay", "", "en", false, "1.2.3.4/relay",
       "Successfully connected.\nConnection Address:1.2.3.4/relay"},
      // The host is compared whole: a local address that merely contains it
      // (192.168.0.21 holds 192.168.0.2) is no mapping.
      {"another host than the mapping", "192.168.0.2/relay", "192.168.0.21", "en", false, "192.168.0.2/relay",
       "Successfully connected.\nConnection Address:192.168.0.2/relay"},
      {"IPv6 wins over UPnP", "1.2.3.4/relay", "1.2.3.4", "ja", true, "1.2.3.4(UPnP)/relay",
       "接続完了\n接続アドレス：1.2.3.4(UPnP)/relay\n※ IPv6でルーティング中！"},
      {"no slash", "1.2.3.4", "1.2.3.4", "en", false, "1.2.3.4",
       "Successfully connected.\nConnection Address:1.2.3.4"},
  };
  for (const auto& c : cases) {
    ShownAddress shown = ShowAddress(c.text, c.mappedHost);
    EXPECT_EQ(shown.text, c.shown) << c.what;
    EXPECT_EQ(ConnectionBalloon(c.language, shown.text, c.ipv6, shown.upnp), c.balloon) << c.what;
  }
  EXPECT_EQ(MappedHostOf("none@203.0.113.9:51234"), "203.0.113.9");
  EXPECT_EQ(MappedHostOf("visible"), "");
  EXPECT_EQ(Ipv6PageAddress("2001:db8::1"), "[2001:db8::1]:8080");
  EXPECT_EQ(AgentString(IDS_IPV6_ROUTING, "en"), "") << "the IPv6 line exists in Japanese only";
}

TEST(AgentDlgLogic, ClicksWhileBusyAreIgnoredUntilServingOrStopped) {
  AgentDlgLogic logic;
  EXPECT_EQ(logic.ToggleServer(false), AgentDlgLogic::Toggle::Start);
  EXPECT_EQ(logic.ToggleServer(true), AgentDlgLogic::Toggle::Ignore)
      << "a second quick click starts no second server";
  EXPECT_FALSE(logic.OnButtonLabel("Connect", true));
  EXPECT_TRUE(logic.busy());
  EXPECT_TRUE(logic.OnButtonLabel("Logout", true)) << "reachable, AutoTasktray on: the window hides";
  EXPECT_FALSE(logic.busy());
  EXPECT_EQ(logic.ToggleServer(true), AgentDlgLogic::Toggle::Stop);
  EXPECT_EQ(logic.ToggleServer(true), AgentDlgLogic::Toggle::Ignore);
  EXPECT_FALSE(logic.OnServerStopped()) << "stopped without an exit: the window stays";
  EXPECT_EQ(logic.ToggleServer(false), AgentDlgLogic::Toggle::Start);
  EXPECT_FALSE(logic.OnButtonLabel("Logout", false));
}

TEST(AgentDlgLogic, ExitEndsAtOnceWithoutAServerElseAfterItStopped) {
  AgentDlgLogic idle;
  EXPECT_TRUE(idle.RequestExit(false));

  AgentDlgLogic running;
  running.ToggleServer(false);
  EXPECT_FALSE(running.RequestExit(true));
  EXPECT_EQ(running.ToggleServer(true), AgentDlgLogic::Toggle::Ignore) << "nothing starts while closing";
  EXPECT_TRUE(running.OnServerStopped());
}

// Every page text exists in every language (a missing one would leave the
// English text on a Japanese page), and each language is its own.
TEST(AgentDlgLogic, MainPageTextsExistInEveryLanguage) {
  const auto english = MainPageTexts("en");
  EXPECT_EQ(MainPageTexts("fr"), english) << "other languages read English";
  for (const char* language : {"ja", "zh-cn", "zh-hk"}) {
    const auto texts = MainPageTexts(language);
    ASSERT_EQ(texts.size(), english.size()) << language;
    for (const auto& [key, text] : texts) EXPECT_FALSE(text.empty()) << language << " " << key;
    EXPECT_NE(texts.at("stateServing"), english.at("stateServing")) << language;
    EXPECT_NE(texts.at("errorPort").find("{port}"), std::string::npos) << language;
  }
  EXPECT_NE(MainPageTexts("zh-cn").at("myStorage"), MainPageTexts("zh-hk").at("myStorage"));
}

// After serving, a "Login" while the run goes on is the pause before the
// next sign-in: a click then starts at once. A "Login" the user asked for,
// or one of a start that never served, is a stop.
TEST(AgentDlgLogic, TheReconnectPauseIsShownAndAClickStartsAtOnce) {
  AgentDlgLogic logic;
  logic.ToggleServer(false);
  logic.OnButtonLabel("Connect", false, true);
  logic.OnButtonLabel("Logout", false, true);
  logic.OnButtonLabel("Disconnect", false, true);
  logic.OnButtonLabel("Login", false, true);
  EXPECT_TRUE(logic.reconnecting());
  EXPECT_FALSE(logic.busy());
  EXPECT_EQ(logic.ToggleServer(true), AgentDlgLogic::Toggle::StartNow);
  EXPECT_FALSE(logic.reconnecting());
  EXPECT_EQ(logic.ToggleServer(true), AgentDlgLogic::Toggle::Ignore)
      << "a second quick click starts nothing more";
  logic.OnButtonLabel("Connect", false, true);
  EXPECT_FALSE(logic.reconnecting());

  AgentDlgLogic asked;
  asked.ToggleServer(false);
  asked.OnButtonLabel("Logout", false, true);
  EXPECT_EQ(asked.ToggleServer(true), AgentDlgLogic::Toggle::Stop);
  asked.OnButtonLabel("Login", false, false);
  EXPECT_FALSE(asked.reconnecting());

  AgentDlgLogic neverServed;
  neverServed.ToggleServer(false);
  neverServed.OnButtonLabel("Connect", false, true);
  neverServed.OnButtonLabel("Login", false, true);
  EXPECT_FALSE(neverServed.reconnecting());
}

// A start that is still signing in after a while can be stopped; before
// that, a second click is ignored.
TEST(AgentDlgLogic, AStartThatTakesLongCanBeStopped) {
  AgentDlgLogic logic;
  EXPECT_EQ(logic.ToggleServer(false), AgentDlgLogic::Toggle::Start);
  EXPECT_EQ(logic.ToggleServer(true), AgentDlgLogic::Toggle::Ignore);
  EXPECT_TRUE(logic.OnStartTakesLong());
  EXPECT_EQ(logic.ToggleServer(true), AgentDlgLogic::Toggle::Stop);
  EXPECT_FALSE(logic.OnStartTakesLong()) << "a stop under way is not offered again";
  EXPECT_EQ(logic.ToggleServer(true), AgentDlgLogic::Toggle::Ignore);
}

// A failed start reads in words in the window's language; no relay code
// shows there (it is in the log).
TEST(AgentDlgLogic, AFailedStartIsSaidInWords) {
  struct Case {
    const char* error;
    const char* language;
    const char* words;
  } cases[] = {
      {"VN_ERROR_BROKER_URI", "en",
       "The relay sign-in failed: the relay broker's address is not valid. See cvagent.log."},
      {"アカウント、またはパスワードが違います", "en",
       "the relay service refused the account or its password"},
      {"通信エラーが発生しました。", "ja", "通信エラーのためリレーサービスに接続できませんでした"},
      {"VN_ERROR_UNKNOWN_CODE(99)", "en", "the relay service refused the sign-in"},
      {"", "en", "is port 8081 in use?"},
  };
  for (const auto& c : cases) {
    const std::string text = FailedStartText(c.language, c.error, 8081);
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
    EXPECT_EQ(text.find("VN_ERROR"), std::string::npos) << text;
  }
}

TEST(AgentDlgLogic, ReachableAddressesCanBeOpened) {
  const ShownAddress plain = ShowAddress("192.0.2.2/relay.example", "");
  const OpenableAddresses a = MakeOpenableAddresses(plain, "192.0.2.2/relay.example", 8080, "my pc");
  EXPECT_EQ(a.reachable, "http://192.0.2.2:8080/my%20pc/\nhttp://relay.example:8080/my%20pc/");
  EXPECT_EQ(a.webdav, "http://192.0.2.2:8080/my%20pc/MyStorage/");
  const ShownAddress mapped = ShowAddress("203.0.113.7/relay.example", "203.0.113.7");
  EXPECT_EQ(MakeOpenableAddresses(mapped, "203.0.113.7/relay.example", 3071, "pc").reachable,
            "http://203.0.113.7:3071/pc/ (UPnP)\nhttp://relay.example:8080/pc/");
}

// "Web site" and "?": the configured address, else one made from the service
// host; never one made of an empty value.
TEST(AgentDlgLogic, AddressButtonsOpenTheConfiguredAddressElseTheServiceHost) {
  EXPECT_EQ(WebSiteAddress("https://site.example/x", "svc.example"), "https://site.example/x");
  EXPECT_EQ(WebSiteAddress("", "svc.example"), "https://svc.example/");
  EXPECT_EQ(HelpAddress("", "svc.example"), "https://svc.example/help/agent/");
  EXPECT_EQ(WebSiteAddress("", ""), "");
  EXPECT_EQ(HelpAddress("", ""), "");
}

}  // namespace
