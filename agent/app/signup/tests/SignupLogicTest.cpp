// The signup wizard's decisions with a recording page and the real registry
// client against the registry stand-in: both roads end in a saved profile,
// every registry failure leaves the user on a page to go on from.
#include "agent/app/signup/SignupLogic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/app/texts/AgentStrings.h"
#include "tests/support/TestSupport.h"
#include "tools/registry-standin/RegistryStandin.h"

namespace {

namespace fs = std::filesystem;

// Stands in for the wizard's window: values plays the page's fields, which tests fill and the
// logic reads and writes, and the lists record what the logic asked the window to do.
class RecordingPage : public ISignupPage {
 public:
  // The requested ids are ignored and the whole map is returned, so this page cannot reveal an id
  // missing from PageIds.
  std::optional<platform::ui::ValueMap> ReadValues(const std::vector<std::string>&) override { return values; }
  bool WriteValues(const platform::ui::ValueMap& v) override {
    for (const auto& [k, x] : v) values[k] = x;
    return true;
  }
  bool CallPage(const std::string& name, const std::vector<std::string>& args) override {
    std::string call = name;
    for (const auto& a : args) call += " " + a;
    // showStep follows almost every click, so it is left out; calls then holds just the page
    // functions worth comparing, and step() tells the position.
    if (name != "showStep") calls.push_back(call);
    return true;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return answerYes;
  }
  void ShowKeyMailInfo(const std::string& language) override { infoShown.push_back(language); }
  void EndWith(int r) override { result = r; }

  platform::ui::ValueMap values;
  std::vector<std::string> calls, messages, questions, infoShown;
  // Questions get No unless a test says otherwise, so an unexpected question cannot end the
  // wizard.
  bool answerYes = false;
  int result = 0;
};

// The account password "old pw" and the relay password "relay-pw" differ on purpose, so a test can
// tell which of the two was stored where.
Json::Value Accounts() {
  return standin::RegistryAccounts(
      {{"jerry@example.com", "old pw", "E9", "relay-pw", "jerry-pc", "broker.example", "relay.example", "JP"}});
}

class SignupLogicTest : public ::testing::Test {
 protected:
  SignupLogicTest() : certs(dir / "certs"), registry(dir.path(), certs, Accounts()), client(registry.registryUrl) {
    client.RequestOptions().caFile = certs.ca.string();
    settings.profilePath = dir / "profile.ini";
    // A fixed id in place of MakeClientId makes the stored antioverlap value predictable.
    logic = std::make_unique<CSignupLogic>(page, settings, client, "en", [] { return std::string(32, 'c'); });
    logic->OnDocumentComplete();
  }
  std::string Msg(int id) { return LoadAgentString(id, "en"); }
  // Sets form_valid as the real page's checks would; with valid false, ReadPage fails and no
  // request goes out. Fields not named keep their earlier values.
  void Fill(platform::ui::ValueMap v, bool valid = true) {
    for (auto& [k, x] : v) page.values[k] = x;
    page.values["form_valid"] = valid ? "1" : "0";
  }
  // Loads a fresh record from the profile file, so the tests see what was saved and not what the
  // shared settings object holds in memory.
  SettingsRecord Stored() {
    SettingsRecord again;
    again.profilePath = settings.profilePath;
    again.Load();
    return again;
  }
  // Goes from step 0 to 1 and 2, then has the key mailed to reach 3. A failed ASSERT here leaves
  // only this helper, not the test that called it.
  void ToKeyPage(const std::string& mail) {
    logic->OnBtnSignup();
    logic->OnNext();
    Fill({{"TextMailAddressCheck", mail}});
    logic->OnNext();
    ASSERT_EQ(logic->step(), 3) << testing::PrintToString(page.messages);
  }

