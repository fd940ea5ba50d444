// The registry client against the registry stand-in over HTTPS (test CA): the
// forms as the registry receives them, the whole signup road, and canned
// answers for every way an answer can be wrong.
#include "agent/app/registry/NodeRegistry.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "tools/registry-standin/RegistryStandin.h"

namespace {

const char kMail[] = "jerry@example.com";
// Holds "&", a space and "+", which would break or change the form if sent as they are; encoded it
// reads "p%26ss+w%2Brd".
const char kPassword[] = "p&ss w+rd";
const std::string kApi = "/qn/qnode/api/";

Json::Value Accounts() {
  return standin::RegistryAccounts(
      {{kMail, kPassword, "E77", "relay-secret", "jerry-pc", "broker.example:443", "relay.example", "US"}});
}

class NodeRegistryTest : public ::testing::Test {
 protected:
  // The client must be given the test CA: certificates are checked, and without it the calls would
  // end as kNoAnswer.
  NodeRegistryTest() : certs(dir / "certs"), registry(dir.path(), certs, Accounts()), client(registry.registryUrl) {
    client.RequestOptions().caFile = certs.ca.string();
  }

  // One canned answer for a path (kept until replaced).
  void Answer(const std::string& file, int status, const std::string& body, bool chunked = false,
              int delayMs = 0) {
    Json::Value rule;
    rule["path"] = kApi + file;
    rule["status"] = status;
    rule["body"] = body;
    if (chunked) rule["chunked"] = true;
    if (delayMs) rule["delay_ms"] = delayMs;
    // SetOverrides takes a list of rules; a list with one entry is passed, so one path at a time
    // has a canned answer.
    Json::Value rules(Json::arrayValue);
    rules.append(rule);
    registry.SetOverrides(rules);
  }
  std::string ConfirmAddress() const { return registry.registryUrl + kApi + "confirm.jsp"; }
  Json::Value StoredAccount() {
    Json::Value v;
    std::istringstream in(testsupport::ReadFile(registry.state() / "accounts.json"));
    in >> v;
    for (const auto& a : v["accounts"])
      if (a["mail"].asString() == kMail) return a;
    return {};
  }

  testsupport::TempDir dir;
  standin::Certificates certs;
  standin::RegistryStandin registry;
  NodeRegistryClient client;
};

// The node name "jerry-pc" contains "err", so a search through the whole answer would wrongly
// report a refusal.
TEST_F(NodeRegistryTest, AccountInfoIsAnExactFormAndANodeNameWithErrIsNoError) {
  RegistryReply r = client.RequestAccountInfo(kMail, kPassword);
  ASSERT_TRUE(r.ok()) << r.text;
  EXPECT_EQ(r.Value("qnhost"), "jerry-pc");
  EXPECT_EQ(r.Value("egid"), "E77");
  EXPECT_EQ(r.Value("password"), "relay-secret");
  EXPECT_EQ(r.Value("brk"), "broker.example:443");
  EXPECT_EQ(r.Value("proxy"), "relay.example");
  EXPECT_EQ(r.Value("location"), "US");

  // Taken before the next call, which would replace it as the last request.
  auto req = registry.LastRequest();
  EXPECT_TRUE(req.secure);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, kApi + "getegid.jsp");
  // Compared as one string, which fixes the order of the fields as well as their encoding, with
  // "suffix" last.
  EXPECT_EQ(req.body, "mail_addr=jerry%40example.com&password=p%26ss+w%2Brd&suffix=agent");
  EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");

  // Refused with status 200 and a word in the text, so the outcome comes from JudgeWord and not
  // from the status.
  RegistryReply wrong = client.RequestAccountInfo(kMail, "nope");
  EXPECT_EQ(wrong.outcome, RegistryOutcome::kRefused);
  EXPECT_EQ(wrong.errorWord, "err-001");
}

