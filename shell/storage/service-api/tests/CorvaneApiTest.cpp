#include "shell/storage/service-api/CorvaneApi.h"

#include <gtest/gtest.h>

#include "shell/storage/log/SessionLog.h"
#include "tests/support/TestSupport.h"
#include "tools/registry-standin/RegistryStandin.h"

namespace {

// Both values hold characters with a meaning in a form body, so an encoding slip shows:
// "p&ss=w+rd% 1" has to arrive as "p%26ss%3Dw%2Brd%25+1", and the "+" and "@" of the address as
// %2B and %40.
const char kMail[] = "user+1@example.com";
const char kPassword[] = "p&ss=w+rd% 1";

Json::Value Node(const char* name, const char* login, const char* suffix, const char* address, int flag) {
  Json::Value n(Json::arrayValue);
  n.append(name);
  n.append(login);
  n.append(suffix);
  n.append(address);
  n.append(flag);
  return n;
}

// One account with six nodes, of which the pc, disk and tv rows become records. The disk row has
// no name and no address; the tv row has a comma in its name, the character that also separates
// the fields of a registry line.
Json::Value Accounts() {
  Json::Value a;
  a["mail"] = kMail;
  a["password"] = kPassword;
  a["egid"] = "E123";
  a["relay_password"] = "relay-secret";
  a["qnhost"] = "my pc";
  a["brk"] = "broker.example:443";
  a["proxy"] = "";
  a["location"] = "jp";
  Json::Value& nodes = a["nodes"];
  nodes.append(Node("Desk PC", kMail, "pc", "relay.example", 1));
  nodes.append(Node("Old Mac", kMail, "mac", "mac.example", 1));       // kind 2: not imported
  nodes.append(Node("Site", kMail, "web", "web.example", 1));          // names no kind
  nodes.append(Node("Fridge", kMail, "toaster", "fridge.example", 1));  // unknown word
  nodes.append(Node("", "disk-login", "disk", "", 1));
  nodes.append(Node("Living, room", kMail, "tv", "10.0.0.5:8081", 0));
  Json::Value root;
  root["accounts"].append(a);
  root["redirects"]["/s/tls"] = "https://share.example/folder/x";
  root["redirects"]["/s/plain"] = "http://share.example:80/";
  root["redirects"]["/s/port"] = "http://share.example:8080/a?b=1";
  root["redirects"]["/s/ftp"] = "ftp://share.example/x";
  root["redirects"]["/s/found"]["status"] = 302;
  root["redirects"]["/s/found"]["location"] = "http://share.example/";
  return root;
}

class CorvaneApiTest : public ::testing::Test {
 protected:
  CorvaneApiTest() : certs(dir / "certs"), registry(dir.path(), certs, Accounts()) {
    ServiceEndpoints e;
    e.registry = registry.registryUrl;
    e.push = registry.pushUrl;
    api = std::make_unique<CCorvaneApi>(e);
    api->RequestOptions().caFile = certs.ca.string();
    OpenSessionLog(dir / "session.log");
  }
  ~CorvaneApiTest() override { CloseSessionLog(); }
  // Closes the log before reading it, then continues in session2.log. Later lines are not in the
  // text returned, and a second call would read session.log again, so call this once, after the
  // steps to be checked.
  std::string Log() {
    CloseSessionLog();
    std::string text = testsupport::ReadFile(dir / "session.log");
    OpenSessionLog(dir / "session2.log");
    return text;
  }

  // Members are constructed in this order: dir has to precede certs, and both have to precede
  // registry, whose constructor uses them.
  testsupport::TempDir dir;
  standin::Certificates certs;
  standin::RegistryStandin registry;
  std::unique_ptr<CCorvaneApi> api;
};

TEST_F(CorvaneApiTest, RelayAccountFormIsExactAndThePasswordStaysOutOfTheLog) {
  // proxy starts as "stale" to show that an empty value in the answer overwrites the output.
  std::string egid, qnhost, relay, brk, proxy = "stale";
  ASSERT_EQ(api->GetVnAccount(6, kMail, kPassword, &egid, &qnhost, &relay, &brk, &proxy), 200);
  EXPECT_EQ(egid, "E123");
  EXPECT_EQ(qnhost, "my pc") << "a value with a space is read whole";
  EXPECT_EQ(relay, "relay-secret");
  EXPECT_EQ(brk, "broker.example:443");
  EXPECT_EQ(proxy, "") << "an empty value does not swallow the next line";

  auto r = registry.LastRequest();
  EXPECT_TRUE(r.secure);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/qn/qnode/api/getegid.jsp");
  EXPECT_EQ(r.body, "mail_addr=user%2B1%40example.com&password=p%26ss%3Dw%2Brd%25+1&suffix=agent");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.HasHeader("Authorization")) << "credentials only when the server asks";

