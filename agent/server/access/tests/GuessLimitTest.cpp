#include <gtest/gtest.h>

#include "agent/server/access/GuessLimit.h"
#include "agent/server/access/Permission.h"
#include "agent/server/access/tests/ActionTestSupport.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The free failures, then waits that double from the base delay up to the
// ceiling; attempts while shut out are not counted; another address is not
// touched, and the right password forgets the failures.
TEST(GuessLimit, WaitsGrowAfterTheFreeFailuresAndTheRightPasswordEndsThem) {
  platform::FakeClock clock;
  GuessLimit limit(clock);
  limit.SetBaseDelay(milliseconds(1500));
  const std::string guesser = "192.0.2.7", owner = "192.0.2.8";
  for (int i = 0; i < GuessLimit::kFreeFailures; ++i) {
    EXPECT_EQ(limit.SecondsToWait(guesser), 0) << i;
    limit.Failed(guesser);
  }
  EXPECT_EQ(limit.SecondsToWait(guesser), 0);
  limit.Failed(guesser);
  EXPECT_EQ(limit.SecondsToWait(guesser), 2);  // 1.5 s, rounded up
  EXPECT_EQ(limit.SecondsToWait(owner), 0);
  clock.Advance(milliseconds(1500));
  EXPECT_EQ(limit.SecondsToWait(guesser), 0);
  int expected[] = {3, 6, 12, 24};
  for (int wait : expected) {
    limit.Failed(guesser);
    EXPECT_EQ(limit.SecondsToWait(guesser), wait);
    clock.Advance(seconds(wait));
  }
  for (int i = 0; i < 20; ++i) limit.Failed(guesser);
  EXPECT_EQ(limit.SecondsToWait(guesser), GuessLimit::kLongestDelay.count() / 1000);
  clock.Advance(GuessLimit::kLongestDelay);
  limit.Succeeded(guesser);
  for (int i = 0; i < GuessLimit::kFreeFailures; ++i) limit.Failed(guesser);
  EXPECT_EQ(limit.SecondsToWait(guesser), 0);
}

// Wrong passwords from one address make the permission check answer 429
// with Retry-After, without checking even the right one, while the wait
// lasts; credentials of the share that lack a right asked for are no guess.
TEST(GuessLimit, PermissionCheckAnswers429WhileAnAddressIsShutOut) {
  ServerContext context;
  FillContext(context);
  context.SetIntConfig("SharePublic", 1);
  auto check = [&](const std::string& address, const char* user, const char* password) {
    HttpRequest request = GetRequest("/node/MyStorage/", {}, Origin::kRelay8080);
    request.peerAddress = address;
    SetBasic(request, user, password);
    HttpResponse response;
    CheckPermission(context, request, kMaskOwner, response);
    return response;
  };
  for (int i = 0; i < 10; ++i) EXPECT_EQ(check("relay:198.51.100.4", kShareId, kSharePass).status, 401) << i;
  for (int i = 0; i <= GuessLimit::kFreeFailures; ++i)
    EXPECT_EQ(check("relay:198.51.100.5", kOwner, "guess").status, 401) << i;
  HttpResponse shut = check("relay:198.51.100.5", kOwner, kOwnerPass);
  EXPECT_EQ(shut.status, 429);
  ASSERT_TRUE(shut.Header("Retry-After"));
  EXPECT_EQ(*shut.Header("Retry-After"), "1");
  EXPECT_EQ(check("relay:198.51.100.4", kOwner, kOwnerPass).status, 200);
}

// On loopback, the owner's browser reads without credentials; a change
// (a POST, an action that is not a reading one) needs the mark of the
// agent's own page script.
TEST(CheckPermission, LoopbackChangesNeedThePageScript) {
  ServerContext context;
  FillContext(context);
  struct Case {
    bool changesState, pageScript;
    int status;
  } cases[] = {{false, false, 200}, {false, true, 200}, {true, true, 200}, {true, false, 401}};
  for (const Case& c : cases) {
    HttpRequest request = GetRequest("/node/MyStorage/", {}, Origin::kLoopback);
    request.changesState = c.changesState;
    request.pageScript = c.pageScript;
    HttpResponse response;
    CheckPermission(context, request, kMaskOwner, response);
    EXPECT_EQ(response.status, c.status) << c.changesState << c.pageScript;
  }
}

}  // namespace