TEST_F(NodeRegistryTest, SignupRoadMakesTheAccountAtTheRegistry) {
  const std::string mail = "new@example.com";
  RegistryReply sent = client.RequestSignupKeyMail(mail, "JP", "JP");
  ASSERT_TRUE(sent.ok()) << sent.text;
  EXPECT_EQ(sent.text, ConfirmAddress());
  EXPECT_EQ(registry.LastRequest().body, "mail_addr=new%40example.com&location=JP&lang=JP&suffix=agent");
  std::string key = testsupport::ReadFile(registry.state() / ("mail-" + mail + ".txt"));

  // A wrong key does not use up the signup: the right one is still accepted right after it.
  RegistryReply wrongKey = client.ConfirmSignupKey(sent.text, mail, "pw", key + "x");
  EXPECT_EQ(wrongKey.outcome, RegistryOutcome::kRefused);
  EXPECT_EQ(wrongKey.errorWord, "err-100");

  RegistryReply made = client.ConfirmSignupKey(sent.text, mail, "pw", key);
  ASSERT_TRUE(made.ok()) << made.text;
  EXPECT_EQ(made.Value("qnhost"), "new pc") << "%20 is a space in the item list";
  EXPECT_FALSE(made.Value("egid").empty());
  EXPECT_EQ(made.Value("brk"), "broker.invalid");
  EXPECT_EQ(registry.LastRequest().body, "mail_addr=new%40example.com&password=pw&mail_key=" + key + "&suffix=agent");

  // The key works once. The second use also shows that a word without the "err-" prefix reaches
  // the caller.
  RegistryReply again = client.ConfirmSignupKey(sent.text, mail, "pw", key);
  EXPECT_EQ(again.errorWord, "session-expire");
  // The new account can sign in, so the confirmation stored it with its password.
  EXPECT_TRUE(client.RequestAccountInfo(mail, "pw").ok());
}

TEST_F(NodeRegistryTest, ChangesReachTheRegistry) {
  // The "&" in the name must arrive as part of the value; unencoded it would cut the name to "Tom
  // " and begin another field.
  EXPECT_TRUE(client.ChangeNodeName(kMail, kPassword, "Tom & Jerry pc").ok());
  EXPECT_EQ(registry.LastRequest().body,
            "mail_addr=jerry%40example.com&password=p%26ss+w%2Brd&qnhost=Tom+%26+Jerry+pc&suffix=agent");
  EXPECT_EQ(StoredAccount()["qnhost"].asString(), "Tom & Jerry pc");

  // The location change must bring a broker back, since "brk" is the key that makes it a success.
  RegistryReply moved = client.ChangeNodeLocation(kMail, kPassword, "V6");
  ASSERT_TRUE(moved.ok()) << moved.text;
  EXPECT_EQ(moved.Value("brk"), "broker.example:443");
  EXPECT_EQ(StoredAccount()["location"].asString(), "V6");

  EXPECT_TRUE(client.ChangeNodePassword(kMail, kPassword, "new secret").ok());
  EXPECT_EQ(registry.LastRequest().body,
            "mail_addr=jerry%40example.com&cur_pass=p%26ss+w%2Brd&new_pass=new+secret&suffix=agent");
  EXPECT_EQ(StoredAccount()["password"].asString(), "new secret");

  // Signs in with the password that was just replaced, so the refusal proves that the change took
  // effect.
  RegistryReply refused = client.ChangeNodeName(kMail, kPassword, "x");
  EXPECT_EQ(refused.outcome, RegistryOutcome::kRefused) << "the old password is no longer valid";
  EXPECT_EQ(refused.errorWord, "err-001");
}

