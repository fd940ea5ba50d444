/*
 * Pins down whom CheckPermission admits, by request origin, credentials or session, wanted mask
 * and share setting. RequestFrom builds the request of one caller, FillContext supplies the owner
 * account and the share, and the tests compare the result, where 0 admits and 1 refuses. The table
 * also checks the status and the login challenge. Session callers need real entries in the
 * process-wide SessionMap, so RequestFrom creates them there.
 */
#include <gtest/gtest.h>

#include <set>

#include "agent/server/access/Permission.h"
#include "agent/server/access/Session.h"
#include "agent/server/access/tests/ActionTestSupport.h"

namespace {

enum class Caller { kNone, kOwner, kShare, kWrong, kOwnerSession, kGuestSession, kOwnerCookie };

const char* CallerName(Caller caller) {
  switch (caller) {
    case Caller::kNone: return "no credentials";
    case Caller::kOwner: return "owner";
    case Caller::kShare: return "share ID";
    case Caller::kWrong: return "wrong";
    case Caller::kOwnerSession: return "owner session";
    case Caller::kGuestSession: return "guest session";
    case Caller::kOwnerCookie: return "owner cookie";
  }
  // The switch has no default, so a compiler can warn about an enumerator without a name; this
  // line is reached only by a value outside the enum.
  return "?";
}

HttpRequest RequestFrom(Origin origin, Caller caller) {
  HttpRequest request = GetRequest("/node/MyStorage/", {}, origin);
  switch (caller) {
    case Caller::kNone: break;
    case Caller::kOwner: SetBasic(request, kOwner, kOwnerPass); break;
    case Caller::kShare: SetBasic(request, kShareId, kSharePass); break;
    case Caller::kWrong: SetBasic(request, kOwner, "guess"); break;
    // Only the id is kept in the request. The global map holds the session on, with a timeout of
    // 600 seconds, long enough for the check that follows.
    case Caller::kOwnerSession: request.sessionId = SessionMap::Global().Create(600, true)->Id(); break;
    case Caller::kGuestSession: request.sessionId = SessionMap::Global().Create(600, false)->Id(); break;
    case Caller::kOwnerCookie:
      // Another cookie stands in front, so SESSID has to be found by name and not by position. The
      // header must be set before ReadCredentialsFromHeaders is called.
      request.headers["cookie"] = "lang=ja; SESSID=" + Base64Encode(std::string(kOwner) + ":" + kOwnerPass);
      request.ReadCredentialsFromHeaders();
      break;
  }
  return request;
}

// Origin x credentials x mask, with the share public and private.
TEST(CheckPermission, Table) {
  // Each mask is made of bits within 0xF17, so an owner passes them all. 0x201 shares the bit
  // 0x200 with the share's 0x204 but also needs 0x001, which shows that one common bit is not
  // enough.
  const uint32_t masks[] = {0xF17, 0x204, 0x201, 0x810, 0x401};
  const std::set<uint32_t> all(std::begin(masks), std::end(masks));
  for (bool sharePublic : {true, false}) {
    for (Origin origin : {Origin::kLoopback, Origin::kLan, Origin::kRelay8080, Origin::kRelayPublic}) {
      for (Caller caller : {Caller::kNone, Caller::kOwner, Caller::kShare, Caller::kWrong, Caller::kOwnerSession,
                            Caller::kGuestSession, Caller::kOwnerCookie}) {
        std::set<uint32_t> passes;
        // Loopback passes whatever the caller sends, even a wrong password. A guest session is in
        // neither branch, so away from loopback it passes no mask, public share or not.
        if (origin == Origin::kLoopback || caller == Caller::kOwner || caller == Caller::kOwnerSession ||
            caller == Caller::kOwnerCookie) {
          passes = all;
        } else if (caller == Caller::kShare && sharePublic) {
          passes = {0x204};
        }
        // The challenge asks for the share's ID only where a share login can come from: a public
        // share reached over the public relay.
        const char* realm = sharePublic && origin == Origin::kRelayPublic ? "Basic realm=\"Enter Access ID and Pass\""
                                                                          : "Basic realm=\"Enter Your email and Pass\"";
        for (uint32_t mask : masks) {
          // Context, request and response are made anew for each mask, so no status or header is
          // left over from the check before.
          ServerContext context;
          FillContext(context);
          context.SetIntConfig("SharePublic", sharePublic ? 1 : 0);
          HttpRequest request = RequestFrom(origin, caller);
          HttpResponse response;
          int refused = CheckPermission(context, request, mask, response);
          std::string what = std::string(OriginName(origin)) + ", " + CallerName(caller) + ", mask " +
                             std::to_string(mask) + (sharePublic ? ", public share" : ", private share");
          if (passes.contains(mask)) {
            EXPECT_EQ(refused, 0) << what;
            EXPECT_EQ(response.status, 200) << what;
            EXPECT_FALSE(response.Header("WWW-Authenticate")) << what;
          } else {
            EXPECT_EQ(refused, 1) << what;
            EXPECT_EQ(response.status, 401) << what;
            // Has to stop the test on failure, because the next line dereferences the header.
            ASSERT_TRUE(response.Header("WWW-Authenticate")) << what;
            EXPECT_EQ(*response.Header("WWW-Authenticate"), realm) << what;
          }
        }
      }
    }
  }
}

TEST(CheckPermission, EmptyShareTextsAdmitNobody) {
  ServerContext context;
  FillContext(context);
  context.configuration["ShareID"] = "";
  context.configuration["SharePass"] = "";
  // Public share, public relay and mask 0x204 are otherwise the conditions under which a share
  // login passes, so the refusal comes from the empty texts alone.
  HttpRequest request = GetRequest("/node/public_html/", {}, Origin::kRelayPublic);
  SetBasic(request, "", "");
  HttpResponse response;
  EXPECT_EQ(CheckPermission(context, request, 0x204, response), 1);

  ServerContext noAccount;  // an agent without an account yet
  // Sent from the LAN, because loopback would be admitted without credentials.
  HttpRequest empty = GetRequest("/node/MyStorage/", {}, Origin::kLan);
  SetBasic(empty, "", "");
  HttpResponse refused;
  EXPECT_EQ(CheckPermission(noAccount, empty, 0xF17, refused), 1);
}

TEST(CheckPermission, ExpiredOrUnknownSessionFallsBackToCredentials) {
  ServerContext context;
  FillContext(context);
  HttpRequest request = GetRequest("/node/MyStorage/", {}, Origin::kLan);
  request.sessionId = "not-a-session";
  HttpResponse response;
  EXPECT_EQ(CheckPermission(context, request, 0xF17, response), 1);
  // The unknown session id stays in the request, so the second check passes through the owner's
  // credentials in spite of it.
  SetBasic(request, kOwner, kOwnerPass);
  HttpResponse second;
  EXPECT_EQ(CheckPermission(context, request, 0xF17, second), 0);
}

}  // namespace
