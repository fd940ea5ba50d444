// Reading layout files: what a valid file gives, and that every kind of damage
// (short files, lengths beyond the file, text that does not convert) stops the
// reading with its error, keeps the whole records read before it, and never
// reads past the end or allocates what the file claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imagelib/LayoutReader.h"
#include "imagelib/tests/LayoutBytes.h"

// It stands outside the unnamed namespace because EXPECT_EQ compares inside googletest's own
// templates, which find this operator only by argument-dependent lookup through ImageRect.
inline bool operator==(const ImageRect& a, const ImageRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

namespace {

using imagetest::LayoutBytes;
using lacquer::LayoutReadError;
using lacquer::ReadLayout;

// A background, an image button, a font record, a record of another kind and
// a picture, with the CP932 and UTF-16 forms of text.
// The header part and the element records of FullLayout, apart.
std::vector<std::string> FullLayoutParts() {
  // The parts must stay in file order, with one element record in each part after the first. The
  // cut test derives the record boundaries from their sizes, and the count of 4 in the header has
  // to match the number of records.
  LayoutBytes head, button, font, other, picture;
  // The leading 0 announces a background record; NoBackground writes -1 there instead.
  head.Int(0).Rect(5, 6, 105, 86).Images("bg.png", "bg-p.png", "bg-h.png", 1, 7, "back");
  head.Int(11).Int(22).Int(4);
  // The first four bytes of the name are two double-byte CP932 characters, expected back as U+753B
  // and U+50CF.
  button.ImagesElement(10, 20, 74, 52, "\x89\xe6\x91\x9c.png", "ok-down.png", "ok-over.png", LAYOUT_BUTTON,
                       1001);
  font.Int(1).Rect(1, 2, 3, 4).Str("label").Int(LAYOUT_PASSWORD_EDIT).Int(1003);
  font.Byte(128)
      .Byte(2)
      .Int(900)
      .Wide(u"Courier New \u00e9 with a face name far beyond the kept length")
      .Int(-12);
  font.Byte(1).Int(450).Byte(3).Byte(49).Byte(5).Byte(0).Byte(1).Int(700).Int(8);
  // A record of this kind ends after its rect, so the next record has to be found directly behind
  // it.
  other.Int(9).Rect(-1, -2, -3, -4);
  picture.Int(5).Rect(0, 0, 16, 16).Images("", "", "", LAYOUT_IMAGE, 0, "");
  return {head.bytes, button.bytes, font.bytes, other.bytes, picture.bytes};
}

std::string FullLayout() {
  std::string bytes;
  for (const std::string& part : FullLayoutParts()) bytes += part;
  return bytes;
}

TEST(LayoutReaderTest, ReadsEveryRecordKind) {
  // The bytes are a temporary that is gone after this statement, so the checks below rely on the
  // result holding its own text.
  auto read = ReadLayout(FullLayout());
  ASSERT_TRUE(read.contents) << lacquer::LayoutReadErrorText(read.error) << " at " << read.offset;
  const auto& doc = *read.contents;
  ASSERT_TRUE(doc.hasBackground);
  EXPECT_EQ("bg.png", doc.background.normalImage);
  EXPECT_EQ("bg-p.png", doc.background.pressedImage);  // the dropped strings are not kept
  EXPECT_EQ("bg-h.png", doc.background.hoverImage);
  EXPECT_EQ((ImageRect{5, 6, 105, 86}), doc.background.rect);
  EXPECT_EQ(7, doc.background.id);
  EXPECT_EQ("back", doc.background.text);
  EXPECT_EQ(11, doc.header1);
  EXPECT_EQ(22, doc.header2);
  ASSERT_EQ(4u, doc.elements.size());

  const auto& button = doc.elements[0];
  EXPECT_EQ(LAYOUT_BUTTON, button.type);
  EXPECT_EQ(1001, button.id);
  EXPECT_EQ((ImageRect{10, 20, 74, 52}), button.rect);
  EXPECT_EQ("\u753b\u50cf.png", button.normalImage);  // CP932 text comes out as UTF-8
  EXPECT_EQ("ok-down.png", button.pressedImage);
  EXPECT_EQ("ok-over.png", button.hoverImage);

  const auto& font = doc.elements[1];
  EXPECT_EQ(LAYOUT_PASSWORD_EDIT, font.type);
  EXPECT_EQ(1003, font.id);
  EXPECT_EQ("label", font.text);
  EXPECT_EQ("", font.normalImage);
  // The face name is cut to 31 characters, counted before the conversion to UTF-8: the accented
  // letter is one character but two bytes, so the expected string is 32 bytes long.
  lacquer::LayoutFont expected{
      128, 2, 900, "Courier New \u00e9 with a face name ", -12, 1, 450, 3, 49, 5, 0, 1, 700, 8};
  EXPECT_EQ(expected, font.font) << font.font.faceName;

  const auto& other = doc.elements[2];
  EXPECT_EQ(-1, other.type);  // no body, no type
  EXPECT_EQ((ImageRect{-1, -2, -3, -4}), other.rect);
  EXPECT_EQ(LAYOUT_IMAGE, doc.elements[3].type);
}

TEST(LayoutReaderTest, EmptyAndNegativeCountsGiveEmptyDocuments) {
  // A negative count means no elements. Taken as unsigned, -1 would ask for about four billion
  // records and end in an error.
  for (int32_t count : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(count);
    auto read = ReadLayout(LayoutBytes().NoBackground(count).bytes);
    ASSERT_TRUE(read.contents);
    EXPECT_FALSE(read.contents->hasBackground);
    EXPECT_TRUE(read.contents->elements.empty());
  }
}

// Every length form of the archive's strings.
TEST(LayoutReaderTest, ReadsEveryStringLengthForm) {
  // The sizes pick the length form in LayoutBytes::Str: 300 no longer fits below 0xFF and takes 16
  // bits, and 70000 is beyond 0xFFFE and takes 32.
  const std::string big(300, 'a'), huge(70000, 'b');
  std::string cjk;  // 0xFFFE units of U+7171, three UTF-8 bytes each
  // In the last case the first 0xFFFE announces UTF-16 and the second is the length itself. Its
  // 131068 bytes of 'q' (0x71) pair up into 65534 units of U+7171, which make 196602 bytes of
  // UTF-8.
  for (int i = 0; i < 0xFFFE; ++i) cjk += "\u7171";
  struct Case {
    const char* label;
    LayoutBytes name;
    std::string expected;
  } cases[] = {
      {"byte", LayoutBytes().Str("a.png"), "a.png"},
      {"16-bit", LayoutBytes().Str(big), big},
      {"32-bit", LayoutBytes().Str(huge), huge},
      {"64-bit", LayoutBytes().Byte(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(3).Raw("c.p"), "c.p"},
      {"UTF-16", LayoutBytes().Wide(u"\u00fc\U0001F600"), "\u00fc\U0001F600"},
      {"UTF-16 16-bit", LayoutBytes().Wide(std::u16string(300, u'w')), std::string(300, 'w')},
      {"UTF-16 marker twice is a length",
       LayoutBytes().Byte(0xFF).U16(0xFFFE).Byte(0xFF).U16(0xFFFE).Raw(std::string(2 * 0xFFFE, 'q')), cjk},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    LayoutBytes f;
    // The name under test takes the place of the normal picture. The five empty strings after it
    // are the pressed and hover names and the three strings that the reader drops.
    f.NoBackground(1).Int(5).Rect(0, 0, 1, 1).Raw(c.name.bytes).Str("").Str("").Str("").Str("").Str("");
    f.Int(0).Int(1).Str("");
    auto read = ReadLayout(f.bytes);
    ASSERT_TRUE(read.contents) << lacquer::LayoutReadErrorText(read.error);
    EXPECT_EQ(c.expected, read.contents->elements[0].normalImage);
  }
}

// Cut at every byte, a file keeps exactly the element records that lie
// wholly before the cut (a cut inside the fifth record keeps four).
TEST(LayoutReaderTest, AShortFileKeepsTheWholeRecordsBeforeTheCut) {
  const std::vector<std::string> parts = FullLayoutParts();
  const std::string full = FullLayout();
  std::vector<size_t> recordEnds;
  size_t end = parts[0].size();
  // The ends are offsets from the start of the file, so the sum begins with the header part. That
  // part is 76 bytes and the button record 68, which puts the first end at 144: a file of 143
  // bytes keeps no element and one of 144 keeps the button.
  for (size_t i = 1; i < parts.size(); ++i) recordEnds.push_back(end += parts[i].size());
  // The loop stops one byte short of the full file, so an error is due at every size. Even at size
  // 0 there must be a document, though an empty one.
  for (size_t size = 0; size < full.size(); ++size) {
    // Only exactly sized copies, so ASan sees any read past the end.
    const std::string prefix = full.substr(0, size);
    auto read = ReadLayout(prefix);
    ASSERT_TRUE(read.contents) << "size " << size;
    // The error depends on where the cut falls. Inside a number the bytes simply run out, which is
    // EndOfFile; behind the length of a string that length exceeds what is left, which is
    // BadLength.
    EXPECT_TRUE(read.error == LayoutReadError::EndOfFile || read.error == LayoutReadError::BadLength)
        << "size " << size;
    EXPECT_LE(read.offset, size);
    const size_t whole =
        std::count_if(recordEnds.begin(), recordEnds.end(), [&](size_t e) { return e <= size; });
    ASSERT_EQ(whole, read.contents->elements.size()) << "size " << size;
    // Cuts before the end of the first record leave no element to look at.
    if (whole > 0) {
      EXPECT_EQ(1001, read.contents->elements[0].id);
    }
  }
}

TEST(LayoutReaderTest, DamagedFilesStopWithTheirError) {
  // Everything around the name is valid, so the error can come only from the name. The fields
  // after it add 14 bytes, which count as bytes left when a length is checked.
  auto picture = [](LayoutBytes name) {
    LayoutBytes f;
    f.NoBackground(1).Int(5).Rect(0, 0, 1, 1).Raw(name.bytes).Str("").Str("").Str("").Str("").Str("");
    return f.Int(0).Int(1).Str("").bytes;
  };
  // Two UTF-16 cases check that units are turned into bytes before the comparison. A length of 40
  // units needs 80 bytes where 74 are left, and 0x80000001 units doubled in 32 bits would wrap to
  // 2. The surrogate literal is split in two because the letter b would otherwise be read as
  // another digit of the hex escape. The huge element count has no records behind it, so reading
  // stops at the first one.
  struct Case {
    const char* label;
    std::string bytes;
    LayoutReadError error;
  } cases[] = {
      {"byte length beyond the file", picture(LayoutBytes().Byte(200).Raw("abc")),
       LayoutReadError::BadLength},
      {"16-bit length beyond the file", picture(LayoutBytes().Byte(0xFF).U16(0xFFFD)),
       LayoutReadError::BadLength},
      {"32-bit length near 4 GiB", picture(LayoutBytes().Byte(0xFF).U16(0xFFFF).U32(0xFFFFFFFE)),
       LayoutReadError::BadLength},
      {"64-bit length at the limit",
       picture(LayoutBytes().Byte(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(0x7FFFFFFF)),
       LayoutReadError::BadLength},
      {"64-bit length over the limit",
       picture(LayoutBytes().Byte(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(0x80000000)),
       LayoutReadError::BadLength},
      {"64-bit length wrapping", picture(LayoutBytes().Byte(0xFF).U16(0xFFFF).U32(0xFFFFFFFF).U64(~0ull)),
       LayoutReadError::BadLength},
      {"UTF-16 length of twice the bytes left",
       picture(LayoutBytes().Byte(0xFF).U16(0xFFFE).Byte(40).Raw(std::string(60, 'a'))),
       LayoutReadError::BadLength},
      {"UTF-16 32-bit length overflowing",
       picture(LayoutBytes().Byte(0xFF).U16(0xFFFE).Byte(0xFF).U16(0xFFFF).U32(0x80000001)),
       LayoutReadError::BadLength},
      {"CP932 lead byte without trail byte", picture(LayoutBytes().Str("a\x82")), LayoutReadError::BadText},
      {"byte CP932 does not define", picture(LayoutBytes().Str("\xa0")), LayoutReadError::BadText},
      {"unpaired UTF-16 surrogate",
       picture(LayoutBytes().Wide(u"a\xd800"
                                  "b")),
       LayoutReadError::BadText},
      {"a huge element count", LayoutBytes().NoBackground(INT32_MAX).bytes, LayoutReadError::EndOfFile},
      {"a rect of 15 bytes", LayoutBytes().NoBackground(1).Int(9).Raw(std::string(15, '\0')).bytes,
       LayoutReadError::EndOfFile},
      {"a background cut after its rect", LayoutBytes().Int(0).Rect(0, 0, 1, 1).bytes,
       LayoutReadError::EndOfFile},
      {"no header values", LayoutBytes().Int(-1).Int(0).bytes, LayoutReadError::EndOfFile},
      {"an empty file", std::string(), LayoutReadError::EndOfFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = ReadLayout(c.bytes);
    // Damage still gives a document along with the error, so callers have to look at the error to
    // tell a complete file from a partial one.
    ASSERT_TRUE(read.contents);
    EXPECT_TRUE(read.contents->elements.empty());  // the damaged record is not kept
    EXPECT_EQ(c.error, read.error) << lacquer::LayoutReadErrorText(read.error);
  }
}

TEST(LayoutReaderTest, MissingFileCannotBeOpened) {
  auto read = lacquer::ReadLayoutFile("/nonexistent/layout.dat");
  // This is the case without any contents, unlike an empty file, which opens and gives an empty
  // document with EndOfFile.
  EXPECT_FALSE(read.contents);
  EXPECT_EQ(LayoutReadError::CannotOpen, read.error);
}

}  // namespace
