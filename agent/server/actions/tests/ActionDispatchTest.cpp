/*
 * Sends requests through the action dispatcher and checks the status, headers and documents that
 * come back from the system, authentication and SNS actions. A test builds a request, runs it
 * through a Dispatch, which holds a context, a response and a capturing stream of its own, and
 * then reads the response or parses its body. Sessions live in a process-wide map, not in a
 * Dispatch, so an id obtained through one Dispatch can be used in the next; that is how logins,
 * logouts and token requests are chained. The access log is shared by the process in the same way
 * and has to be opened and closed by the test that needs it.
 */
#include "agent/server/actions/ActionDispatch.h"

#include <gtest/gtest.h>

#include "agent/server/access/Permission.h"
#include "agent/server/access/Session.h"
#include "agent/server/access/tests/ActionTestSupport.h"
#include "agent/server/actions/AccessLog.h"
#include "agent/server/actions/AuthAction.h"
#include "agent/server/actions/SNSAction.h"
#include "agent/server/actions/SysInfoAction.h"
#include "agent/server/core/tests/ReadersForTests.h"
#include "tests/support/TestSupport.h"

namespace {

// One exchange with the agent. The response points at the stream inside the same object, so a
// copied Dispatch would still write to the stream of the first. Both Run forms return a reference
// to the one response member: it is valid as long as the Dispatch is, and a second run writes into
// the same response, which is why the table tests make a new Dispatch for each case.
struct Dispatch {
  ServerContext context;
  HttpResponse response;
  CapturingStream stream;
  Dispatch() {
    FillContext(context);
    response.outputStream = &stream;
  }
  // Takes the request by value: dispatching may rewrite its parameters, and the caller's copy
  // stays as it was built.
  HttpResponse& Run(HttpRequest request) {
    DispatchAction(context, request, response);
    return response;
  }
  // Short form for a GET of /node/do, the path under which the action named in the query is kept
  // (see the first case of NamesTheActionFromThePath). An "action" already in the parameters is
  // overwritten.
  HttpResponse& Run(const std::string& action, std::map<std::string, std::string> parameters = {}) {
    parameters["action"] = action;
    return Run(GetRequest("/node/do", std::move(parameters)));
  }
};

// Gives a missing parameter a text of its own, so that the tables can tell it from one that is
// present but empty.
std::string Param(const HttpRequest& request, const std::string& name) {
  const std::string* value = request.Param(name);
  return value ? *value : "(none)";
}

TEST(NameGetAction, NamesTheActionFromThePath) {
  // relayPublic picks the request's origin; the last three fields are the parameters expected
  // after the call, with "(none)" for one that must not be set. For a relay-public request, a path
  // below the node gains "public_html": /node/a/b.txt becomes /node/public_html/a/b.txt. Paths
  // under public_html, .auth and Upload, and the bare node, stay as they are.
  struct Case {
    std::string path;
    bool relayPublic;
    std::string action, pathParam, pathInfo;
  } cases[] = {
      {"/node/do", false, "qn.sys.getStatus", "(none)", "(none)"},  // the query's action stays
      {"/node/do/", false, "qn.file.get", "/node/do/", "(none)"},
      {"/node/do/x", false, "qn.file.get", "/node/do/x", "(none)"},
      {"/node/@qn.sys.getStatus/", false, "qn.sys.getStatus", "(none)", "/"},
      {"/node/@qn.file.ticket/AbC/file.txt", false, "qn.file.ticket", "(none)", "/AbC/file.txt"},
      {"/node/@qn.sys.getStatus", false, "qn.file.get", "(none)", "(none)"},
      {"/@node/x", false, "qn.file.get", "/@node/x", "(none)"},  // a node name never names an action
      {"/node/MyStorage/a.txt", false, "qn.file.get", "/node/MyStorage/a.txt", "(none)"},
      // An "@" that begins a name deeper down is part of the name.
      {"/node/MyStorage/@note.txt", false, "qn.file.get", "/node/MyStorage/@note.txt", "(none)"},
      {"/node/MyStorage/@qn.sys.getStatus/x", false, "qn.file.get", "/node/MyStorage/@qn.sys.getStatus/x",
       "(none)"},
      {"/node/a/b.txt", true, "qn.file.get", "/node/public_html/a/b.txt", "(none)"},
      {"/node/public_html/b.txt", true, "qn.file.get", "/node/public_html/b.txt", "(none)"},
      {"/node/.auth/main.css", true, "qn.file.get", "/node/.auth/main.css", "(none)"},
      {"/node/Upload/x", true, "qn.file.get", "/node/Upload/x", "(none)"},
      {"/node", true, "qn.file.get", "/node", "(none)"},
  };
  for (const auto& c : cases) {
    // The query names an action in each case, so a result of qn.file.get shows that the path has
    // overruled it. "/node/@qn.sys.getStatus" without a closing slash is such a case: it names no
    // action and sets no path either.
    HttpRequest request = GetRequest(c.path, {{"action", "qn.sys.getStatus"}},
                                     c.relayPublic ? Origin::kRelayPublic : Origin::kLan);
    NameGetAction(request);
    EXPECT_EQ(Param(request, "action"), c.action) << c.path;
    EXPECT_EQ(Param(request, "path"), c.pathParam) << c.path;
    EXPECT_EQ(Param(request, "_pathinfo"), c.pathInfo) << c.path;
  }
}

TEST(DispatchAction, RefusesWhatNamesNoAction) {
  // No action at all, too few parts, an empty part, unknown names and a prefix in capitals: names
  // are matched exactly, with regard to case. The missing action is a nullopt, since an empty
  // string would still put the parameter into the request.
  struct Case {
    std::optional<std::string> action;
    int status;
  } cases[] = {
      {std::nullopt, 400}, {"qn.file", 400},       {"qn..get", 400},  {"qn.files.get", 400},
      {"QN.sys.getStatus", 400}, {"other.x.y", 400}, {"qn.mail.list", 400},
  };
  for (const auto& c : cases) {
    Dispatch dispatch;
    HttpRequest request = GetRequest("/node/do");
    if (c.action) request.parameters["action"] = *c.action;
    HttpResponse& response = dispatch.Run(request);
    EXPECT_EQ(response.status, c.status) << c.action.value_or("(missing)");
    EXPECT_EQ(response.body, "");
    // The empty body is still announced with a length, so the client need not wait for more.
    EXPECT_EQ(*response.Header("Content-Length"), "0");
  }
}

TEST(DispatchAction, StatusDocumentInEveryFormat) {
  // Format names are matched with their case: "xml" is not "XML" and falls back to plain JSON, as
  // a missing rformat does. JSONP wraps the same document in a call, to onJSONP unless "f" names
  // another function.
  struct Case {
    std::map<std::string, std::string> parameters;
    std::string prefix;  // what the body begins with
    std::string contentType;
  } cases[] = {
      {{}, "{\"response\":{\n\"action\":\"qn.sys.getStatus\",", "text/javascript; charset=UTF-8"},
      {{{"rformat", "JSON"}}, "{\"response\":{\n", "text/javascript; charset=UTF-8"},
      {{{"rformat", "xml"}}, "{\"response\":{\n", "text/javascript; charset=UTF-8"},
      {{{"rformat", "XML"}}, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<response>\n<action>qn.sys.getStatus</action>\n",
       "text/xml; charset=UTF-8"},
      {{{"rformat", "JSONP"}}, "onJSONP({\"response\":{\n", "text/javascript; charset=UTF-8"},
      {{{"rformat", "JSONP"}, {"f", "jQuery_1"}}, "jQuery_1({\"response\":{\n", "text/javascript; charset=UTF-8"},
  };
  for (const auto& c : cases) {
    Dispatch dispatch;
    dispatch.context.SetStatus(2, "利用できます");
    dispatch.context.SetRelayAddress("relay-7");
    HttpResponse& response = dispatch.Run("qn.sys.getStatus", c.parameters);
    ASSERT_EQ(response.status, 200);
    // rfind with position 0 can match only at the start, so this is a test for the prefix that
    // does not search the whole body.
    EXPECT_EQ(response.body.rfind(c.prefix, 0), 0u) << response.body;
    EXPECT_EQ(*response.Header("Content-Type"), c.contentType);
    EXPECT_EQ(*response.Header("Cache-Control"), "private, max-age=0, no-cache");
    EXPECT_EQ(*response.Header("Pragma"), "no-cache");
    // The non-ASCII status text counts in UTF-8 bytes.
    EXPECT_EQ(*response.Header("Content-Length"), std::to_string(response.body.size()));
    EXPECT_NE(response.body.find("利用できます"), std::string::npos);
  }
}

TEST(DispatchAction, JsonpCallbackThatIsNoIdentifierIsRefused) {
  Dispatch dispatch;
  // The callback name is written in front of the document as script, so a value that holds more
  // than a name would run in the page that loads the answer. The request is refused as a whole
  // instead of falling back to onJSONP.
  HttpResponse& response = dispatch.Run("qn.sys.getStatus", {{"rformat", "JSONP"}, {"f", "alert(document.cookie);x"}});
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "");
}