// Every operation with canned answers: success, its error words, empty,
// partial, another status, chunked, and values ending in a carriage return.
TEST_F(NodeRegistryTest, AnswersAreJudgedByStatusFormAndErrorWord) {
  using Op = std::function<RegistryReply()>;
  // Each operation is wrapped into a call without arguments, so the table below can run them all
  // through one loop. They share the fixture's client and run after Answer has set the canned
  // text.
  Op info = [&] { return client.RequestAccountInfo(kMail, kPassword); };
  Op mail = [&] { return client.RequestSignupKeyMail("a@example.com", "US", "EN"); };
  Op confirm = [&] { return client.ConfirmSignupKey(ConfirmAddress(), "a@example.com", "pw", "k"); };
  Op pass = [&] { return client.ChangeNodePassword(kMail, kPassword, "n"); };
  Op name = [&] { return client.ChangeNodeName(kMail, kPassword, "n"); };
  Op loc = [&] { return client.ChangeNodeLocation(kMail, kPassword, "JP"); };
  // Carriage returns end the lines, "proxy" is there but empty, and "location" is missing: a
  // complete answer all the same, as neither of the two is required.
  const std::string full = "qnhost=jerry-pc\r\negid=E1\r\nbrk=b.example\r\npassword=r\r\nproxy=\r\n";
  // One row is one canned answer and its expected judgement. The rows with status 500 and 503
  // carry bodies that would succeed with 200, so they show that the status is judged first.
  struct Case {
    const char* what;
    Op* op;
    std::string file;
    int status;
    std::string body;
    bool chunked;
    RegistryOutcome outcome;
    std::string word;   // the error word, or "key=value" that must be read
  } cases[] = {
      {"info CRLF lines", &info, "getegid.jsp", 200, full, false, RegistryOutcome::kSuccess, "qnhost=jerry-pc"},
      {"info chunked", &info, "getegid.jsp", 200, full, true, RegistryOutcome::kSuccess, "brk=b.example"},
      {"info without location", &info, "getegid.jsp", 200, full, false, RegistryOutcome::kSuccess, "location="},
      {"info error", &info, "getegid.jsp", 200, "err-001\n", false, RegistryOutcome::kRefused, "err-001"},
      {"info bare err", &info, "getegid.jsp", 200, "err", false, RegistryOutcome::kRefused, "err"},
      {"info empty", &info, "getegid.jsp", 200, "", false, RegistryOutcome::kBadAnswer, ""},
      {"info partial", &info, "getegid.jsp", 200, "qnhost=a\negid=1\n", false, RegistryOutcome::kBadAnswer, ""},
      {"info cut chunked", &info, "getegid.jsp", 200, "qnhost=a\n", true, RegistryOutcome::kBadAnswer, ""},
      {"info 500 page", &info, "getegid.jsp", 500, full, false, RegistryOutcome::kNoAnswer, ""},
      {"mail 404", &mail, "mchk.jsp", 404, "", false, RegistryOutcome::kNoAnswer, ""},
      {"mail empty", &mail, "mchk.jsp", 200, "  \n", false, RegistryOutcome::kBadAnswer, ""},
      {"mail other host", &mail, "mchk.jsp", 200, "https://elsewhere.example/confirm.jsp", false,
       RegistryOutcome::kBadAnswer, ""},
      {"mail plain http", &mail, "mchk.jsp", 200, "http://127.0.0.1/confirm.jsp", false, RegistryOutcome::kBadAnswer,
       ""},
      {"confirm items", &confirm, "confirm.jsp", 200, "qnhost=my%20pc egid=E2 brk=b\r\n", true,
       RegistryOutcome::kSuccess, "brk=b"},
      {"confirm no brk", &confirm, "confirm.jsp", 200, "qnhost=a egid=E2", false, RegistryOutcome::kBadAnswer, ""},
      {"confirm empty", &confirm, "confirm.jsp", 200, "", false, RegistryOutcome::kBadAnswer, ""},
      {"password ok", &pass, "chpass.jsp", 200, "ok", true, RegistryOutcome::kSuccess, ""},
      {"password error", &pass, "chpass.jsp", 200, "err-001", false, RegistryOutcome::kRefused, "err-001"},
      {"password empty", &pass, "chpass.jsp", 200, "", false, RegistryOutcome::kBadAnswer, ""},
      {"name error", &name, "chnode.jsp", 200, "err-002\r\n", false, RegistryOutcome::kRefused, "err-002"},
      {"name 503", &name, "chnode.jsp", 503, "ok", false, RegistryOutcome::kNoAnswer, ""},
      {"name empty", &name, "chnode.jsp", 200, "", false, RegistryOutcome::kBadAnswer, ""},
      {"location lines", &loc, "chloc.jsp", 200, "location=JP\r\nbrk=nb.example\r\n", false,
       RegistryOutcome::kSuccess, "brk=nb.example"},
      {"location no brk", &loc, "chloc.jsp", 200, "location=JP\n", false, RegistryOutcome::kBadAnswer, ""},
      {"location error", &loc, "chloc.jsp", 200, "err-001", false, RegistryOutcome::kRefused, "err-001"},
  };
  // The words for the key mail are tried one by one, since the caller gets the exact word and not
  // just the refusal.
  for (const char* word : {"err-001", "err-002", "err-003", "err-004", "err-005", "err-006", "err-007"}) {
    Answer("mchk.jsp", 200, word);
    RegistryReply r = mail();
    EXPECT_EQ(r.outcome, RegistryOutcome::kRefused) << word;
    EXPECT_EQ(r.errorWord, word);
  }
  // The confirmation has two prefixes; "session-expire" is the word that needs the second.
  for (const char* word : {"err-100", "err-101", "err-102", "session-expire"}) {
    Answer("confirm.jsp", 200, word);
    RegistryReply r = confirm();
    EXPECT_EQ(r.outcome, RegistryOutcome::kRefused) << word;
    EXPECT_EQ(r.errorWord, word);
  }
  // Each round replaces the canned answer before it, so the rows do not depend on one another.
  for (const auto& c : cases) {
    Answer(c.file, c.status, c.body, c.chunked);
    RegistryReply r = (*c.op)();
    EXPECT_EQ(r.outcome, c.outcome) << c.what << ": " << r.text;
    size_t eq = c.word.find('=');
    if (c.outcome == RegistryOutcome::kRefused) {
      EXPECT_EQ(r.errorWord, c.word) << c.what;
    } else if (eq != std::string::npos) {
      // The expected item is split at its "=", so "location=" asks for the value "", which is also
      // what Value gives for a missing key.
      EXPECT_EQ(r.Value(c.word.substr(0, eq)), c.word.substr(eq + 1)) << c.what;
    }
    // Holds for partial answers too: "qnhost=a" was parsed there, but JudgeKeys cleared it again.
    if (c.outcome != RegistryOutcome::kSuccess) {
      EXPECT_TRUE(r.values.empty()) << c.what;
    }
  }
}