  // The order of these members matters: they are built from top to bottom, and the registry needs
  // dir and certs, the client the registry's address, the logic the page, settings and client.
  // Destruction runs the other way, so the logic goes first.
  testsupport::TempDir dir;
  standin::Certificates certs;
  standin::RegistryStandin registry;
  NodeRegistryClient client;
  SettingsRecord settings;
  RecordingPage page;
  std::unique_ptr<CSignupLogic> logic;
};

TEST_F(SignupLogicTest, NewUserRoadStoresTheAccountScrambledAndEndsComplete) {
  EXPECT_EQ(page.values["lang"], "en");
  ToKeyPage("tom@example.com");
  EXPECT_EQ(page.infoShown, (std::vector<std::string>{"en"}));
  // The page language "en" leads to US and EN, and the "@" of the address is sent as %40.
  EXPECT_EQ(registry.LastRequest().body, "mail_addr=tom%40example.com&location=US&lang=EN&suffix=agent");
  std::string key = testsupport::ReadFile(registry.state() / "mail-tom@example.com.txt");

  Fill({{"TextSignupKey", key}, {"PasswordSignupPassword", "s3cret pw"}});
  logic->OnNext();
  ASSERT_EQ(logic->step(), 4) << testing::PrintToString(page.messages);
  // RecordingPage joins arguments with spaces, so these are three: the address, the password
  // "s3cret pw" and the node name "tom pc".
  EXPECT_EQ(page.calls, (std::vector<std::string>{"setAccount tom@example.com s3cret pw tom pc"}));
  EXPECT_EQ(page.values["span_mail_address"], "tom@example.com");
  EXPECT_EQ(page.values["span_nodename"], "tom pc");

  SettingsRecord s = Stored();
  EXPECT_EQ(s.account, "tom@example.com");
  EXPECT_EQ(s.password, "s3cret pw");
  EXPECT_EQ(s.nodeName, "tom pc");
  EXPECT_EQ(s.location, "US");
  EXPECT_EQ(s.relay.broker, "broker.invalid");
  EXPECT_FALSE(s.relay.account.empty());
  EXPECT_EQ(s.relay.password, "s3cret pw");
  EXPECT_EQ(s.relay.antioverlap, std::string(32, 'c'));
  std::string file = testsupport::ReadFile(settings.profilePath);
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << "the password is stored scrambled";
  struct stat st {};
  ASSERT_EQ(stat(settings.profilePath.c_str(), &st), 0);
  // Only the owner may read or write the profile, as it holds the account's passwords.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  logic->OnBtnLaunch();
  EXPECT_EQ(page.result, kSignupResultComplete);
}

TEST_F(SignupLogicTest, KeyMailFailuresShowTheirMessageAndStayOnTheMailPage) {
  logic->OnBtnSignup();
  logic->OnNext();
  ASSERT_EQ(logic->step(), 2);
  // Besides the listed err words, an empty answer, an unknown word, status 500 and a confirmation
  // address on another host must all end in the general message 105.
  struct Case {
    int status;
    const char* answer;
    int message;
  } cases[] = {{200, "err-001", 106}, {200, "err-003", 107}, {200, "err-006", 107}, {200, "err-007", 108},
               {200, "", 105},        {200, "err-099", 105}, {500, "https://x", 105},
               {200, "https://elsewhere.example/confirm.jsp", 105}};
  // The cases can share one wizard because each failure leaves it on step 2, ready for the next
  // click.
  for (const auto& c : cases) {
    registry.Answer("/qn/qnode/api/mchk.jsp", c.status, c.answer);
    page.messages.clear();
    Fill({{"TextMailAddressCheck", "a@example.com"}});
    logic->OnNext();
    EXPECT_EQ(logic->step(), 2) << c.answer;
    EXPECT_EQ(page.messages, (std::vector<std::string>{Msg(c.message)})) << c.answer;
  }
  EXPECT_TRUE(page.infoShown.empty());
  EXPECT_TRUE(Stored().account.empty());

  // Forgets the requests of the loop above, so that the check below sees only what this last click
  // sends.
  registry.ClearRequests();
  Fill({{"TextMailAddressCheck", "a@example.com"}}, false);
  logic->OnNext();
  EXPECT_EQ(logic->step(), 2);
  EXPECT_TRUE(registry.Requests().empty()) << "without the page's own checks nothing is asked";
}

TEST_F(SignupLogicTest, KeyFailuresGoBackAsTheRegistrySays) {
  ToKeyPage("ann@example.com");
  // "session-expire" has to stay last: it moves the wizard to step 2, and a further case would
  // then click on the mail page instead of the key page. A null call means that the page is told
  // nothing besides showStep.
  struct Case {
    const char* answer;
    int message;
    const char* call;
    int step;
  } cases[] = {{"err-100", 110, "backtoStart", 3}, {"err-101", 111, "backtoStart", 3},
               {"err-102", 109, "backtoStart", 3}, {"", 109, nullptr, 3},
               {"qnhost=a egid=b", 109, nullptr, 3}, {"session-expire", 112, "initStep", 2}};
  for (const auto& c : cases) {
    registry.Answer("/qn/qnode/api/confirm.jsp", 200, c.answer);
    page.messages.clear();
    page.calls.clear();
    Fill({{"TextSignupKey", "k"}, {"PasswordSignupPassword", "pw"}});
    logic->OnNext();
    EXPECT_EQ(logic->step(), c.step) << c.answer;
    EXPECT_EQ(page.messages, (std::vector<std::string>{Msg(c.message)})) << c.answer;
    EXPECT_EQ(page.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.answer;
  }
  // Signup writes the profile only after a confirmed key, so no failure may leave an account on
  // disk.
  EXPECT_TRUE(Stored().account.empty());
}

TEST_F(SignupLogicTest, ExistingAccountRoadTakesTheRegistrysValues) {
  logic->OnBtnReConfig();
  ASSERT_EQ(logic->step(), 5);
  Fill({{"TextReConfigMailAddress", "jerry@example.com"}, {"PasswordReConfigPassword", "wrong"}});
  logic->OnNext();
  EXPECT_EQ(logic->step(), 5);
  EXPECT_EQ(page.messages, (std::vector<std::string>{Msg(113)}));
  EXPECT_EQ(page.calls, (std::vector<std::string>{"backtoStart"}));

  // The address is still in the page's map from the first attempt, so only the password is filled
  // in again.
  Fill({{"PasswordReConfigPassword", "old pw"}});
  logic->OnNext();
  ASSERT_EQ(logic->step(), 6) << testing::PrintToString(page.messages);
  SettingsRecord s = Stored();
  EXPECT_EQ(s.account, "jerry@example.com");
  EXPECT_EQ(s.password, "old pw");
  EXPECT_EQ(s.nodeName, "jerry-pc") << "a node name with \"err\" in it is no error";
  EXPECT_EQ(s.proxy, "relay.example");
  EXPECT_EQ(s.location, "JP");
  EXPECT_EQ(s.relay.broker, "broker.example");
  EXPECT_EQ(s.relay.account, "E9");
  EXPECT_EQ(s.relay.password, "relay-pw");
  EXPECT_EQ(page.values["span_mail_address"], "jerry@example.com");
  // The wizard is on step 6 while this button belongs to step 4, so the result keeps its initial
  // 0.
  logic->OnBtnLaunch();
  EXPECT_EQ(page.result, 0) << "the launch button of the other road does nothing";
  logic->OnBtnLaunch2();
  EXPECT_EQ(page.result, kSignupResultComplete);
}

TEST_F(SignupLogicTest, ASignInWithoutProxyAndLocationStoresThemEmpty) {
  // A leftover value in memory that the sign-in has to replace, although the answer below names no
  // proxy.
  settings.proxy = "stale.example";
  registry.Answer("/qn/qnode/api/getegid.jsp", 200, "qnhost=h\r\negid=E\r\nbrk=b\r\npassword=r\r\n");
  logic->OnBtnReConfig();
  Fill({{"TextReConfigMailAddress", "x@example.com"}, {"PasswordReConfigPassword", "p"}});
  logic->OnNext();
  ASSERT_EQ(logic->step(), 6);
  EXPECT_EQ(Stored().proxy, "");
  EXPECT_EQ(Stored().location, "");
  // The answer's lines end in "\r\n"; the value must be "b" and not "b\r".
  EXPECT_EQ(Stored().relay.broker, "b") << "no carriage return is stored";

  registry.Answer("/qn/qnode/api/getegid.jsp", 200, "");
  // The first wizard stands on step 6, from which BtnReConfig does not lead to step 5, so a new
  // one is needed. The page keeps its fields and form_valid, which is why the next click does
  // reach the registry.
  SignupLogicTest::logic = std::make_unique<CSignupLogic>(page, settings, client, "en");
  logic->OnDocumentComplete();
  logic->OnBtnReConfig();
  page.messages.clear();
  logic->OnNext();
  EXPECT_EQ(logic->step(), 5);
  EXPECT_EQ(page.messages, (std::vector<std::string>{Msg(109)})) << "an empty answer is a failure";
}

TEST_F(SignupLogicTest, BackAndCloseAskBeforeAbandoning) {
  logic->OnBack();  // step 0
  EXPECT_EQ(page.questions, (std::vector<std::string>{Msg(103)}));
  EXPECT_EQ(page.result, 0) << "No keeps the wizard";
  logic->OnBtnSignup();
  logic->OnNext();
  // From step 2 the back button goes to step 1 without asking; only steps 0 and 1 put the
  // question.
  logic->OnBack();
  EXPECT_EQ(logic->step(), 1);
  logic->OnClose();
  EXPECT_EQ(page.result, 0);
  page.answerYes = true;
  // Yes ends the wizard from step 1, and the step stays at 1 because Abandon does not change it.
  logic->OnClose();
  EXPECT_EQ(page.result, kSignupResultAbandoned);
  logic->OnNext();
  EXPECT_EQ(logic->step(), 1) << "nothing moves once the wizard has ended";
}

TEST_F(SignupLogicTest, BackOnTheFinishedPageAbandonsWithTheAccountKept) {
  ToKeyPage("kim@example.com");
  Fill({{"TextSignupKey", testsupport::ReadFile(registry.state() / "mail-kim@example.com.txt")},
        {"PasswordSignupPassword", "pw"}});
  logic->OnNext();
  ASSERT_EQ(logic->step(), 4);
  logic->OnBack();
  EXPECT_EQ(page.result, kSignupResultAbandoned);
  // Unlike back on the first pages, back on step 4 must end the wizard without a question.
  EXPECT_TRUE(page.questions.empty());
  EXPECT_EQ(Stored().account, "kim@example.com") << "the next start finds the account";
}

TEST_F(SignupLogicTest, JapaneseAsksForTheJapaneseRegion) {
  // A second wizard on the same page and settings; its OnDocumentComplete replaces the page's
  // "lang" with "ja", which SendSignupKey then reads back.
  CSignupLogic ja(page, settings, client, "ja");
  ja.OnDocumentComplete();
  ja.OnBtnSignup();
  ja.OnNext();
  Fill({{"TextMailAddressCheck", "jp@example.com"}});
  ja.OnNext();
  EXPECT_EQ(ja.step(), 3);
  EXPECT_EQ(registry.LastRequest().body, "mail_addr=jp%40example.com&location=JP&lang=JP&suffix=agent");
  // Checked in memory, since at step 3 the record has not been saved yet.
  EXPECT_EQ(settings.location, "JP");
}

TEST(ClientIdTest, ThirtyTwoCharactersOfTheAlphabetFromTheSecureSource) {
  std::string a = MakeClientId(), b = MakeClientId();
  ASSERT_EQ(a.size(), 32u);
  // Two equal ids among 35^32 possible ones would point to a broken source, not to chance.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxy"), std::string::npos) << a;
}

}  // namespace