TEST(SysInfoAction, StatusAndInformationDocuments) {
  Dispatch dispatch;
  dispatch.context.SetStatus(2, "利用できます");
  dispatch.context.SetRelayAddress("relay-7");
  dispatch.context.relayAccount = "relay@example.com";
  dispatch.context.configuration["version"] = "12";
  auto status = ParseJson(dispatch.Run("qn.sys.getStatus").body);
  ASSERT_TRUE(status);
  const Json::Value& s = (*status)["response"];
  // The three members are action, status and mestat. The count makes the test fail when a further
  // one is added to the document.
  EXPECT_EQ(s.getMemberNames().size(), 3u);
  EXPECT_EQ(s["status"]["ip"].asString(), "relay-7");
  EXPECT_EQ(s["status"]["infostring"].asString(), "利用できます");
  EXPECT_EQ(s["status"]["code"].asString(), "2");
  EXPECT_EQ(s["mestat"]["status"].asString(), "200");

  Dispatch info;
  info.context.relayAccount = "relay@example.com";
  info.context.configuration["version"] = "12";
  const std::string& body = info.Run("qn.sys.getInfo").body;
  auto parsed = ParseJson(body);
  ASSERT_TRUE(parsed) << body;
  const Json::Value& r = (*parsed)["response"];
  EXPECT_EQ(r["sysinfo"]["qnproxy"].asString(), "");
  EXPECT_EQ(r["srvinfo"]["qnhost"].asString(), "node");
  // The configured number is split into its digits: "12" is shown as "v.1.2", and 0 as "v.0.0" in
  // the last check of this test.
  EXPECT_EQ(r["srvinfo"]["version"].asString(), "v.1.2");
  EXPECT_EQ(r["srvinfo"]["account"].asString(), "relay@example.com");
  // The order is checked in the text, because a parsed Json::Value keeps its members sorted by
  // name and no longer shows how they were written.
  EXPECT_LT(body.find("\"sysinfo\""), body.find("\"srvinfo\""));
  EXPECT_LT(body.find("\"srvinfo\""), body.find("\"status\""));
  EXPECT_EQ(FormatVersionText(0), "v.0.0");
}

