/*
 * Checks the framing of the messages between the program and its browser process:
 * EncodeWebPaneFrame joins a JSON head and a raw body into bytes, and WebPaneFrameReader takes
 * them apart again. The stream is fed in pieces of several sizes, since a socket read may end
 * anywhere. Malformed input must set Broken and give no frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/WebPaneFrames.h"

namespace {

using platform::ui::EncodeWebPaneFrame;
using platform::ui::WebPaneFrame;
using platform::ui::WebPaneFrameReader;

Json::Value Head(const std::string& type, const std::string& text) {
  Json::Value head;
  head["t"] = type;
  head["text"] = text;
  return head;
}

// The frames read back from the stream fed in pieces of `piece` bytes.
std::vector<WebPaneFrame> ReadBack(const std::string& stream, size_t piece, bool* broken) {
  WebPaneFrameReader reader;
  std::vector<WebPaneFrame> frames;
  for (size_t at = 0; at < stream.size(); at += piece) {
    reader.Feed(stream.data() + at, std::min(piece, stream.size() - at));
    // Drained after each piece, because one piece may complete several frames or none.
    WebPaneFrame frame;
    while (reader.Next(&frame)) frames.push_back(frame);
  }
  *broken = reader.Broken();
  return frames;
}

TEST(WebPaneFrames, FramesComeBackWholeHoweverTheStreamIsCut) {
  // A page's bytes with a NUL and invalid UTF-8, a script with quotes and
  // non-ASCII text, and an empty frame between them.
  const std::string page("<p>\0\xff</p>", 9);
  const std::string stream = EncodeWebPaneFrame(Head("page", ""), page) +
                             EncodeWebPaneFrame(Head("run", "")) +
                             EncodeWebPaneFrame(Head("run", "return \"停止中\";\n"));
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(piece);
    // Starts as the opposite of what is expected, so the check fails if ReadBack does not set it.
    bool broken = true;
    auto frames = ReadBack(stream, piece, &broken);
    EXPECT_FALSE(broken);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].head["t"].asString(), "page");
    EXPECT_EQ(frames[0].body, page);
    EXPECT_EQ(frames[1].body, "");
    EXPECT_EQ(frames[2].head["text"].asString(), "return \"停止中\";\n");
  }
}

TEST(WebPaneFrames, AMalformedStreamStopsTheReader) {
  const std::string good = EncodeWebPaneFrame(Head("loaded", "x"));
  struct Case {
    const char* what;
    // The rows give explicit lengths because they contain NULs. The first is a four-byte length of
    // 2, the two bytes "[]" and four zero bytes for an empty body: 4 + 2 + 4 = 10.
    std::string stream;
  } cases[] = {
      {"a head that is not an object", std::string("\x02\0\0\0[]\0\0\0\0", 10) + good},
      {"a head that is not JSON", std::string("\x02\0\0\0{x\0\0\0\0", 10) + good},
      {"a length past any frame", std::string("\xff\xff\xff\xff", 4) + good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool broken = false;
    // A good frame follows the bad bytes and must not come out either: the reader does not look
    // for the next frame start after an error.
    EXPECT_TRUE(ReadBack(c.stream, c.stream.size(), &broken).empty());
    EXPECT_TRUE(broken);
  }
}

}  // namespace
