#include <gtest/gtest.h>

#include <string>

#include "agent/settings/SettingsScrambler.h"
#include "common/BlowFish.h"
#include "tests/support/TestSupport.h"

namespace {

const std::vector<uint8_t> kKey = BlowFishKeyFromHex(kDefaultScrambleKeyHex);

std::string Scramble(std::string_view plain) {
  std::string out;
  EXPECT_EQ(ScrambleSetting(plain, out, kKey), 0) << plain;
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST(SettingsScrambler, RoundTrips) {
  struct Case {
    std::string plain;
    size_t digits;
    std::string back;  // with the marker
  } cases[] = {
      {"abc", 16, "Cfx_abc"},          // marker, abc and one blank: one block
      {"abcd", 16, "Cfx_abcd"},        // exactly one block, no blank
      {"abcde", 32, "Cfx_abcde"},
      {"  pass word  ", 48, "Cfx_  pass word"},  // trailing blanks are lost with the padding
      {"パスワード", 32, "Cfx_パスワード"},     // CP932: two bytes a character
      {"p\xF0\x9F\x94\x91", 32, "Cfx_p\xF0\x9F\x94\x91"},  // not in CP932: kept as UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    std::string s = Scramble(c.plain);
    EXPECT_EQ(s.size(), c.digits);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string back;
    ASSERT_EQ(UnscrambleSetting(s, back, kKey), 0);
    EXPECT_EQ(back, c.back);
  }
}

TEST(SettingsScrambler, AgreesWithASecondImplementation) {
  if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  // The scrambled form is the customary Blowfish order over the CP932 text.
  auto peer = testsupport::Run({"python3", CORVANE_SOURCE_DIR "/common/tests/blowfish_peer.py", "decrypt",
                                std::string(kDefaultScrambleKeyHex), "be"},
                               FromHex(Scramble("abc日本")));
  ASSERT_EQ(peer.exitCode, 0) << peer.err;
  EXPECT_EQ(peer.out, "Cfx_abc\x93\xfa\x96\x7b     ");
  // And text the peer scrambled reads back here.
  auto mine = testsupport::Run({"python3", CORVANE_SOURCE_DIR "/common/tests/blowfish_peer.py", "encrypt",
                                std::string(kDefaultScrambleKeyHex), "be"},
                               "Cfx_secret!     ");
  ASSERT_EQ(mine.exitCode, 0) << mine.err;
  std::string hex;
  for (unsigned char ch : mine.out) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", ch);  // upper case reads like lower case
    hex += two;
  }
  std::string back;
  ASSERT_EQ(UnscrambleSetting(hex, back, kKey), 0);
  EXPECT_EQ(back, "Cfx_secret!");
}

TEST(SettingsScrambler, RefusesWhatIsNotAScrambledForm) {
  std::string good = Scramble("abc");
  std::string other;
  ASSERT_EQ(ScrambleSetting("abc", other, BlowFishKeyFromHex("0123456789abcdef")), 0);
  const std::string cases[] = {
      "",
      good.substr(0, 15),             // not whole blocks
      good + "00",
      other,                          // another key: no marker
      std::string(16, '0'),
      "plain text value",             // 16 characters but not hex: read as zeros
      std::string(kMaxScrambledLength + 16, 'a'),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    std::string out = "untouched";
    EXPECT_EQ(UnscrambleSetting(c, out, kKey), 1);
    EXPECT_EQ(out, "untouched");
  }
  std::string empty = "x";
  EXPECT_EQ(ScrambleSetting("", empty, kKey), 1);
  EXPECT_EQ(empty, "");
}

TEST(SettingsScrambler, LengthLimitOfTheStoredForm) {
  // 4 marker bytes + 244 = 248 bytes = 496 digits: the longest readable form.
  std::string fits(244, 'x'), tooLong(245, 'x');
  std::string back;
  EXPECT_EQ(Scramble(fits).size(), kMaxScrambledLength);
  EXPECT_EQ(UnscrambleSetting(Scramble(fits), back, kKey), 0);
  EXPECT_EQ(back, "Cfx_" + fits);
  EXPECT_EQ(UnscrambleSetting(Scramble(tooLong), back, kKey), 1);
}

}  // namespace