TEST(SysInfoAction, LogOfTheLastDaysForTheOwnerOnly) {
  testsupport::TempDir dir;
  ASSERT_TRUE(AccessLogOpen(dir / "access.db"));
  // The C++ literal holds single backslashes; the action has to answer with forward slashes, as
  // the expected hrefs show.
  ASSERT_TRUE(AccessLogInsert("/node/MyStorage\\docs\\a.txt"));
  // Brings the queued row into the file before another process writes to the same database.
  AccessLogFlush();
  // A row of three days ago, written by the sqlite3 shell.
  auto old = testsupport::Run({"sqlite3", (dir / "access.db").string(),
                               "insert into logs(action,href,size,response,timestamp) "
                               "values(0,'old',5,200,datetime('now','-3 days'))"});
  ASSERT_EQ(old.exitCode, 0) << old.err;

  Dispatch refused;
  // No credentials are set on this request, so the log is refused and nothing of it gets into the
  // body.
  EXPECT_EQ(refused.Run("qn.sys.getLog").status, 401);
  EXPECT_EQ(refused.response.body, "");

  // A dayspan of 0 counts as one day here, although AccessLogSelectRecent(0) by itself returns
  // nothing. The row of three days ago is left out for 1 and found for 5.
  struct Case {
    std::string dayspan;
    std::vector<std::string> hrefs;
  } cases[] = {{"0", {"/node/MyStorage/docs/a.txt"}}, {"1", {"/node/MyStorage/docs/a.txt"}},
               {"5", {"/node/MyStorage/docs/a.txt", "old"}}};
  for (const auto& c : cases) {
    Dispatch owner;
    HttpRequest request = GetRequest("/node/do", {{"action", "qn.sys.getLog"}, {"dayspan", c.dayspan}});
    SetBasic(request, kOwner, kOwnerPass);
    auto doc = ParseJson(owner.Run(request).body);
    ASSERT_TRUE(doc) << owner.response.body;
    const Json::Value& logs = (*doc)["response"]["logs"];
    ASSERT_TRUE(logs.isArray()) << owner.response.body;
    std::vector<std::string> hrefs;
    for (const auto& item : logs) {
      hrefs.push_back(item["href"].asString());
      EXPECT_EQ(item["timestamp"].asString().size(), 19u);
    }
    // Sorted so that the order of the rows in the document does not matter; "/" sorts before "o",
    // as the expected lists have it.
    std::sort(hrefs.begin(), hrefs.end());
    EXPECT_EQ(hrefs, c.hrefs) << "dayspan " << c.dayspan;
  }
  // The log belongs to the process: left open, it would stay in use for the tests that follow, on
  // a file in this test's folder.
  AccessLogClose();
}