// The addresses fail for different reasons: another host, plain http, a host that merely begins
// with the registry's, and text after a blank.
TEST_F(NodeRegistryTest, TheConfirmationGetsThePasswordOnlyOverHttpsOnTheRegistrysHost) {
  // Keeps the colon, giving ":PORT", so the first two addresses differ from the real one in host
  // or scheme but not in port.
  std::string port = registry.registryUrl.substr(registry.registryUrl.rfind(':'));
  for (const std::string& address : std::vector<std::string>{"https://elsewhere.example" + port + kApi + "confirm.jsp",
                                                             "http://127.0.0.1" + port + kApi + "confirm.jsp",
                                                             "https://127.0.0.1.elsewhere.example/https",
                                                             ConfirmAddress() + " trailing"}) {
    // Emptied for each address, so a request seen below can only come from this round.
    registry.ClearRequests();
    RegistryReply r = client.ConfirmSignupKey(address, "a@example.com", "secret", "k");
    EXPECT_EQ(r.outcome, RegistryOutcome::kNoAnswer) << address;
    EXPECT_TRUE(registry.Requests().empty()) << address;
  }
  // Port and path are not compared, so another port on the same host is accepted.
  EXPECT_TRUE(client.IsRegistryAddress("https://127.0.0.1:1/other/path"));
}

