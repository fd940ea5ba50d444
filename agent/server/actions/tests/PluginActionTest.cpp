/*
 * Loads a real shared-object plug-in from a scratch program folder and sends requests to it
 * through the action dispatcher. The plug-in's answers show which request fields reached it and
 * how its result becomes a response. One test fills the request block directly to check how long
 * texts are cut.
 */
#include "agent/server/actions/PluginAction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "agent/server/access/Session.h"
#include "agent/server/access/tests/ActionTestSupport.h"
#include "agent/server/actions/ActionDispatch.h"
#include "agent/server/core/tests/ReadersForTests.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// One server with its own plug-in folder, holding a copy of the echo plug-in. The plug-ins are not
// loaded here, so a test can also see the answer before LoadPlugins has run.
struct PluginServer {
  testsupport::TempDir dir{"corvane-plugin-action"};
  ServerContext context;
  HttpResponse response;
  CapturingStream stream;
  PluginServer() {
    FillContext(context);
    context.SetProgramFolder(dir.path());
    fs::create_directory(context.pluginFolder);
    // The modes of folder and file are set outright, so the umask and the mode of the built
    // plug-in do not matter.
    chmod(context.pluginFolder.c_str(), 0755);
    fs::copy_file(CORVANE_ECHO_PLUGIN, fs::path(context.pluginFolder) / "echo.so");
    chmod((fs::path(context.pluginFolder) / "echo.so").c_str(), 0644);
    response.outputStream = &stream;
  }
  HttpResponse& Run(HttpRequest request) {
    DispatchAction(context, request, response);
    return response;
  }
};

TEST(PluginAction, HandlerGetsTheRequestBlock) {
  PluginServer server;
  ASSERT_EQ(LoadPlugins(server.context), 1);
  HttpRequest request = GetRequest("/node/@echo.cat.show/a/b", {{"x", "1"}}, Origin::kLoopback);
  request.pageScript = true;  // a plug-in may change things: loopback trust needs the page's mark
  request.query = "x=1&y=%E6%97%A5";
  request.sessionId = SessionMap::Global().Create(600, true)->Id();
  // Takes the action name from the "@echo.cat.show" part of the path; the plug-in later reports
  // its three parts and the rest, "/a/b", separately.
  NameGetAction(request);
  HttpResponse& response = server.Run(request);
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(*response.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(*response.Header("Content-Length"), std::to_string(response.body.size()));
  auto doc = ParseJson(response.body);
  ASSERT_TRUE(doc) << response.body;
  EXPECT_EQ((*doc)["query"].asString(), "x=1&y=%E6%97%A5");
  EXPECT_EQ((*doc)["pathinfo"].asString(), "PATHINFO=/a/b");
  EXPECT_EQ((*doc)["namespace"].asString(), "echo");
  EXPECT_EQ((*doc)["category"].asString(), "cat");
  EXPECT_EQ((*doc)["method"].asString(), "show");
  EXPECT_EQ((*doc)["loopback"].asInt(), 1);
  EXPECT_EQ((*doc)["permission"].asInt(), 0xF17);
  EXPECT_EQ((*doc)["text"].asString(), "日本");
}

TEST(PluginAction, LongTextsAreCutToTheirFields) {
  HttpRequest request = GetRequest("/node/do");
  request.actionName = {"", std::string(40, 'n'), std::string(40, 'c'), std::string(100, 'm')};
  request.parameters["_pathinfo"] = "/" + std::string(400, 'p');
  PluginRequest block;
  std::u16string texts[2];
  FillPluginRequest(request, block, texts);
  // Each text is longer than its field and must still end with a terminator: 40 letters become 15
  // and 31, and 100 become 63.
  EXPECT_EQ(std::u16string(block.nameSpace), std::u16string(15, u'n'));
  EXPECT_EQ(std::u16string(block.category), std::u16string(31, u'c'));
  EXPECT_EQ(std::u16string(block.method), std::u16string(63, u'm'));
  EXPECT_EQ(std::u16string(block.pathInfo).size(), 249u);
  EXPECT_EQ(block.loopback, 0);
  EXPECT_EQ(block.permission, 0u);
}

TEST(PluginAction, AnswersByTheHandlersResult) {
  struct Case {
    const char* method;
    int status;
    bool sent;
    // Text the handler writes straight to the connection. "raw" sends a complete answer that way,
    // so the response counts as sent and its body stays empty.
    std::string written;
  } cases[] = {
      {"gone", 404, false, ""},
      {"fail", 200, false, ""},
      {"raw", 200, true, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Plugin: raw\r\n\r\nhello"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so the stream holds only what this handler wrote.
    PluginServer server;
    ASSERT_EQ(LoadPlugins(server.context), 1);
    HttpResponse& response = server.Run(GetRequest("/node/do", {{"action", std::string("echo.x.") + c.method}}));
    EXPECT_EQ(response.status, c.status) << c.method;
    EXPECT_EQ(response.sent, c.sent) << c.method;
    EXPECT_EQ(response.body, "") << c.method;
    EXPECT_EQ(server.stream.written, c.written) << c.method;
  }
  // Outside a plug-in call the writer has nowhere to write.
  EXPECT_EQ(QNodeWriter("x", 1), -1);
}

TEST(PluginAction, DisabledOrMissingPluginsAnswer400) {
  PluginServer server;
  EXPECT_EQ(server.Run(GetRequest("/node/do", {{"action", "echo.x.show"}})).status, 400);
  ASSERT_EQ(LoadPlugins(server.context), 1);
  server.context.plugins->Find("echo")->enabled = 2;
  // Run reuses one response, and the first 400 would hide a wrong second answer. The new one has
  // no stream, so it is set again.
  server.response = HttpResponse();
  server.response.outputStream = &server.stream;
  EXPECT_EQ(server.Run(GetRequest("/node/do", {{"action", "echo.x.show"}})).status, 400);
}

}  // namespace