TEST(SysInfoAction, UnknownMethodWritesNoDocument) {
  Dispatch dispatch;
  // The class "qn.sys" exists and only the method is unknown, so this refusal is reached later
  // than those for unknown classes but has to look the same: 400 and no partly written document.
  HttpResponse& response = dispatch.Run("qn.sys.reboot");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "");
}

TEST(AuthAction, GuestAndOwnerSessions) {
  Dispatch guest;
  auto doc = ParseJson(guest.Run("qn.auth.getSessionId", {{"id", "guest"}}).body);
  ASSERT_TRUE(doc);
  const Json::Value& info = (*doc)["response"]["info"];
  std::string guestId = info["sessid"].asString();
  EXPECT_EQ(guestId.size(), 16u);
  // "Z" is not in the alphabet that ids are drawn from;
  // TellSessIdTakesANamedIdOnlyFromTheAgentsOwnProgram refuses a named id for holding one.
  EXPECT_EQ(guestId.find('Z'), std::string::npos);
  EXPECT_EQ(info["validtime"].asString(), "600");
  // This pointer is kept past the login below. The session is lifted in place, so the same object
  // then shows the new id and the new rights.
  auto session = FindSession(guestId);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->PermissionFlags(), 0);

  // The owner's credentials from a request that names the guest session
  // lift it, and it moves to a new id.
  Dispatch owner;
  HttpRequest request = GetRequest("/node/do", {{"action", "qn.auth.getSessionId"}, {"id", kOwner}, {"password", kOwnerPass}});
  request.sessionId = guestId;
  auto lifted = ParseJson(owner.Run(request).body);
  ASSERT_TRUE(lifted);
  std::string ownerId = (*lifted)["response"]["info"]["sessid"].asString();
  EXPECT_NE(ownerId, guestId);
  // The old id has to stop working at the moment the rights are granted; otherwise whoever knew
  // the guest id would hold the owner's rights too.
  EXPECT_FALSE(FindSession(guestId));
  EXPECT_EQ(session->Id(), ownerId);
  EXPECT_EQ(session->PermissionFlags(), 0xF17);

  // Without a session named in the request, the same credentials create a new session that is the
  // owner's from the start.
  Dispatch fresh;
  auto created = ParseJson(fresh.Run("qn.auth.getSessionId", {{"id", kOwner}, {"password", kOwnerPass}}).body);
  ASSERT_TRUE(created);
  auto ownerSession = FindSession((*created)["response"]["info"]["sessid"].asString());
  ASSERT_TRUE(ownerSession);
  EXPECT_TRUE(ownerSession->Authenticated());
}

