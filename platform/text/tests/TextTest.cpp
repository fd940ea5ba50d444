/*
 * Pins down the contract of the text conversions: valid text survives a round trip, malformed
 * input yields an empty optional, and lengths count UTF-16 units. The lossy variant is the
 * exception, putting U+FFFD in place of a bad byte.
 */
#include "platform/text/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Utf8AndUtf16RoundTrip) {
  const std::string samples[] = {"", "abc", "ä", "日本語", "\xF0\x9F\x98\x80 emoji"};
  for (const auto& s : samples) {
    auto wide = platform::Utf8ToUtf16(s);
    // The empty sample must yield an engaged optional holding an empty string, so callers can tell
    // it from a failure.
    ASSERT_TRUE(wide) << s;
    EXPECT_EQ(platform::Utf16ToUtf8(*wide), s);
  }
  EXPECT_EQ(platform::Utf8ToUtf16("\xF0\x9F\x98\x80")->size(), 2u);
}

TEST(Text, InvalidInputFailsInsteadOfSubstituting) {
  EXPECT_FALSE(platform::Utf8ToUtf16("a\xC3"));        // cut sequence
  EXPECT_FALSE(platform::Utf8ToUtf16("\xC0\xAF"));     // overlong
  EXPECT_FALSE(platform::Utf8ToUtf16("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(platform::Utf16ToUtf8(std::u16string(1, u'\xD800')));
  EXPECT_EQ(platform::Utf8ToUtf16Lossy("a\xFF"), u"a\uFFFD");
}

TEST(Text, Cp932ConversionIsStrict) {
  auto sjis = platform::Utf8ToCp932("日本");
  ASSERT_TRUE(sjis);
  EXPECT_EQ(*sjis, "\x93\xfa\x96\x7b");
  EXPECT_EQ(platform::Cp932ToUtf8(*sjis), "日本");
  EXPECT_FALSE(platform::Utf8ToCp932("\xF0\x9F\x98\x80"));  // no CP932 form
  EXPECT_FALSE(platform::Cp932ToUtf8("\x93"));              // cut lead byte
}

TEST(Text, TruncateCountsUtf16UnitsAndKeepsCharactersWhole) {
  EXPECT_EQ(platform::TruncateUtf16Units("abcdef", 3), "abc");
  EXPECT_EQ(platform::TruncateUtf16Units("日本語", 2), "日本");
  // "a" takes one unit and the emoji two, so a limit of 2 would split the pair; the emoji is
  // dropped whole.
  EXPECT_EQ(platform::TruncateUtf16Units("a\xF0\x9F\x98\x80", 2), "a");
  EXPECT_EQ(platform::Utf16Length("a\xF0\x9F\x98\x80日"), 4u);
}

}  // namespace
