// A scratch server for the method handler and file action tests: node "n"
// with MyStorage, public_html, the root and the login folder mapped to
// folders of a temporary directory, served through the real connection
// engine with the process-wide handler table over a scripted socket.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/server/http/HttpMethod.h"
#include "agent/server/http/tests/ScriptedSocket.h"
#include "common/Utils.h"
#include "tests/support/TestSupport.h"

inline const std::string kOwner = "owner@example.com";
inline const std::string kOwnerPass = "secret";

class ScratchServer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"store", "pub", "root", "auth", "cache"}) std::filesystem::create_directories(dir / folder);
    context = MakeTestContext(Path("store"), Path("pub"));
    context->methods = &HttpMethodTable::Default();
    context->limits.bodyWaitMs = 50;
    context->account = kOwner;
    context->password = kOwnerPass;
    context->configuration["UploadPerm"] = "1";
    context->configuration["cache_folderPath"] = Path("cache");
    context->configuration["lang"] = "en";
    DirectoryMapSet("/", "/", context->ownerMap, 0, Path("root"));
    DirectoryMapSet(".auth", ".auth", context->ownerMap, 1, Path("auth"));
    DirectoryMapSet(".auth", ".auth", context->publicMap, 1, Path("auth"));
  }

  std::string Path(const std::string& relative) const { return (dir / relative).string(); }
  void Write(const std::string& relative, const std::string& data) const {
    std::filesystem::create_directories((dir / relative).parent_path());
    testsupport::WriteFile(dir / relative, data);
  }
  std::string Read(const std::string& relative) const { return testsupport::ReadFile(dir / relative); }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(dir / relative); }

  // Every answer to the bytes sent in the chunks (a connection from the
  // agent's own user unless told otherwise).
  std::vector<SentResponse> Answers(std::deque<std::string> chunks, ConnectionOrigin origin = ConnectionOrigin::Loopback) {
    return ParseResponses(Serve(std::move(chunks), context, origin).sent());
  }
  // The one answer to a request.
  SentResponse Answer(const std::string& request, ConnectionOrigin origin = ConnectionOrigin::Loopback) {
    auto answers = Answers({request}, origin);
    EXPECT_EQ(answers.size(), 1u) << request;
    return answers.empty() ? SentResponse{} : answers.front();
  }

  testsupport::TempDir dir{"corvane-methods"};
  std::shared_ptr<ServerContext> context;
};

inline std::string Request(const std::string& method, const std::string& target, const std::string& headers = "",
                           const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: localhost:8080\r\n" + headers;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// The header the agent's own page script sends with every request; a POST
// from loopback is trusted only with it.
inline const std::string kPageScript = "X-Requested-With: XMLHttpRequest\r\n";

// "Authorization: Basic ..." for user and password.
inline std::string BasicAuthorization(const std::string& user, const std::string& password) {
  std::string pair = user + ":" + password;
  return "Authorization: Basic " + Base64Encode(pair.data(), pair.size()) + "\r\n";
}