// Logging out ends exactly the session the request names; its id opens
// nothing afterwards, and naming no live session changes nothing.
TEST(AuthAction, LogoutEndsTheNamedSessionOnly) {
  auto ending = SessionMap::Global().Create(AuthAction::kSessionTimeout, true);
  auto other = SessionMap::Global().Create(AuthAction::kSessionTimeout, true);
  // The ids are copied first, because the tests below go on using the text after the session
  // itself has ended.
  const std::string endingId = ending->Id(), otherId = other->Id();
  // In turn a live session, the same one already ended, no id, and a well-formed id that belongs
  // to no session. The answer is 200 in the four cases, so a repeated logout is not an error and
  // does not tell whether the id was live.
  for (const std::string& named : {endingId, endingId, std::string(), std::string("abcdefghijklmnop")}) {
    Dispatch dispatch;
    HttpRequest request = GetRequest("/node/do", {{"action", "qn.auth.logout"}}, Origin::kRelay8080);
    request.sessionId = named;
    HttpResponse& response = dispatch.Run(request);
    EXPECT_EQ(response.status, 200) << named;
    auto doc = ParseJson(response.body);
    ASSERT_TRUE(doc) << named;
    EXPECT_EQ((*doc)["response"]["mestat"]["status"].asString(), "200") << named;
    EXPECT_FALSE(FindSession(endingId));
    EXPECT_TRUE(FindSession(otherId));
  }
  // The ended id no longer passes a check that needs the owner.
  ServerContext context;
  FillContext(context);
  HttpRequest request = GetRequest("/node/MyStorage/", {}, Origin::kRelay8080);
  request.sessionId = endingId;
  HttpResponse refused;
  // CheckPermission returns 1 when it has refused and has then already filled in the response,
  // here with 401.
  EXPECT_EQ(CheckPermission(context, request, kMaskOwner, refused), 1);
  EXPECT_EQ(refused.status, 401);
}

TEST(AuthAction, WrongOwnerCredentialsGive508WithoutInfo) {
  // A wrong password, an id in capitals with the right password, empty credentials, and a shared
  // id with its own valid password: this action logs in the owner alone. The failure is told
  // inside the document as 508, while the HTTP status stays 200.
  struct Case {
    const char* id;
    const char* password;
  } cases[] = {{kOwner, "wrong"}, {"OWNER@example.com", kOwnerPass}, {"", ""}, {kShareId, kSharePass}};
  for (const auto& c : cases) {
    Dispatch dispatch;
    HttpResponse& response = dispatch.Run("qn.auth.getSessionId", {{"id", c.id}, {"password", c.password}});
    EXPECT_EQ(response.status, 200);
    auto doc = ParseJson(response.body);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["response"]["mestat"]["status"].asString(), "508") << c.id;
    EXPECT_FALSE((*doc)["response"].isMember("info"));
  }
}