// Waiting is tried in three ways: a late answer, a pause within the answer, and a delay longer
// than the limit.
TEST_F(NodeRegistryTest, ASlowRegistryIsAwaitedUntilTheReceiveTimeOut) {
  // The delay of 1500 ms stays within the client's default time-outs.
  Answer("chnode.jsp", 200, "ok", false, 1500);
  EXPECT_TRUE(client.ChangeNodeName(kMail, kPassword, "n").ok());

  Json::Value rule;
  rule["path"] = kApi + "chnode.jsp";
  rule["body"] = "ok-and-some-more-text";
  // Set by hand because Answer has no parameter for a stall.
  rule["stall_ms"] = 1200;
  Json::Value rules(Json::arrayValue);
  rules.append(rule);
  registry.SetOverrides(rules);
  RegistryReply stalled = client.ChangeNodeName(kMail, kPassword, "n");
  EXPECT_TRUE(stalled.ok());
  EXPECT_EQ(stalled.text, "ok-and-some-more-text") << "a pause inside the answer does not cut it";

  Answer("chnode.jsp", 200, "ok", false, 3000);
  // Shortened last, because the options stay with the client and the calls above need the longer
  // limit. With 500 ms allowed and 3000 ms of delay, the call gives up first.
  client.RequestOptions().timeouts.receive = std::chrono::milliseconds(500);
  EXPECT_EQ(client.ChangeNodeName(kMail, kPassword, "n").outcome, RegistryOutcome::kNoAnswer);
}

// Two failures without a usable reply: a port where nothing is expected to listen, and a server
// whose certificate the client's CA did not sign. Both must end as kNoAnswer, not as a refusal.
TEST_F(NodeRegistryTest, NoRegistryIsNoAnswer) {
  NodeRegistryClient nowhere("https://127.0.0.1:" + std::to_string(testsupport::FreePort()));
  nowhere.RequestOptions().caFile = certs.ca.string();
  EXPECT_EQ(nowhere.ChangeNodeName(kMail, kPassword, "n").outcome, RegistryOutcome::kNoAnswer);
  NodeRegistryClient untrusted(registry.registryUrl);
  untrusted.RequestOptions().caFile = certs.otherCa.string();
  EXPECT_EQ(untrusted.RequestAccountInfo(kMail, kPassword).outcome, RegistryOutcome::kNoAnswer);
}

// In CP932 the second byte of a character can be a plain letter: "ド" is 83 68 and appears as
// "%83h". The empty suffix of the first form must leave no "suffix=" behind.
TEST(NodeRegistryFormTest, FieldsAreCp932FormEncodedInOrder) {
  EXPECT_EQ(BuildRegistryForm({{"qnhost", "ノード pc"}, {"password", "a&b=c%"}}, ""),
            "qnhost=%83m%81%5B%83h+pc&password=a%26b%3Dc%25");
  EXPECT_EQ(BuildRegistryForm({{"mail_addr", "x@y"}}, "agent"), "mail_addr=x%40y&suffix=agent");
}

// The whole map is compared, so the "" entry for a closing line end or a piece without a key is
// part of what is expected. JudgeKeys removes it later; the parser itself does not.
TEST(NodeRegistryFormTest, KeyValueRepliesSplitAsTheRegistryWritesThem) {
  struct Case {
    std::string reply;
    bool space;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"qnhost=abc\negid=1\n", false, {{"qnhost", "abc"}, {"egid", "1"}, {"", ""}}},
      {"qnhost=my%20pc brk=x", true, {{"qnhost", "my pc"}, {"brk", "x"}}},
      {"=x\na=b=c\na=second", false, {{"", ""}, {"a", "b=c"}}},
      {"brk=b\r\nk=\r\n", false, {{"brk", "b"}, {"k", ""}, {"", ""}}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    // A new map for each case, since the parser keeps what it finds there and earlier values would
    // win.
    std::map<std::string, std::string> got;
    ParseKeyValueReply(c.reply, got, c.space);
    EXPECT_EQ(got, c.want) << c.reply;
  }
}

TEST(NodeRegistryFormTest, TheErrorWordStandsAtTheHeadOfTheAnswer) {
  struct Case {
    const char* reply;
    const char* word;
  } cases[] = {
      {"err-003", "err-003"}, {"  err-001\r\n", "err-001"}, {"qnhost=jerry-pc\negid=1", ""},
      {"qnhost=terry egid=err-1", ""}, {"https://h/err-001", ""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RegistryErrorWord(c.reply, {"err"}), c.word) << c.reply;
}

}  // namespace
