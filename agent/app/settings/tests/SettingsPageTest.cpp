// The settings page's decisions: filling, checking, and the compare / apply
// table, with the registry stand-in over HTTPS behind the account changes and
// recording seams for the desktop's services.
#include "agent/app/settings/SettingsPage.h"

#include <gtest/gtest.h>

#include "agent/app/texts/AgentStrings.h"
#include "tests/support/TestSupport.h"
#include "tools/registry-standin/RegistryStandin.h"

namespace {

namespace fs = std::filesystem;

// Loads one record twice, so that the second pass shows which values come from the record and
// which survive from the page passed in as `current`. The hit count goes onto the page as a radio
// position: 30 hits become choice 1.
TEST(SettingsPageLoadTest, ThePageShowsTheRecord) {
  SettingsRecord r;
  r.account = "me@example.com";
  r.password = "pw";
  r.nodeName = "jerry-pc";
  // "V6" is no choice of the region menu. It ticks the IPv6 box instead, and the menu then shows
  // "JP".
  r.location = "V6";
  r.dsResItemCount = 30;
  r.mappingDirMyStorage = "/data/MyStorage";
  r.mappingDirPublicHtml = "/data/public_html";
  SettingsPageValues p = LoadSettingsPage(r);
  EXPECT_TRUE(p.checkIpv6);
  EXPECT_EQ(p.locatMenu, "JP");
  EXPECT_EQ(p.gdsRespItemNum, 1);
  EXPECT_EQ(p.cvNodename, "jerry-pc");
  EXPECT_EQ(LoadSettingsPageCalls(p),
            (std::vector<PageCall>{{"puclic_access_clicked", {}},
                                   {"use_ShareDisk_clicked", {}},
                                   {"ipv6enable", {}},
                                   {"setMyStoragePath", {"/data/MyStorage"}},
                                   {"setPublicHtmlPath", {"/data/public_html"}}}));

  r.location = "US";
  // 17 matches none of the three radio choices, so the 2 set in `current` below has to come
  // through unchanged.
  r.dsResItemCount = 17;
  SettingsPageValues current;
  current.gdsRespItemNum = 2;
  p = LoadSettingsPage(r, current);
  EXPECT_FALSE(p.checkIpv6);
  EXPECT_EQ(p.locatMenu, "US");
  EXPECT_EQ(p.gdsRespItemNum, 2) << "an unusual count leaves the radio choice";

  // Through the page and back: the same values; the chosen folders stay the window's.
  SettingsPageValues again = FromPageValues(ToPageValues(p), p);
  // The comparison covers the two folders as well. They come from the second argument of
  // FromPageValues, not from the map.
  EXPECT_EQ(again, p);
  auto values = ToPageValues(p);
  // Changes the map the way the page would deliver it, as text: "1" must be read as a set flag and
  // "2" as the number 2.
  values["public_access"] = "1";
  values["use_dsktops"] = "2";
  SettingsPageValues read = FromPageValues(values, p);
  EXPECT_TRUE(read.publicAccess);
  EXPECT_EQ(read.useDsktops, 2);
  EXPECT_EQ(read.myStoragePath, "/data/MyStorage");
}

// Each row breaks at most one rule, so a wrong result points at that rule. The row "p w~" holds
// the lowest and highest characters that pass, space and tilde, while the tab and the UTF-8 bytes
// of "ä" fall outside that range.
TEST(SettingsPageValidateTest, SharedDiskCredentialsAndThePublicFolder) {
  testsupport::TempDir dir;
  fs::path config = dir / "home" / ".config" / "Corvane" / "Agent";
  fs::create_directories(config);
  // "shared" has to exist, because one row goes through "shared/.." to reach the folder above the
  // configuration. The rows "Shell" and "hom" name folders that are never created, so a missing
  // folder must give 0 and not an error.
  fs::create_directories(dir / "shared");
  struct Case {
    const char* what;
    // With sharing off the id and password are left empty in the rows below, which would give 130
    // if they were checked at all.
    bool share;
    std::string id, pass;
    fs::path publicFolder;
    int want;
  } cases[] = {
      {"fine", true, "guest", "p w~", dir / "shared", 0},
      {"empty password", true, "guest", "", dir / "shared", 130},
      {"id above ~", true, "gäst", "pw", dir / "shared", 130},
      {"control character", true, "guest", "p\tw", dir / "shared", 130},
      {"not shared: not checked", false, "", "", dir / "shared", 0},
      {"the config folder", false, "", "", config, 140},
      {"a folder above it", false, "", "", dir / "home", 140},
      {"spelled with ..", false, "", "", dir / "shared" / ".." / "home" / ".config", 140},
      {"a sibling", false, "", "", config.parent_path() / "Shell", 0},
      {"a name that only starts alike", false, "", "", dir / "hom", 0},
  };
  for (const auto& c : cases) {
    SettingsPageValues p;
    p.publicAccess = true;
    p.useShareDisk = c.share;
    p.accessId = c.id;
    p.accessPassword = c.pass;
    p.publicHtmlPath = c.publicFolder.string();
    EXPECT_EQ(ValidateSettingsPage(p, config), c.want) << c.what;
  }
  fs::create_symlink(dir / "home", dir / "link");
  // This page has public access and sharing off, unlike the rows above, and 140 is still expected:
  // the folder check depends on neither switch.
  SettingsPageValues p;
  p.publicHtmlPath = (dir / "link").string();
  EXPECT_EQ(ValidateSettingsPage(p, config), 140) << "a link to a folder above it";
}

Json::Value Accounts() {
  return standin::RegistryAccounts({{"me@example.com", "pw", "E1", "", "old-pc", "broker.example", "", "JP"}});
}

class SettingsPageApplyTest : public ::testing::Test {
 protected:
  SettingsPageApplyTest() : certs(dir / "certs"), registry(dir.path(), certs, Accounts()), client(registry.registryUrl) {
    client.RequestOptions().caFile = certs.ca.string();
    record.account = "me@example.com";
    record.password = "pw";
    record.nodeName = "old-pc";
    record.location = "JP";
    record.mappingDirMyStorage = "/data/MyStorage";
    record.mappingDirPublicHtml = "/data/public_html";
    services.registry = &client;
    // The lambdas capture `this` and read the member at call time, so a test can change the switch
    // after the fixture is built.
    services.googleDesktopInstalled = [this] { return googleInstalled; };
    services.registerGoogleDesktop = [this] {
      trace.push_back("register");
      return registration;
    };
    services.unregisterGoogleDesktop = [this] { trace.push_back("unregister"); };
    services.desktopSearchAvailable = [this] { return indexAvailable; };
    services.setStartupEntry = [this](bool on) { trace.push_back(on ? "entry on" : "entry off"); };
  }

