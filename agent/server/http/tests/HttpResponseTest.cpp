/*
 * Pins the exact text of status lines, standard headers, dates, entity tags and content types, and
 * how a body's memory is reused. The tests compare strings returned by free functions or read back
 * from a response object. Two of them lean on state outside their own objects: the body room kept
 * for the calling thread, and the process's TZ variable, which is put back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "agent/server/http/HttpResponse.h"

namespace {

TEST(HttpResponse, StatusLines) {
  struct Case {
    int status;
    std::string line;
  } cases[] = {{200, "HTTP/1.1 200 OK\r\n"},
               {206, "HTTP/1.1 206 Partial content\r\n"},
               {401, "HTTP/1.1 401 Authorization Required\r\n"},
               {400, "HTTP/1.1 400 Bad Request\r\n"},
               {416, "HTTP/1.1 416 Requested range not satisfiable\r\n"},
               {501, "HTTP/1.1 501 Not Implemented\r\n"}};
  for (const Case& c : cases) EXPECT_EQ(HttpStatusLine("1.1", c.status), c.line);
  EXPECT_EQ(HttpStatusLine("1.0", 100), "HTTP/1.0 100 Continue\r\n");
}

TEST(HttpResponse, StandardHeadersFollowTheBodyAndCharset) {
  HttpResponse r;
  r.SetBody("h\xC3\xA4llo \xE6\x97\xA5");  // 9 bytes, 7 characters
  r.SetContentType("text/xml");
  r.SetCharset("UTF-8");
  r.SetStandardHeaders();
  // Content-Length counts bytes, not characters: h, llo and the space take 5, C3 A4 takes 2 and E6
  // 97 A5 takes 3, which makes 10.
  EXPECT_EQ(*r.Header("Content-Length"), "10");
  EXPECT_EQ(*r.Header("Content-Type"), "text/xml; charset=UTF-8");
  EXPECT_EQ(*r.Header("Server"), "CorvaneAgent/0.1");
  EXPECT_EQ(*r.Header("Connection"), "Keep-Alive");
  EXPECT_TRUE(r.contentTypeSet && r.charsetSet);

  HttpResponse plain;
  plain.keepAlive = false;
  plain.SetStandardHeaders();
  EXPECT_EQ(*plain.Header("Content-Type"), "text/html");
  EXPECT_EQ(*plain.Header("Connection"), "close");

  // A body of more than 4 GiB is announced with its exact size.
  plain.contentLength = 5LL * 1024 * 1024 * 1024;
  // The length set by hand wins over the empty body. 5368709120 does not fit in 32 bits; a
  // narrower type on the way would cut it to 1073741824.
  plain.SetStandardHeaders();
  EXPECT_EQ(*plain.Header("Content-Length"), "5368709120");
}

TEST(HttpResponse, SerializeAndReset) {
  HttpResponse r;
  r.status = 404;
  r.SetHeader("A", "1");
  r.SetHeader("B", "2");
  r.SetHeader("A", "3");
  r.SetBody("x");
  // Setting A again replaces its value in place, so A appears once and still comes before B. The
  // body follows the blank line in the same string.
  EXPECT_EQ(r.SerializeHead("1.0"), "HTTP/1.0 404 Not Found\r\nA: 3\r\nB: 2\r\n\r\nx");
  EXPECT_EQ(r.serializedHead, "HTTP/1.0 404 Not Found\r\nA: 3\r\nB: 2\r\n\r\nx");
  int stream;
  r.outputStream = reinterpret_cast<OutputStream*>(&stream);
  r.sent = true;
  r.Reset();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.headers.empty() && r.body.empty() && !r.sent && r.contentType == "text/html");
  EXPECT_EQ(r.outputStream, reinterpret_cast<OutputStream*>(&stream));
}

// A large body's room comes back empty to the next large body of the same
// thread (never with the last answer's bytes); small and huge bodies do not
// displace it, and another thread has a room of its own.
TEST(HttpResponse, ABodysRoomIsKeptPerThreadAndHandedOutEmpty) {
  constexpr size_t kListing = 1 << 20;
  std::string room = TakeBodyRoom(kListing);
  ASSERT_GE(room.capacity(), kListing);
  room.assign(kListing, 'x');
  const char* kept = room.data();
  HttpResponse r;
  r.SetBody(std::move(room));
  r.Reset();
  for (size_t other : {size_t{4} << 10, size_t{64} << 20, kListing / 2}) {
    HttpResponse o;
    o.SetBody(std::string(other, 'y'));
    o.Reset();
    std::string next = TakeBodyRoom(kListing);
    EXPECT_TRUE(next.empty()) << other;
    EXPECT_EQ(next.data(), kept) << other;
    // Taking the room leaves the thread without one, so it goes back for the next round and for
    // the comparison with the other thread below.
    KeepBodyRoom(std::move(next));
  }
  const char* elsewhere = nullptr;
  // The string dies with this statement, so only its address is used. While this thread's room
  // stays allocated, a fresh allocation elsewhere cannot share its address.
  std::thread([&elsewhere] { elsewhere = TakeBodyRoom(kListing).data(); }).join();
  EXPECT_NE(elsewhere, kept);
}

TEST(HttpResponse, Dates) {
  // The Date header is UTC whatever zone the machine is in.
  {
    const char* before = std::getenv("TZ");
    // Copied because setenv may invalidate the text getenv returned; afterwards the pointer only
    // tells whether TZ was set at all.
    std::string saved = before ? before : "";
    setenv("TZ", "JST-9", 1);  // nine hours east, no zone files needed
    tzset();
    HttpResponse r;
    r.SetStandardHeaders();
    std::time_t now = std::time(nullptr);
    const std::string date = *r.Header("Date");
    if (before)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    // The clock may tick between writing the header and reading now, so the second before is
    // accepted too.
    EXPECT_TRUE(date == FormatFileTimeGmt(now) || date == FormatFileTimeGmt(now - 1)) << date;
    EXPECT_EQ(FormatHttpDateGmt().substr(FormatHttpDateGmt().size() - 4), " GMT");
  }
  EXPECT_EQ(FormatFileTimeGmt(1172826303), "Fri, 02 Mar 2007 09:05:03 GMT");
  EXPECT_EQ(FormatFileTimeGmt(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The texts are written digit by digit: the same as the C library's for
  // times before 1970, single-digit fields, leap days and years past 9999.
  for (std::time_t when : {std::time_t{-1}, std::time_t{-2208988800}, std::time_t{951782400},
                           std::time_t{1709164799}, std::time_t{4102444800}, std::time_t{253402300799},
                           std::time_t{253402300800}}) {
    // The C library's calendar gives the expected text: -1 is Wed, 31 Dec 1969 23:59:59, and
    // 253402300800 is the first second of the year 10000, where the year grows to five digits.
    std::tm t{};
    gmtime_r(&when, &t);
    char expected[64];
    std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &t);
    EXPECT_EQ(FormatFileTimeGmt(when), expected) << when;
  }
}

TEST(HttpResponse, EntityTagsChangeWithEveryPartAndMatchLists) {
  const std::string tag = EntityTag(0x1234, 5, 1172826303, 7);
  EXPECT_EQ(tag.front(), '"');
  EXPECT_EQ(tag.back(), '"');
  // Each variant changes one argument by one, so a part left out of the tag would make a pair
  // equal.
  for (const std::string& other : {EntityTag(0x1235, 5, 1172826303, 7), EntityTag(0x1234, 6, 1172826303, 7),
                                   EntityTag(0x1234, 5, 1172826304, 7), EntityTag(0x1234, 5, 1172826303, 8)})
    EXPECT_NE(other, tag);
  struct Case {
    std::string list, tag;
    bool weak, matches;
  } cases[] = {
      {"*", tag, false, true},
      {"*", "", false, false},
      {tag, tag, false, true},
      {"\"x\", " + tag, tag, false, true},
      {"\"x\",\"y\"", tag, false, false},
      {"W/" + tag, tag, false, false},
      {"W/" + tag, tag, true, true},
      {tag, "", true, false},
      {"garbage", tag, true, false},
  };
  // An empty tag matches nothing, not even *. A W/ entry matches only when weak comparison is
  // asked for, and one matching entry is enough for the list.
  for (const auto& c : cases) EXPECT_EQ(EntityTagListMatches(c.list, c.tag, c.weak), c.matches) << c.list;
}

TEST(HttpResponse, ContentTypeByExtension) {
  struct Case {
    std::string name, type;
  } cases[] = {
      {"report.PDF", "application/pdf"}, {"a.mid", "audio/midi"},     {"a.tar.gz", "application/octet-stream"},
      {"noext", "application/octet-stream"}, {"dot.", "application/octet-stream"},
      {"a.jpeg", "image/jpeg"},          {"a.JPG", "image/jpeg"},     {"a.gif", "image/gif"},
      {"a.doc", "application/vnd.ms-word"}, {"a.png", "image/png"},    {"a.wma", "audio/x-ms-wma"},
      {"a.css", "text/css"},             {"a.htm", "text/html"},      {"a.html", "text/html"},
      {"a.exe", "text/plain"},           {"a.avi", "audio/x-pn-realaudio"}, {"a.wav", "application/x-lzh-compressed"},
      {"a.jpe", "image/bmp"},            {"a.js", "text/javascript"}, {"a.mp4", "video/mp4"},
      {"a.\xC3\xA9", "application/octet-stream"},
  };
  // Upper and lower case give the same type; a missing, empty or unknown extension falls back to
  // application/octet-stream.
  for (const Case& c : cases) EXPECT_EQ(MimeTypeFromExtension(c.name), c.type) << c.name;
}

}  // namespace
