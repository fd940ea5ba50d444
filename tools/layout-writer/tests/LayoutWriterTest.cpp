// The layout writer against the library's reader: what a description says is
// what the reader gets back, and descriptions with mistakes say which line.
#include <gtest/gtest.h>

#include <string>

#include "imagelib/LayoutReader.h"
#include "tools/layout-writer/LayoutWriter.h"

namespace {

// Writes the description and reads the bytes back. It uses EXPECT because the ASSERT macros need a
// function returning void; after a failure the caller gets empty contents and its own checks fail
// as well.
lacquer::LayoutContents RoundTrip(const std::string& description) {
  std::string error;
  auto bytes = layoutwriter::WriteLayout(description, &error);
  EXPECT_TRUE(bytes) << error;
  auto read = lacquer::ReadLayout(bytes.value_or(""));
  EXPECT_EQ(lacquer::LayoutReadError::None, read.error) << lacquer::LayoutReadErrorText(read.error) << " at " << read.offset;
  return read.contents.value_or(lacquer::LayoutContents{});
}

TEST(LayoutWriterTest, WritesWhatTheReaderReadsBack) {
  // 300 characters exceed the 254 that a one-byte length can hold, so this name exercises the
  // 16-bit length.
  const std::string longName(300, 'n');
  auto doc = RoundTrip(
      "# a sample\n"
      "header 3 -4\n"
      "background rect=1,2,301,202 normal=back.png text=\"the back\"\n"
      "image id=10 rect=5,6,55,56 normal=\"pic ture.png\"\n"
      "button id=1001 rect=10,20,74,52 normal=ok.png pressed=ok-down.png hover=ok-over.png text=OK\r\n"
      "toggle id=1002 rect=80,20,144,52 normal=off.png pressed=on.png hover=over.png\n"
      "password id=1003 rect=10,60,200,84\n"
      "   \n"
      "element type=7 id=5 rect=0,0,1,1 normal=" + longName + "\n"
      "font type=3 id=6 rect=1,1,2,2 text=\"\xe6\x96\x87\\\"x\\\\\" face=\"Courier New\" height=-12 weight=700 "
      "italic=1 charset=128\n"
      "record kind=9 rect=-1,-2,-3,-4\n"
      "strings utf16\n"
      "image id=11 rect=0,0,2,2 normal=\xe7\x94\xbb.png\n"
      "strings auto\n"
      "image id=12 rect=0,0,2,2 normal=\xf0\x9f\x98\x80.png\n");
  EXPECT_EQ(3, doc.header1);
  EXPECT_EQ(-4, doc.header2);
  ASSERT_TRUE(doc.hasBackground);
  EXPECT_EQ("back.png", doc.background.normalImage);
  EXPECT_EQ("the back", doc.background.text);
  EXPECT_EQ(1, doc.background.rect.left);
  EXPECT_EQ(202, doc.background.rect.bottom);
  // The background, header and strings lines are not elements; the nine are the other records, in
  // the order of the description.
  ASSERT_EQ(9u, doc.elements.size());

  // The writer uses bare numbers for its keywords (button 0, image 1, toggle 2, password 3), so
  // comparing with the library's constants shows that the two agree.
  EXPECT_EQ(LAYOUT_IMAGE, doc.elements[0].type);
  EXPECT_EQ("pic ture.png", doc.elements[0].normalImage);
  const auto& ok = doc.elements[1];
  EXPECT_EQ(LAYOUT_BUTTON, ok.type);
  EXPECT_EQ(1001, ok.id);
  EXPECT_EQ("ok.png", ok.normalImage);
  EXPECT_EQ("ok-down.png", ok.pressedImage);
  EXPECT_EQ("ok-over.png", ok.hoverImage);
  // This line of the description ends in CRLF with text= last, so a CR left in place would show up
  // here.
  EXPECT_EQ("OK", ok.text);
  EXPECT_EQ(74, ok.rect.right);
  EXPECT_EQ(LAYOUT_TOGGLE_BUTTON, doc.elements[2].type);
  EXPECT_EQ("on.png", doc.elements[2].pressedImage);
  EXPECT_EQ(LAYOUT_PASSWORD_EDIT, doc.elements[3].type);
  EXPECT_EQ(84, doc.elements[3].rect.bottom);
  EXPECT_EQ(7, doc.elements[4].type);
  EXPECT_EQ(longName, doc.elements[4].normalImage);

  const auto& font = doc.elements[5];
  EXPECT_EQ(3, font.type);
  EXPECT_EQ(6, font.id);
  EXPECT_EQ("\xe6\x96\x87\"x\\", font.text);
  EXPECT_EQ("Courier New", font.font.faceName);
  // Also shows that a negative number survives the trip.
  EXPECT_EQ(-12, font.font.height);
  EXPECT_EQ(700, font.font.weight);
  EXPECT_EQ(1, font.font.italic);
  EXPECT_EQ(128, font.font.charSet);

  // A record line writes no type, so the -1 here is the reader's value for a record without a
  // body.
  EXPECT_EQ(-1, doc.elements[6].type);
  EXPECT_EQ(-4, doc.elements[6].rect.bottom);
  EXPECT_EQ("\xe7\x94\xbb.png", doc.elements[7].normalImage);  // written as UTF-16
  EXPECT_EQ("\xf0\x9f\x98\x80.png", doc.elements[8].normalImage);  // no CP932 form: UTF-16
}

// Pins the bytes themselves, which a round trip cannot do: a change made alike in writer and
// reader would still pass there.
TEST(LayoutWriterTest, WritesTheFormatByteForByte) {
  std::string error;
  auto bytes = layoutwriter::WriteLayout("password id=3 rect=1,2,3,4\n", &error);
  ASSERT_TRUE(bytes) << error;
  // The length is given because the text is full of zero bytes, at which a plain C string would
  // end. It adds up as 16 bytes before the record, 4 + 16 for kind and rect, 6 for the names, 8
  // for type and id, and 1 for the text: 51.
  const std::string expected(
      "\xff\xff\xff\xff" "\0\0\0\0" "\0\0\0\0" "\x01\0\0\0"  // no background, header, one element
      "\x05\0\0\0" "\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0"  // an images record and its rect
      "\0\0\0\0\0\0" "\x03\0\0\0" "\x03\0\0\0" "\0",         // six empty strings, type, id, text
      51);
  EXPECT_EQ(expected, *bytes);
}

TEST(LayoutWriterTest, MistakesNameTheirLine) {
  struct Case {
    const char* description;
    const char* error;
  } cases[] = {
      {"button id=1 rect=0,0,1,1 normal=a pressed=b", "line 1: \"button\" needs hover="},
      {"\n\nimage id=1 rect=0,0,1 normal=a", "line 3: rect= takes four numbers: left,top,right,bottom"},
      {"image id=x rect=0,0,1,1 normal=a", "line 1: id=x is not a 32-bit number"},
      {"image id=99999999999 rect=0,0,1,1 normal=a", "line 1: id=99999999999 is not a 32-bit number"},
      {"image id=1 rect=0,0,1,1", "line 1: \"image\" needs normal="},
      {"picture id=1", "line 1: unknown keyword \"picture\""},
      {"password id=1 rect=0,0,1,1 colour=red", "line 1: \"password\" has no field colour="},
      {"password id=1 id=2 rect=0,0,1,1", "line 1: field id= is given twice"},
      {"image id=1 rect=0,0,1,1 normal=\"a", "line 1: a quote is not closed"},
      {"background rect=0,0,1,1 normal=a\nbackground rect=0,0,1,1 normal=b", "line 2: only one background"},
      {"strings cp932\nimage id=1 rect=0,0,1,1 normal=\xf0\x9f\x98\x80", "line 2: the text \"\xf0\x9f\x98\x80\" has no CP932 form"},
      {"font type=0 id=1 rect=0,0,1,1 italic=256", "line 1: italic= takes 0 to 255"},
      {"record kind=5 rect=0,0,1,1", "line 1: kinds 1 and 5 have bodies: use font or element"},
      {"header 1", "line 1: \"header\" takes two numbers"},
      {"password 3 id=1 rect=0,0,1,1", "line 1: \"3\" is not a name=value field"},
  };
  for (const auto& c : cases) {
    // Names the failing description in the output, as all cases share the same two checks.
    SCOPED_TRACE(c.description);
    std::string error;
    EXPECT_FALSE(layoutwriter::WriteLayout(c.description, &error));
    EXPECT_EQ(c.error, error);
  }
}

}  // namespace