// Whoever asks, the told session gets an id the agent drew: a caller could
// otherwise plant an id it knows. The answer names that id.
TEST(AuthAction, TellSessIdNeedsTheOwnerAndAnswersWithAnIdOfTheAgent) {
  // Well formed, with 16 characters of letters and digits, so that it is passed over because of
  // who asks and not because of its form.
  const std::string named = "told1234ABCDwxyz";
  Dispatch refused;
  HttpResponse& answer =
      refused.Run("qn.auth.tellSessId", {{"sessid", named}, {"account", "a"}, {"timeout", "60"}});
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(*answer.Header("WWW-Authenticate"), "Basic realm=\"Enter Your email and Pass\"");
  EXPECT_EQ(answer.body, "");

  // Ways to be accepted as the owner without proving to be the agent's own program. A wrong or
  // empty secret does not spoil valid credentials; it just leaves the named id unused, as if no
  // secret had been sent.
  struct Case {
    const char* what;
    Origin origin;
    bool basic;
    bool pageScript;
    const char* secret;  // the header a caller sends; null: none
  } cases[] = {
      {"owner's credentials", Origin::kRelay8080, true, false, nullptr},
      {"loopback page script", Origin::kLoopback, false, true, nullptr},
      {"wrong agent secret", Origin::kRelay8080, true, false, "not the secret"},
      {"empty agent secret", Origin::kRelay8080, true, false, ""},
  };
  for (const Case& c : cases) {
    Dispatch accepted;
    accepted.context.agentSecret = "the secret of this run";
    HttpRequest request = GetRequest("/node/do",
                                     {{"action", "qn.auth.tellSessId"},
                                      {"sessid", named},
                                      {"account", "a@example.com"},
                                      {"timeout", "60"}},
                                     c.origin);
    if (c.basic) SetBasic(request, kOwner, kOwnerPass);
    request.pageScript = c.pageScript;
    // A null secret sends no header, while "" sends one with an empty value; the two are separate
    // cases.
    if (c.secret) request.headers["x-corvane-agent-secret"] = c.secret;
    auto doc = ParseJson(accepted.Run(request).body);
    ASSERT_TRUE(doc) << c.what;
    EXPECT_EQ((*doc)["response"]["mestat"]["status"].asString(), "200") << c.what;
    const std::string id = (*doc)["response"]["info"]["sessid"].asString();
    EXPECT_TRUE(IsWellFormedSessionId(id)) << c.what << " " << id;
    EXPECT_NE(id, named) << c.what;
    // The named id must not open a session beside the drawn one, or the caller would still hold a
    // working id of its own choice.
    EXPECT_FALSE(FindSession(named)) << c.what;
    auto told = FindSession(id);
    ASSERT_TRUE(told) << c.what;
    EXPECT_EQ(told->Timeout(), 60);
    EXPECT_EQ(told->GetValue("account"), "a@example.com");
    EXPECT_EQ(told->PermissionFlags(), 0xF17);
  }
  // A loopback request without the page script's mark is a link or a form
  // of any page: it plants nothing.
  Dispatch link;
  HttpRequest request =
      GetRequest("/node/do", {{"action", "qn.auth.tellSessId"}, {"timeout", "60"}}, Origin::kLoopback);
  EXPECT_EQ(link.Run(request).status, 401);
}

// Only the agent's own program, which knows the run's secret, names the id
// of a session it tells; that id is bounded like the agent's own: of its
// alphabet and length, and no lifetime beyond the longest one it uses.
TEST(AuthAction, TellSessIdTakesANamedIdOnlyFromTheAgentsOwnProgram) {
  // A storedTimeout of -1 marks a case that must be refused and leave no session behind. In the
  // first case the largest 32-bit int is cut down to kLongestSessionTimeout, while 30 is below
  // that bound and is kept. The refused ids are too short, too long by one (17 characters), or 16
  // long with a character outside the alphabet, and the last is empty.
  struct Case {
    std::string sessid;
    std::string timeout;
    std::string status;
    int storedTimeout;
  };
  const Case cases[] = {
      {"abcdefghijklmnop", "2147483647", "200", AuthAction::kLongestSessionTimeout},
      {"abcdefghijklmnoq", "30", "200", 30},
      {"CHOSEN", "60", "400", -1},
      {"abcdefghijklmnopq", "60", "400", -1},
      {"abcdefghijklmno!", "60", "400", -1},
      {"abcdefghijklmnoZ", "60", "400", -1},  // "Z" is never drawn
      {"", "60", "400", -1},
  };
  for (const Case& c : cases) {
    Dispatch dispatch;
    dispatch.context.agentSecret = "the secret of this run";
    HttpRequest request = GetRequest(
        "/node/do", {{"action", "qn.auth.tellSessId"}, {"sessid", c.sessid}, {"timeout", c.timeout}},
        Origin::kLoopback);
    request.pageScript = true;
    request.headers["x-corvane-agent-secret"] = "the secret of this run";
    // This refusal still comes with a document that carries the 400, unlike the refusals by
    // DispatchAction, whose body is empty.
    auto doc = ParseJson(dispatch.Run(request).body);
    ASSERT_TRUE(doc) << c.sessid;
    EXPECT_EQ((*doc)["response"]["mestat"]["status"].asString(), c.status) << c.sessid;
    auto told = SessionMap::Global().Find(c.sessid);
    if (c.storedTimeout < 0) {
      EXPECT_FALSE(told) << c.sessid;
    } else {
      ASSERT_TRUE(told) << c.sessid;
      EXPECT_EQ((*doc)["response"]["info"]["sessid"].asString(), c.sessid);
      EXPECT_EQ(told->Timeout(), c.storedTimeout) << c.sessid;
    }
  }
}

