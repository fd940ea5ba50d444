#include "agent/server/http/SameOrigin.h"

#include <gtest/gtest.h>

#include "agent/server/http/tests/ScriptedSocket.h"

namespace {

TEST(SameOrigin, AuthorityMustNameThisMachineOnItsPort) {
  const LocalEndpoint local{8080, "127.0.0.1"};
  struct Case {
    const char* authority;
    bool ours;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true},  {"localhost:8080", true},   {"LocalHost:8080", true},
      {"[::1]:8080", true},      {"127.0.0.1:8081", false},  {"127.0.0.1", false},
      {"evil.example:8080", false}, {"127.0.0.1.evil.example:8080", false},
      {"user@127.0.0.1:8080", false}, {"127.0.0.1:", false}, {"127.0.0.1:80x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(AuthorityNamesThisMachine(c.authority, local), c.ours) << c.authority;
  // Port 80 is the one a URL without a port means.
  EXPECT_TRUE(AuthorityNamesThisMachine("localhost", LocalEndpoint{80, "127.0.0.1"}));
}

// What the owner's browser sends for a page of this agent and for pages of
// other sites; only the first keeps the loopback owner rights.
TEST(SameOrigin, CrossSiteAndRebindingRequestsLoseLoopbackRights) {
  struct Case {
    std::string headers;
    bool loopback;
  };
  const Case cases[] = {
      {"", true},
      {"Host: 127.0.0.1:8080\r\n", true},
      {"Host: localhost:8080\r\nSec-Fetch-Site: same-origin\r\nReferer: http://localhost:8080/n/.auth/main.html\r\n",
       true},
      {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\nSec-Fetch-Site: same-origin\r\n", true},
      {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: none\r\n", true},
      // an <img> or <script> on another site
      {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: cross-site\r\nReferer: http://evil.example/page.html\r\n", false},
      {"Host: 127.0.0.1:8080\r\nReferer: http://evil.example/page.html\r\n", false},
      {"Host: 127.0.0.1:8080\r\nReferer: https://127.0.0.1:8080/\r\n", false},
      {"Host: 127.0.0.1:8080\r\nOrigin: null\r\n", false},
      {"Host: 127.0.0.1:8080\r\nOrigin: http://evil.example\r\n", false},
      {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n", false},
      // a rebound name
      {"Host: rebound.evil.example:8080\r\n", false},
  };
  for (const Case& c : cases) {
    auto answers = ParseResponses(Serve({"GET /n/MyStorage/a HTTP/1.1\r\n" + c.headers + "\r\n"}).sent());
    ASSERT_EQ(answers.size(), 1u) << c.headers;
    EXPECT_NE(answers[0].body.find(std::string("loopback=") + (c.loopback ? "1 lan=0" : "0 lan=1")),
              std::string::npos)
        << c.headers << answers[0].body;
  }
}

// Only a script of the agent's own page sends the mark, from its own origin:
// a navigation started outside the browser, another site's page (which may
// not add the header without a preflight) and a rebound name do not count.
TEST(SameOrigin, OnlyTheAgentsPageScriptCarriesItsMark) {
  struct Case {
    std::string headers;
    bool pageScript;
  };
  const std::string mark = "X-Requested-With: XMLHttpRequest\r\n";
  const Case cases[] = {
      {mark, true},
      {mark + "Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\nSec-Fetch-Site: same-origin\r\n",
       true},
      {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"X-Requested-With: \r\n", false},
      {mark + "Sec-Fetch-Site: none\r\n", false},
      {mark + "Sec-Fetch-Site: cross-site\r\n", false},
      {mark + "Origin: http://evil.example\r\n", false},
      {mark + "Host: rebound.evil.example:8080\r\n", false},
  };
  for (const Case& c : cases) {
    auto answers = ParseResponses(Serve({"GET /n/MyStorage/a HTTP/1.1\r\n" + c.headers + "\r\n"}).sent());
    ASSERT_EQ(answers.size(), 1u) << c.headers;
    EXPECT_NE(answers[0].body.find(std::string("page=") + (c.pageScript ? "1" : "0")), std::string::npos)
        << c.headers << answers[0].body;
  }
}

}  // namespace