  std::string log = Log();
  EXPECT_NE(log.find("CCorvaneApi::GetVnAccount() invoked..."), std::string::npos);
  EXPECT_NE(log.find("egid=E123"), std::string::npos) << log;
  EXPECT_EQ(log.find("relay-secret"), std::string::npos) << log;
  EXPECT_EQ(log.find("password="), std::string::npos) << log;
  EXPECT_EQ(log.find("w+rd"), std::string::npos) << log;
}

TEST_F(CorvaneApiTest, RelayAccountRefusesKindsOutsideOneToNineWithoutARequest) {
  for (int kind : {0, 10, -1}) EXPECT_EQ(api->GetVnAccount(kind, kMail, kPassword, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(registry.Requests().empty());
  EXPECT_NE(Log().find("CCorvaneApi::GetVnAccount(): invalid device type: \"10\""), std::string::npos);
}

// The "redirect" line may be absent, but without "brk" the whole answer fails: egid stays empty
// although the fourth reply holds egid=A, so it is not written before the answer is known to be
// complete.
TEST_F(CorvaneApiTest, RelayAccountRepliesAreReadByKey) {
  struct Case {
    const char* reply;
    int result;
    const char* egid;
  } cases[] = {
      {"egid=A\npassword=p\nqnhost=h\nbrk=b\nproxy=x\nlocation=jp\nredirect=0\n", 200, "A"},
      {"egid=A\npassword=p\nqnhost=h\nbrk=b\nproxy=x\nlocation=jp\n", 200, "A"},  // no "redirect" line
      {"qnhost=h\r\nbrk=b\r\nproxy=\r\negid=B\r\npassword=p\r\n", 200, "B"},     // any order, CRLF
      {"egid=A\npassword=p\nqnhost=h\nproxy=x\n", -1, ""},                        // no "brk"
      {"err-001", -1, ""},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    registry.Answer("/qn/qnode/api/getegid.jsp", 200, c.reply);
    std::string egid;
    EXPECT_EQ(api->GetVnAccount(1, kMail, kPassword, &egid, nullptr, nullptr, nullptr, nullptr), c.result) << c.reply;
    EXPECT_EQ(egid, c.egid) << c.reply;
  }
  registry.Answer("/qn/qnode/api/getegid.jsp", 503, "busy");
  EXPECT_EQ(api->GetVnAccount(1, kMail, kPassword, nullptr, nullptr, nullptr, nullptr, nullptr), 503);
}

TEST_F(CorvaneApiTest, AccountNodesBecomeNodeRecords) {
  std::vector<std::unique_ptr<CNodeItem>> nodes;
  // This earlier record has to be gone after the call, or the size check would find four records.
  nodes.push_back(std::make_unique<CNodeItem>());
  ASSERT_EQ(api->GetVnAccounts(kMail, nodes, kPassword), 200);
  EXPECT_EQ(registry.LastRequest().body, "mail_addr=user%2B1%40example.com&password=p%26ss%3Dw%2Brd%25+1");

  // The kind is a number kept as text: pc gives 1, disk 9, tv 4. Without a name the title falls
  // back to the login while nodeName stays empty.
  struct Expected {
    const char *title, *nodeName, *userName, *address, *password, *kind;
  } expected[] = {
      {"Desk PC", "Desk PC", kMail, "relay.example", kPassword, "1"},
      {"disk-login", "", "disk-login", "", kPassword, "9"},
      {"Living, room", "Living, room", kMail, "10.0.0.5:8081", "", "4"},
  };
  ASSERT_EQ(nodes.size(), std::size(expected));
  for (size_t i = 0; i < nodes.size(); ++i) {
    const CNodeItem& n = *nodes[i];
    EXPECT_EQ(n.title, expected[i].title);
    EXPECT_EQ(n.nodeName, expected[i].nodeName);
    EXPECT_EQ(n.userName, expected[i].userName);
    EXPECT_EQ(n.address, expected[i].address);
    EXPECT_EQ(n.password, expected[i].password);
    EXPECT_EQ(n.nodeKind, expected[i].kind);
    EXPECT_EQ(n.nodeType, "1");
    EXPECT_EQ(n.folder, "/");
    EXPECT_EQ(n.sortCode, "0");
    EXPECT_EQ(n.listStyleCode, "0");
  }
}

TEST_F(CorvaneApiTest, AccountNodeLinesThatAreCutOrShortArePassedOver) {
  // B has three fields instead of five. C has all five but no closing line feed, which marks a
  // line as cut, so one record remains.
  registry.Answer("/qn/qnode/api/getnode2.jsp", 200, "A,u,pc,a.example,1\nB,u,pc\nC,u,pc,c.example,0");
  std::vector<std::unique_ptr<CNodeItem>> nodes;
  ASSERT_EQ(api->GetVnAccounts(kMail, nodes, kPassword), 200);
  ASSERT_EQ(nodes.size(), 1u) << "a short line and the line without line feed are lost";
  EXPECT_EQ(nodes[0]->title, "A");

  registry.Answer("/qn/qnode/api/getnode2.jsp", 500, "oops");
  nodes.push_back(std::make_unique<CNodeItem>());
  EXPECT_EQ(api->GetVnAccounts(kMail, nodes, kPassword), 500);
  EXPECT_TRUE(nodes.empty());
}

TEST_F(CorvaneApiTest, CredentialsGoOutOnlyAfterTheServersChallenge) {
  Json::Value rule;
  rule["path"] = "/qn/qnode/api/getnode2.jsp";
  rule["status"] = 401;
  rule["headers"]["WWW-Authenticate"] = "Basic realm=\"registry\"";
  // The override applies once: the first request meets the 401 and the repeat, made within the
  // same API call, gets the normal answer.
  rule["times"] = 1;
  Json::Value rules(Json::arrayValue);
  rules.append(rule);
  registry.SetOverrides(rules);
  std::vector<std::unique_ptr<CNodeItem>> nodes;
  EXPECT_EQ(api->GetVnAccounts(kMail, nodes, kPassword), 200);
  auto requests = registry.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic " + Base64Encode(std::string(kMail) + ":" + kPassword));
}

// Path and query of the target are dropped. Only ports 0 and 80 are left out, so https without a
// port yields ":443" while http with ":80" comes back bare. A failure leaves the output as it was,
// hence the "stale" start value.
TEST_F(CorvaneApiTest, RedirectGivesSchemeHostAndPort) {
  struct Case {
    const char* path;
    int result;
    const char* redirect;
  } cases[] = {
      {"/s/tls", 200, "https://share.example:443"},
      {"/s/plain", 200, "http://share.example"},
      {"/s/port", 200, "http://share.example:8080"},
      {"/s/found", -1, "stale"},  // 302 is not the service's redirect
      {"/s/ftp", -1, "stale"},
      {"/s/none", -1, "stale"},
  };
  for (const auto& c : cases) {
    std::string redirect = "stale";
    EXPECT_EQ(api->GetVnRedirect(registry.pushUrl + c.path, redirect), c.result) << c.path;
    EXPECT_EQ(redirect, c.redirect) << c.path;
  }
  auto r = registry.LastRequest();
  EXPECT_EQ(r.method, "HEAD");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain");
}

TEST_F(CorvaneApiTest, PushWakesTheNamedNode) {
  EXPECT_EQ(api->NotifyCorvane(kMail, "Desk PC", kPassword), 200);
  auto r = registry.LastRequest();
  EXPECT_FALSE(r.secure);
  EXPECT_EQ(r.path, "/cgi-bin/corvane/apnsapi.cgi");
  EXPECT_EQ(r.body, "mail_addr=user%2B1%40example.com&password=p%26ss%3Dw%2Brd%25+1&node=Desk+PC");
  EXPECT_EQ(testsupport::ReadFile(registry.state() / "pushes.jsonl"),
            "{\"mail\": \"user+1@example.com\", \"node\": \"Desk PC\"}\n");
  EXPECT_EQ(api->NotifyCorvane(kMail, "Nobody", kPassword), 404);
  EXPECT_EQ(api->NotifyCorvane(kMail, "Desk PC", "wrong"), 403);
}

TEST_F(CorvaneApiTest, AnUntrustedCertificateIsRefused) {
  // With another authority the TLS handshake fails before a request exists, so the result is -1
  // and not an HTTP status.
  api->RequestOptions().caFile = certs.otherCa.string();
  std::vector<std::unique_ptr<CNodeItem>> nodes;
  EXPECT_EQ(api->GetVnAccounts(kMail, nodes, kPassword), -1);
  EXPECT_TRUE(registry.Requests().empty()) << "nothing is sent before the server is trusted";
  EXPECT_NE(Log().find("CCorvaneApi::GetVnAccounts() failed with error:"), std::string::npos);
}

}  // namespace
