/*
 * Covers the way from a raw header or cookie to a decision: Base64 decoding, finding the SESSID
 * cookie, splitting user and password, and matching the pair against the settings. Most tests run
 * a table of cases through one function and name the failing case in the message. Settings builds
 * the account and share that the permission tests start from, and those tests change single fields
 * to isolate one rule.
 */
#include "agent/server/http/Credentials.h"

#include <gtest/gtest.h>

#include "agent/server/access/Permission.h"
#include "common/Utils.h"

namespace {

std::string Basic(const std::string& pair) { return "Basic " + Base64Encode(pair); }

// A public share with the given texts.
AccessSettings Settings(const char* account, const char* password, const char* shareId, const char* sharePass) {
  AccessSettings settings;
  settings.account = account;
  settings.password = password;
  settings.sharePublic = true;
  settings.shareId = shareId;
  settings.sharePass = sharePass;
  return settings;
}

TEST(Credentials, Base64DecodeIsLenientAsTheReaderNeedsIt) {
  // The rows show the rules: padding may be missing, characters outside the alphabet and line
  // breaks are skipped, and decoding ends at the first padding, so "YQ==YWJj" gives only "a".
  struct Case {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"dXNlcjpwYXNz", "user:pass"}, {"YQ==", "a"},       {"YQ", "a"},   {"YWI", "ab"},
      {"YW\r\nJj", "abc"},           {"Y*W!Jj", "abc"},    {"YQ==YWJj", "a"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.text.data(), c.text.size()), c.decoded) << c.text;
  // The length bounds the input even without a terminator.
  EXPECT_EQ(Base64Decode("YWJjYWJj", 4), "abc");
}

TEST(Credentials, SessIdCookieIsFoundByItsExactName) {
  EXPECT_EQ(GetSessIdCookie("lang=ja; SESSID=dXNlcjpw; x=1"), "dXNlcjpw");
  // Blanks around the name are ignored and only the first equals sign separates, so the value
  // keeps its own one.
  EXPECT_EQ(GetSessIdCookie("  SESSID =v=w"), "v=w");
  EXPECT_EQ(GetSessIdCookie("sessid=lower"), "");
  // A longer name that merely begins with SESSID does not match, and of two exact matches the
  // first counts.
  EXPECT_EQ(GetSessIdCookie("SESSIDX=1;SESSID=2;SESSID=3"), "2");
  EXPECT_EQ(GetSessIdCookie(""), "");
}

TEST(Credentials, ReadFromHeaderOrCookie) {
  const std::string good = Basic("user@example.com:p+ss:word");
  // The password "p+ss:word" shows that the pair is split at the first colon only. "Basic " and
  // 250 letters make 256 characters, one over the limit. The last long pair is 101 characters
  // decoded but 136 in Base64, so its limit of 127 applies to the encoded form; with the prefix it
  // has 142, within the header's 255.
  struct Case {
    const char* what;
    std::optional<std::string> authorization;
    std::optional<std::string> cookie;
    std::optional<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"basic header", good, std::nullopt, std::pair{"user@example.com", "p+ss:word"}},
      {"prefix in capitals", "BASIC " + Base64Encode("u:p"), std::nullopt, std::pair{"u", "p"}},
      {"cookie after another cookie", std::nullopt, "a=b; SESSID=" + Base64Encode("u:p"), std::pair{"u", "p"}},
      {"lower-case cookie name", std::nullopt, "sessid=" + Base64Encode("u:p"), std::nullopt},
      {"header wins, even when not basic", "Bearer xyz", "SESSID=" + Base64Encode("u:p"), std::nullopt},
      {"no colon", "Basic " + Base64Encode("userpass"), std::nullopt, std::nullopt},
      {"empty password", "Basic " + Base64Encode("u:"), std::nullopt, std::pair{"u", ""}},
      {"header over 255", "Basic " + std::string(250, 'A'), std::nullopt, std::nullopt},
      {"credentials over 127", "Basic " + Base64Encode(std::string(60, 'u') + ":" + std::string(40, 'p')),
       std::nullopt, std::nullopt},
      {"nothing", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // An absent header or cookie is passed as a null pointer, which differs from an empty text.
    auto got = ReadCredentials(c.authorization ? &*c.authorization : nullptr, c.cookie ? &*c.cookie : nullptr);
    // Stops the test on a mismatch, so the fields below are compared only when both sides have a
    // value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->user, c.expected->first) << c.what;
      EXPECT_EQ(got->password, c.expected->second) << c.what;
    }
  }
}

TEST(Permission, GrantsByCredentialsAndNeverForEmptySecrets) {
  AccessSettings settings = Settings("owner@example.com", "Secret", "share", "sp");
  AccessSettings unset = Settings("", "", "", "");
  // A share ID without a password, to show that a matching ID and an equally empty password still
  // grant nothing.
  AccessSettings shareIdOnly = Settings("o", "p", "share", "");
  struct Case {
    const AccessSettings* settings;
    Credentials given;
    uint32_t granted;
  } cases[] = {
      {&settings, {"owner@example.com", "Secret"}, 0xF17},
      {&settings, {"Owner@example.com", "Secret"}, 0},  // the user name is compared with regard to case
      {&settings, {"owner@example.com", "secret"}, 0},
      {&settings, {"share", "sp"}, 0x204},
      {&settings, {"share", ""}, 0},
      {&unset, {"", ""}, 0},  // no account and no share set: nobody gets in with empty texts
      {&shareIdOnly, {"share", ""}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GrantedMask(c.given, *c.settings), c.granted) << c.given.user << ":" << c.given.password;
  }
  AccessSettings privateShare = settings;
  privateShare.sharePublic = false;
  // The same pair was granted 0x204 above, so only the private setting makes the difference.
  EXPECT_EQ(GrantedMask(Credentials{"share", "sp"}, privateShare), 0u);
  EXPECT_EQ(GrantedMask(std::nullopt, settings), 0u);
}

TEST(Permission, DisclosureLoginAdmitsSharedIdsOnlyOnRelayPublic) {
  AccessSettings settings = Settings("o@x", "op", "s", "sp");
  settings.limitDisclosure = true;
  settings.limitAuthId = "l";
  settings.limitAuthPass = "lp";
  // The row that pairs "l" with "sp" joins the ID of one login to the password of the other; it is
  // refused even on the public relay, so each pair must match as a whole.
  struct Case {
    Credentials given;
    bool relayPublic;
    DisclosureLogin expected;
  } cases[] = {
      {{"o@x", "op"}, false, DisclosureLogin::kOwner}, {{"o@x", "op"}, true, DisclosureLogin::kOwner},
      {{"s", "sp"}, true, DisclosureLogin::kGuest},    {{"s", "sp"}, false, DisclosureLogin::kRefused},
      {{"l", "lp"}, true, DisclosureLogin::kGuest},    {{"l", "lp"}, false, DisclosureLogin::kRefused},
      {{"l", "sp"}, true, DisclosureLogin::kRefused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchDisclosureLogin(c.given, settings, c.relayPublic), c.expected) << c.given.user << c.relayPublic;
  }
  // Enabled, but with empty texts it admits nobody.
  AccessSettings emptyLimit = Settings("o@x", "op", "", "");
  emptyLimit.limitDisclosure = true;
  // Asked with relayPublic true, where shared logins are otherwise admitted, so the origin is not
  // what refuses it.
  EXPECT_EQ(MatchDisclosureLogin(Credentials{"", ""}, emptyLimit, true), DisclosureLogin::kRefused);
}

}  // namespace