  // The order of these members matters: the certificates are made in `dir`, the registry needs
  // both, and the client takes its address from the running registry. Destruction goes the other
  // way, so the folder goes after everything that uses it.
  testsupport::TempDir dir;
  standin::Certificates certs;
  standin::RegistryStandin registry;
  NodeRegistryClient client;
  SettingsRecord record;
  SettingsPageServices services;
  std::vector<std::string> trace;
  bool googleInstalled = true, indexAvailable = true;
  // Any value but 0 counts as a successful registration; the "google desktop registered" row
  // expects this 7 in gdsId.
  int32_t registration = 7;
};

// Runs each edit twice on the same page, first comparing and then applying. Settings that depend
// on a switch count only while it is on: a new hit count without a search engine, or a share id
// without public access, is no change even when comparing.
TEST_F(SettingsPageApplyTest, CompareAndApplyTable) {
  struct Case {
    const char* what;
    std::function<void(SettingsPageValues&)> edit;
    std::string answerFile;  // a canned registry answer for this file, when set
    // Status and text must both be right for a change to be taken over: "ok" with status 500 is
    // refused, and so is status 200 with an empty text.
    int status;
    std::string answer;
    // What applying must report. `restart` can stay false for a real change, as with auto login
    // and the start-up entry.
    bool changed, restart;
    std::vector<int> messages;
    std::function<bool(const SettingsRecord&)> stored;  // the record after applying
    // The service calls in order. Choosing Google Desktop expects "unregister" before "register",
    // so an old registration is dropped before a new one is made.
    std::vector<std::string> trace;
  } cases[] = {
      {"nothing", [](auto&) {}, "", 0, "", false, false, {}, [](auto&) { return true; }, {}},
      {"auto login only", [](auto& p) { p.autoLogin = !p.autoLogin; }, "", 0, "", true, false, {},
       [](auto& r) { return r.autoLogin == false; }, {}},
      {"node name confirmed", [](auto& p) { p.cvNodename = "jerry-pc"; }, "", 0, "", true, true, {},
       [](auto& r) { return r.nodeName == "jerry-pc"; }, {}},
      {"node name refused", [](auto& p) { p.cvNodename = "x"; }, "chnode.jsp", 200, "err-001", false, false, {121},
       [](auto& r) { return r.nodeName == "old-pc"; }, {}},
      {"node name, empty answer", [](auto& p) { p.cvNodename = "x"; }, "chnode.jsp", 200, "", false, false, {121},
       [](auto& r) { return r.nodeName == "old-pc"; }, {}},
      {"node name, server error", [](auto& p) { p.cvNodename = "x"; }, "chnode.jsp", 500, "ok", false, false, {121},
       [](auto& r) { return r.nodeName == "old-pc"; }, {}},
      {"password confirmed", [](auto& p) { p.cvPassword = "new pw"; }, "chpass.jsp", 200, "ok", true, true, {},
       [](auto& r) { return r.password == "new pw"; }, {}},
      {"password refused", [](auto& p) { p.cvPassword = "new pw"; }, "chpass.jsp", 200, "err-002", false, false,
       {122}, [](auto& r) { return r.password == "pw"; }, {}},
      {"ipv6 region", [](auto& p) { p.checkIpv6 = true; }, "", 0, "", true, true, {},
       [](auto& r) { return r.location == "V6" && r.relay.broker == "broker.example"; }, {}},
      {"region refused", [](auto& p) { p.locatMenu = "US"; }, "chloc.jsp", 200, "err-001", false, false, {120},
       [](auto& r) { return r.location == "JP"; }, {}},
      {"region without brk", [](auto& p) { p.locatMenu = "US"; }, "chloc.jsp", 200, "location=US", false, false,
       {120}, [](auto& r) { return r.location == "JP"; }, {}},
      {"share id needs public access", [](auto& p) { p.accessId = "guest"; p.useShareDisk = true; }, "", 0, "",
       false, false, {}, [](auto& r) { return r.shareId.empty() && !r.sharePublic; }, {}},
      {"public access with share", [](auto& p) { p.publicAccess = p.useShareDisk = true; p.accessId = "guest"; },
       "", 0, "", true, true, {}, [](auto& r) { return r.publicAccess && r.sharePublic && r.shareId == "guest"; },
       {}},
      {"system index", [](auto& p) { p.useDsktops = 2; p.gdsRespItemNum = 2; }, "", 0, "", true, true, {},
       [](auto& r) { return r.desktopSearch == 2 && r.gdsId == 0 && r.dsResItemCount == 60; }, {"unregister"}},
      {"hit count without search", [](auto& p) { p.gdsRespItemNum = 1; }, "", 0, "", false, false, {},
       [](auto& r) { return r.dsResItemCount == 15; }, {}},
      {"google desktop registered", [](auto& p) { p.useDsktops = 1; }, "", 0, "", true, true, {},
       [](auto& r) { return r.desktopSearch == 1 && r.gdsId == 7; }, {"unregister", "register"}},
      {"start-up entry", [](auto& p) { p.isStartup = false; }, "", 0, "", true, false, {},
       [](auto& r) { return !r.startUp; }, {"entry off"}},
      {"public folder", [](auto& p) { p.publicHtmlPath = "/srv/www"; }, "", 0, "", true, true, {},
       [](auto& r) { return r.mappingDirPublicHtml == "/srv/www"; }, {}},
      {"disclosure account only when on", [](auto& p) { p.pubulicAccount = "friend"; }, "", 0, "", false, false,
       {}, [](auto& r) { return r.authId.empty(); }, {}},
      {"access log", [](auto& p) { p.isAccesslog = false; }, "", 0, "", true, true, {},
       [](auto& r) { return !r.accessLog; }, {}},
  };
  for (const auto& c : cases) {
    SettingsRecord r = record;
    // Removes the canned answer of the row before, which would otherwise decide this row's result
    // too.
    registry.ClearOverrides();
    SettingsPageValues page = LoadSettingsPage(r);
    c.edit(page);
    registry.ClearRequests();
    trace.clear();

    SettingsPageValues comparedPage = page;
    SettingsApplyOutcome compared = ApplySettingsPage(r, comparedPage, true, services);
    // Comparing cannot know that the registry will refuse. For "node name refused", "x" differs
    // from "old-pc", so comparing reports a change, while applying later reports none and gives
    // message 121.
    EXPECT_EQ(compared.changed, c.changed || !c.messages.empty()) << c.what;
    EXPECT_TRUE(compared.messages.empty()) << c.what;
    EXPECT_EQ(comparedPage, page) << c.what;
    EXPECT_TRUE(registry.Requests().empty()) << c.what << ": comparing asks no registry";
    EXPECT_TRUE(trace.empty()) << c.what << ": comparing touches nothing";
    SettingsRecord untouched = record;
    EXPECT_EQ(r.autoLogin, untouched.autoLogin) << c.what;
    EXPECT_EQ(r.startUp, untouched.startUp) << c.what;
    EXPECT_EQ(r.mappingDirPublicHtml, untouched.mappingDirPublicHtml) << c.what;

    // Set only after the comparison, which must manage without the registry.
    if (!c.answerFile.empty()) registry.Answer("/qn/qnode/api/" + c.answerFile, c.status, c.answer);
    SettingsApplyOutcome applied = ApplySettingsPage(r, page, false, services);
    EXPECT_EQ(applied.changed, c.changed) << c.what;
    EXPECT_EQ(applied.restart, c.restart) << c.what;
    EXPECT_EQ(applied.messages, c.messages) << c.what;
    EXPECT_TRUE(c.stored(r)) << c.what;
    EXPECT_EQ(trace, c.trace) << c.what;
    // In this table a message means a refusal, so the page must equal one freshly loaded from the
    // record.
    if (!c.messages.empty()) {
      EXPECT_TRUE(applied.pageChanged) << c.what;
      EXPECT_EQ(page, LoadSettingsPage(r)) << c.what << ": the old value is back on the page";
    }
    // What was taken over compares equal afterwards.
    EXPECT_FALSE(ApplySettingsPage(r, page, true, services).changed) << c.what;
  }
}

TEST_F(SettingsPageApplyTest, AccountChangesUseTheCurrentPasswordInOrder) {
  SettingsPageValues page = LoadSettingsPage(record);
  page.cvPassword = "pw2";
  page.cvNodename = "new & pc";
  page.locatMenu = "US";
  SettingsApplyOutcome out = ApplySettingsPage(record, page, false, services);
  EXPECT_TRUE(out.messages.empty());
  auto requests = registry.Requests();
  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/qn/qnode/api/chpass.jsp");
  // The node name request already carries "pw2", so the password change must be confirmed and
  // stored before it is sent. The body is form-encoded: the space becomes "+", "&" becomes "%26"
  // and "@" becomes "%40".
  EXPECT_EQ(requests[1].body, "mail_addr=me%40example.com&password=pw2&qnhost=new+%26+pc&suffix=agent");
  EXPECT_EQ(requests[2].path, "/qn/qnode/api/chloc.jsp");
  EXPECT_EQ(record.password, "pw2");
  EXPECT_EQ(record.nodeName, "new & pc");
  EXPECT_EQ(record.location, "US");
}

// Each row makes one engine fail in one way and expects its own message: 119 when Google Desktop
// is not installed, 141 when registering returns 0, 133 when the system's index is unavailable.
TEST_F(SettingsPageApplyTest, ASearchEngineThatCannotBeUsedLeavesSearchOff) {
  struct Case {
    const char* what;
    int choice;
    bool installed, available;
    int32_t registration;
    int message;
  } cases[] = {{"google missing", 1, false, true, 7, 119},
               {"google registration fails", 1, true, true, 0, 141},
               {"system index missing", 2, true, false, 7, 133}};
  for (const auto& c : cases) {
    SettingsRecord r = record;
    googleInstalled = c.installed;
    indexAvailable = c.available;
    registration = c.registration;
    SettingsPageValues page = LoadSettingsPage(r);
    page.useDsktops = c.choice;
    SettingsApplyOutcome out = ApplySettingsPage(r, page, false, services);
    EXPECT_EQ(out.messages, std::vector<int>{c.message}) << c.what;
    EXPECT_EQ(r.desktopSearch, 0) << c.what;
    EXPECT_EQ(r.gdsId, 0) << c.what;
    // Search was off before and is off afterwards, so the running server has nothing to take over.
    EXPECT_FALSE(out.restart) << c.what;
    EXPECT_EQ(page.useDsktops, 0) << c.what;
    EXPECT_TRUE(out.pageChanged) << c.what;
    EXPECT_EQ(out.pageCalls, (std::vector<PageCall>{{"gdsselect_clicked", {}}})) << c.what;
  }
}

TEST(SettingsPageTextTest, MessagesInBothLanguages) {
  EXPECT_EQ(LoadAgentString(125, "en"), "Settings saved");
  EXPECT_EQ(LoadAgentString(125, "ja"), "設定を保存しました。");
  // An unknown number gives an empty text, not an error.
  EXPECT_EQ(LoadAgentString(999, "en"), "");
}

}  // namespace