TEST(SNSAction, LoginThenTokenImage) {
  Dispatch login;
  HttpRequest request = GetRequest("/node/do", {{"action", "qn.sns.auth"}});
  SetBasic(request, kOwner, kOwnerPass);
  // Kept for the token request, which has to hand back exactly this header value although it sends
  // only the session id: the login must have stored it in the session.
  std::string authorization = request.headers["authorization"];
  auto doc = ParseJson(login.Run(request).body);
  ASSERT_TRUE(doc);
  std::string id = (*doc)["response"]["sessid"].asString();
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(FindSession(id)->PermissionFlags(), 0xF17);

  Dispatch token;
  HttpRequest get = GetRequest("/node/do", {{"action", "qn.sns.getToken"}});
  get.sessionId = id;
  HttpResponse& response = token.Run(get);
  // The token action writes its answer to the stream by itself and marks the response as sent, so
  // the headers and the body are read from the captured bytes and not from the response.
  ASSERT_TRUE(response.sent);
  const std::string& written = token.stream.written;
  size_t end = written.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  // Two characters past the end keep the line break of the last header, so that the searches for
  // "\r\n" on both sides of a line can match that one too.
  std::string head = written.substr(0, end + 2);
  EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nSet-Cookie: " + authorization + "\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Type: image/gif\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 43\r\n"), std::string::npos) << head;
  // Built with its length, 43, because image bytes may hold zeros, at which a plain C string would
  // end.
  EXPECT_EQ(written.substr(end + 4), std::string(reinterpret_cast<const char*>(kStatusGif), 43));

  Dispatch unknown;
  HttpRequest stale = GetRequest("/node/do", {{"action", "qn.sns.getToken"}});
  // An id that names no session gives 403, and nothing may have gone to the stream, since bytes
  // once written could not be taken back.
  stale.sessionId = "no-such-session";
  EXPECT_EQ(unknown.Run(stale).status, 403);
  EXPECT_EQ(unknown.stream.written, "");
}

TEST(SNSAction, SharedIdsLogInOnlyOnRelayPublicAndGetNoRights) {
  // A null realm marks a login that must succeed. The refusals differ in what they ask for: on the
  // public relay the browser prompts for an access id, elsewhere for the owner's email, even when
  // the shared id and password were right.
  struct Case {
    Origin origin;
    std::string user, password;
    int status;
    const char* realm;
  } cases[] = {
      {Origin::kRelayPublic, kShareId, kSharePass, 200, nullptr},
      {Origin::kRelayPublic, "limited", "lp", 200, nullptr},
      {Origin::kRelay8080, kShareId, kSharePass, 401, "Basic realm=\"Enter Your email and Pass\""},
      {Origin::kLoopback, kShareId, kSharePass, 401, "Basic realm=\"Enter Your email and Pass\""},
      {Origin::kRelayPublic, kShareId, "wrong", 401, "Basic realm=\"Enter Access ID and Pass\""},
  };
  for (const auto& c : cases) {
    Dispatch dispatch;
    // The second shared id, "limited", is set up here with its password for each case, with
    // LimitDisclosure switched on.
    dispatch.context.SetIntConfig("LimitDisclosure", 1);
    dispatch.context.configuration["LimitAuthID"] = "limited";
    dispatch.context.configuration["LimitAuthPass"] = "lp";
    HttpRequest request = GetRequest("/node/do", {{"action", "qn.sns.auth"}}, c.origin);
    SetBasic(request, c.user, c.password);
    HttpResponse& response = dispatch.Run(request);
    ASSERT_EQ(response.status, c.status) << OriginName(c.origin) << " " << c.user;
    if (c.realm) {
      EXPECT_EQ(*response.Header("WWW-Authenticate"), c.realm);
      continue;
    }
    auto doc = ParseJson(response.body);
    ASSERT_TRUE(doc);
    auto session = FindSession((*doc)["response"]["sessid"].asString());
    ASSERT_TRUE(session);
    // The session identifies the visitor but grants no rights by itself, in contrast to the
    // owner's 0xF17 from the same action, and it lasts 300 seconds.
    EXPECT_EQ(session->PermissionFlags(), 0);
    EXPECT_EQ(session->Timeout(), 300);
  }
}

}  // namespace
