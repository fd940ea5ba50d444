// The file action behind every plain GET: downloads, listings, the agent's
// pages, tickets and upload progress, through the connection engine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <cstdio>
#include <thread>

#include "agent/server/access/TicketMap.h"
#include "agent/server/actions/FileAction.h"
#include "agent/server/actions/Thumbnail.h"
#include "agent/server/core/tests/ReadersForTests.h"
#include "agent/server/dav/ProgressTable.h"
#include "agent/server/dav/tests/MethodsTestSupport.h"
#include "agent/server/net/TSocket.h"

namespace {

using FileActions = ScratchServer;

// Extra headers are passed as whole lines, each with its own CRLF, because they go into the
// request as they are.
std::string Get(const std::string& target, const std::string& headers = "") {
  return Request("GET", target, headers);
}

TEST_F(FileActions, DownloadsCarryTheFileAndItsDates) {
  Write("store/a.txt", "hello");
  // A fixed modification time makes Last-Modified a known text and gives the conditional requests
  // below an exact second to fall on either side of.
  utimbuf times{1000000000, 1000000000};  // Sun, 09 Sep 2001 01:46:40 GMT
  utime(Path("store/a.txt").c_str(), &times);
  auto answer = Answer(Get("/n/MyStorage/a.txt"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.version, "1.1");
  EXPECT_EQ(answer.body, "hello");
  EXPECT_EQ(answer.headers["Content-Type"], "text/plain");
  EXPECT_EQ(answer.headers["Accept-Ranges"], "bytes");
  EXPECT_EQ(answer.headers["Last-Modified"], "Sun, 09 Sep 2001 01:46:40 GMT");

  // The file's date has whole seconds: a date equal to it or later gives 304, and one second
  // earlier sends the file. A date that cannot be read is ignored; "Foo 2030" would give 304 if
  // its year alone were believed, so it must come back as 200 with the body.
  struct Case {
    std::string since;
    int status;
  } cases[] = {
      {"Sun, 09 Sep 2001 01:46:40 GMT", 304}, {"Mon, 10 Sep 2001 00:00:00 GMT", 304},
      {"Sun, 09 Sep 2001 01:46:39 GMT", 200}, {"Sun, 09 Sep 1990 01:46:40 GMT", 200},
      {"Sun, 09 Foo 2030 01:46:40 GMT", 200}, {"garbage", 200},
  };
  for (const auto& c : cases) {
    auto conditional = Answer(Get("/n/MyStorage/a.txt", "If-Modified-Since: " + c.since + "\r\n"));
    EXPECT_EQ(conditional.status, c.status) << c.since;
    EXPECT_EQ(conditional.body, c.status == 304 ? "" : "hello") << c.since;
  }
  EXPECT_EQ(Answer(Get("/n/MyStorage/none.txt")).status, 404);
}

// What is not a plain file is never opened: a fifo's open would wait for a
// writer, a device's would run its driver.
TEST_F(FileActions, OnlyPlainFilesAreOpened) {
  ASSERT_EQ(mkfifo(Path("store/pipe").c_str(), 0600), 0);
  for (const char* target : {"/n/MyStorage/pipe", "/n/_file/D/dev/zero"}) {
    auto answer = Answer(Get(target));
    EXPECT_EQ(answer.status, 404) << target;
    EXPECT_EQ(answer.body, "") << target;
  }
}

// One kept-alive TCP connection: files of sizes from one byte to a few MiB,
// an empty file, and a listing too long to be copied behind its head; each
// answer carries exactly its own bytes, to a peer on this machine and to one
// elsewhere alike.
class TcpFileActions : public ScratchServer {
 protected:
  // Does the whole exchange for one peer address. It uses fatal assertions, which need a void
  // function, and a failed one leaves this function but not the caller's loop.
  void ServeFilesAndAListingTo(const char* peer);
};

TEST_F(TcpFileActions, AKeptAliveTcpConnectionCarriesFilesAndListingsWhole) {
  for (const char* peer : {"127.0.0.1", "192.168.1.20"}) {
    SCOPED_TRACE(peer);
    ServeFilesAndAListingTo(peer);
  }
}

// Sends all requests in one go over a real loopback connection, lets the engine answer them on a
// second thread, and splits the received bytes into answers only after the connection has closed.
// A wrong length in one answer would therefore shift all the answers behind it.
void TcpFileActions::ServeFilesAndAListingTo(const char* peer) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still zero here, so the system picks a free one; getsockname then fetches it for
  // the connect and for the Host header.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The connection already waits in the listen queue, so connect and accept can run one after the
  // other on the same thread.
  int served = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(served, 0);

  const std::string host = "Host: 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "\r\n";
  auto request = [&host](const std::string& method, const std::string& target, const std::string& headers) {
    return method + " " + target + " HTTP/1.1\r\n" + host + headers + "\r\n";
  };
  // Besides the empty file and the single byte, the sizes lie at and just past 64 KiB and 256 KiB,
  // where block-wise sending may split or end wrongly, and at 3 MiB for a body of many blocks.
  // Each file's pattern is seeded with its size, so a body sent in the wrong place does not match.
  const size_t sizes[] = {0, 1, 65536, 65537, 256 * 1024, 256 * 1024 + 1, 3 << 20};
  std::string requests;
  for (size_t size : sizes) {
    Write("store/f" + std::to_string(size) + ".bin",
          testsupport::PatternBytes(size, static_cast<unsigned>(size)));
    requests +=
        request("GET", "/n/MyStorage/f" + std::to_string(size) + ".bin", "Connection: keep-alive\r\n");
  }
  // 300 entries push the listing past 64 KiB, which the size check on the 207 answer confirms.
  for (int i = 0; i < 300; ++i) Write("store/many/entry" + std::to_string(i) + ".txt", "x");
  requests += request("PROPFIND", "/n/MyStorage/many/", "Depth: 1\r\nConnection: keep-alive\r\n");
  // The last request asks to close. That ends the server's loop and, through the closed socket,
  // the client's read loop; with keep-alive here both sides would wait for each other.
  requests += request("GET", "/n/MyStorage/f1.bin", "Connection: close\r\n");

  in_addr peerAddress{};
  ASSERT_EQ(inet_pton(AF_INET, peer, &peerAddress), 1);
  auto socket = std::make_unique<TSocket>(served, peerAddress.s_addr);
  socket->SetSendTimeout(10000);
  // The socket moves into the thread and from there into the connection, hence the mutable lambda.
  // The thread owns the descriptor from here on, and the test must not close it.
  std::thread server([socket = std::move(socket), this]() mutable {
    HttpConnection connection(std::move(socket), context, ConnectionOrigin::Loopback);
    ServeConnection(connection);
  });
  ASSERT_EQ(send(client, requests.data(), requests.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(requests.size()));
  std::string received;
  char block[65536];
  // Reads until the server closes. The client has to keep reading while the server sends, since
  // the answers are far larger than the socket buffers are sure to hold.
  for (ssize_t n; (n = recv(client, block, sizeof block, 0)) > 0;)
    received.append(block, static_cast<size_t>(n));
  close(client);
  server.join();

  auto answers = ParseResponses(received);
  // Seven files, the listing and the closing one-byte file make nine answers.
  ASSERT_EQ(answers.size(), std::size(sizes) + 2);
  for (size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_EQ(answers[i].status, 200) << sizes[i];
    EXPECT_EQ(answers[i].headers["Content-Length"], std::to_string(sizes[i]));
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of binary
    // data.
    EXPECT_TRUE(answers[i].body == testsupport::PatternBytes(sizes[i], static_cast<unsigned>(sizes[i])))
        << sizes[i];
  }
  // The answers come in the order of the requests, so the listing follows directly after the
  // files.
  SentResponse& listing = answers[std::size(sizes)];
  EXPECT_EQ(listing.status, 207);
  EXPECT_GT(listing.body.size(), 64u * 1024);
  EXPECT_EQ(listing.headers["Content-Length"], std::to_string(listing.body.size()));
  EXPECT_TRUE(listing.body.ends_with("</D:multistatus>\n"));
  EXPECT_NE(listing.body.find("<D:href>/n/MyStorage/many/entry299.txt</D:href>"), std::string::npos);
  EXPECT_EQ(answers.back().body, testsupport::PatternBytes(1, 1));
}

// Each case gives the expected status, the Content-Range text and the slice of the 1000 bytes that
// must come back, so the header and the body are checked against each other.
TEST_F(FileActions, RangesFollowHttp) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>('a' + i % 26);
  Write("store/r.bin", data);
  // The end of a range is inclusive, so 0-99 is 100 bytes. "-100" counts from the end, 1000 - 100
  // = 900, and "-5000" is clipped to the whole file. A start at 1000 lies behind the last byte,
  // 999, and gives 416 with the size alone. Reversed ends, several ranges and an unknown unit make
  // the header count as absent: status 200 and the whole file.
  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    int64_t first, length;
  } cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=500-5000", 206, "bytes 500-999/1000", 500, 500},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=5-2", 200, "", 0, 1000},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"items=0-1", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    auto answer = Answer(Get("/n/MyStorage/r.bin", "Range: " + c.range + "\r\n"));
    EXPECT_EQ(answer.status, c.status) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(answer.headers["Last-Modified"].substr(answer.headers["Last-Modified"].size() - 3), "GMT");
    }
    // Looks with count first, so a missing header compares as empty text; the 200 cases rely on
    // that to prove that no Content-Range was sent.
    EXPECT_EQ(answer.headers.count("Content-Range") ? answer.headers["Content-Range"] : "", c.contentRange)
        << c.range;
    EXPECT_EQ(answer.body, data.substr(static_cast<size_t>(c.first), static_cast<size_t>(c.length)))
        << c.range;
  }
}

// Caches revalidate with the entity tag; HEAD says what GET would.
TEST_F(FileActions, EntityTagsConditionsAndHead) {
  Write("store/e.txt", "hello");
  const std::string target = "/n/MyStorage/e.txt";
  auto get = Answer(Get(target));
  const std::string tag = get.headers["ETag"];
  // The tag must come with its quotes, because the cases below paste it into request headers
  // unchanged.
  ASSERT_EQ(tag.size() > 2 && tag.front() == '"' && tag.back() == '"', true) << tag;
  // A listing has to show the same tag as the download, or a client that learned it from PROPFIND
  // could not use it in a condition.
  auto listed = Answer(Request("PROPFIND", target, "Depth: 0\r\n"));
  EXPECT_NE(listed.body.find("<lp1:getetag>" + tag + "</lp1:getetag>"), std::string::npos) << listed.body;

  auto head = Answer(Request("HEAD", target));
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // Date is the time of answering and may tick over between the two requests, so it is dropped
  // before the header sets are compared.
  get.headers.erase("Date");
  head.headers.erase("Date");
  EXPECT_EQ(head.headers, get.headers);
  EXPECT_EQ(head.headers["Content-Length"], "5");
  EXPECT_EQ(head.headers["Content-Type"], "text/plain");

  // A tag matches anywhere in the list and also with the W/ prefix, and "*" matches the file
  // because it exists. The case with the year 2090 would give 304 by its date alone; the tag that
  // differs decides, so the file is sent.
  struct Case {
    std::string headers;
    int status;
  } cases[] = {
      {"If-None-Match: " + tag + "\r\n", 304},
      {"If-None-Match: \"other\", W/" + tag + "\r\n", 304},
      {"If-None-Match: *\r\n", 304},
      {"If-None-Match: \"other\"\r\n", 200},
      // If-None-Match replaces If-Modified-Since.
      {"If-None-Match: \"other\"\r\nIf-Modified-Since: Sun, 01 Jan 2090 00:00:00 GMT\r\n", 200},
      {"If-Match: \"other\"\r\n", 412},
      {"If-Match: " + tag + "\r\n", 200},
  };
  for (const auto& c : cases) {
    // HEAD must reach the same status as GET under the same condition, but without a body even for
    // 200.
    for (const char* method : {"GET", "HEAD"}) {
      auto answer = Answer(Request(method, target, c.headers));
      EXPECT_EQ(answer.status, c.status) << method << " " << c.headers;
      if (c.status == 304) {
        EXPECT_EQ(answer.headers["ETag"], tag);
      }
      if (c.status != 200 || std::string(method) == "HEAD") {
        EXPECT_TRUE(answer.body.empty()) << method << c.headers;
      }
    }
  }

  // A change of the same size makes a new tag; writes that name the old one
  // fail and leave the file alone.
  Write("store/e.txt", "world");
  // "hello" and "world" are both five bytes long, so a tag made from the size alone would not
  // change here.
  const std::string newer = Answer(Get(target)).headers["ETag"];
  EXPECT_NE(newer, tag);
  EXPECT_EQ(Answer(Request("PUT", target, "If-Match: " + tag + "\r\n", "stale")).status, 412);
  // On a PUT, "If-None-Match: *" means create only; the file is there, so the write is refused.
  EXPECT_EQ(Answer(Request("PUT", target, "If-None-Match: *\r\n", "stale")).status, 412);
  EXPECT_EQ(Answer(Request("DELETE", target, "If-Match: " + tag + "\r\n")).status, 412);
  EXPECT_EQ(Read("store/e.txt"), "world");
  // With the current tag the same kind of write goes through, which shows that the refusals above
  // came from the conditions.
  EXPECT_EQ(Answer(Request("PUT", target, "If-Match: " + newer + "\r\n", "fresh")).status, 200);
  EXPECT_EQ(Read("store/e.txt"), "fresh");
}

// Every name the file system can hold goes in and comes out as sent.
TEST_F(FileActions, NamesAreStoredAndServedAsSent) {
  // A decoy: if "x;sessid=abc.txt" were cut at the semicolon, the PUT would land in this file. Its
  // content is checked again after the loop.
  Write("store/x", "the other x");
  for (const std::string name :
       {"@note.txt", "x;sessid=abc.txt", "tab\tx.txt", "ctl\x01.txt", "100%.txt", "a+b &c.txt"}) {
    std::string encoded;
    // Escapes every byte except letters, digits and the dot, so "@note.txt" becomes "%40note.txt".
    // The loop variable is unsigned because isalnum is undefined for negative values; the buffer
    // holds the percent sign, two digits and the terminator.
    for (unsigned char c : name) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += std::isalnum(c) || c == '.' ? std::string(1, static_cast<char>(c)) : std::string(escape);
    }
    // Also as a client that escapes only what it must.
    const std::string plain = name == "@note.txt" || name == "x;sessid=abc.txt" ? name : encoded;
    EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/" + plain, "", "data of " + name)).status, 200) << name;
    EXPECT_EQ(Read("store/" + name), "data of " + name) << name;
    // Both spellings must lead to the same stored file, although only the plain one was used for
    // writing.
    for (const std::string& target : {encoded, plain}) {
      auto got = Answer(Get("/n/MyStorage/" + target));
      EXPECT_EQ(got.status, 200) << target;
      EXPECT_EQ(got.body, "data of " + name) << target;
    }
  }
  EXPECT_EQ(Read("store/x"), "the other x");
  // A Destination keeps its escaped bytes too.
  EXPECT_EQ(
      Answer(Request("MOVE", "/n/MyStorage/tab%09x.txt", "Destination: /n/MyStorage/moved%09%3B.txt\r\n"))
          .status,
      201);
  // "%09" and "%3B" in the Destination have become a tab and a semicolon in the stored name, and
  // the content has moved along.
  EXPECT_EQ(Read("store/moved\t;.txt"), "data of tab\tx.txt");
  // A name longer than the file system holds is the client's error.
  const std::string longName(256, 'n');
  // 256 bytes is one more than the 255 that common Linux file systems allow for a name.
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/" + longName, "", "l")).status, 400);
  EXPECT_EQ(Answer(Request("MKCOL", "/n/MyStorage/" + longName)).status, 400);
  // A zero byte names nothing: refused, nothing written.
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/zero%00.txt", "", "z")).status, 400);
  // A name handled as a C string would end at the zero byte and leave a file called "zero".
  EXPECT_FALSE(Exists("store/zero"));
  // The move renamed one of the six without adding any, and the refused requests left nothing
  // behind, so the count stays at seven.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "store"), {}), 7);  // six names and "x"
}

// The header carries the name twice. The quoted form escapes only what would upset the quoting or
// the escapes: the quote, the backslash and the percent sign, so "%41" becomes "%2541" and does
// not turn into "A". The second form escapes UTF-8 bytes too, and the apostrophe as %27, since
// apostrophes separate its charset and language parts.
TEST_F(FileActions, AttachmentNamesAreEscapedForTheHeader) {
  struct Case {
    std::string name, target, disposition;
  } cases[] = {
      {"my \"report\".txt", "my%20%22report%22.txt",
       "attachment; filename=\"my %22report%22.txt\"; filename*=UTF-8''my%20%22report%22.txt"},
      {"my report final.txt", "my%20report%20final.txt",
       "attachment; filename=\"my report final.txt\"; filename*=UTF-8''my%20report%20final.txt"},
      {"a;b,c%41\\d'e.txt", "a%3Bb%2Cc%2541%5Cd'e.txt",
       "attachment; filename=\"a;b,c%2541%5Cd'e.txt\"; filename*=UTF-8''a%3Bb%2Cc%2541%5Cd%27e.txt"},
      {"日本.txt", "%E6%97%A5%E6%9C%AC.txt",
       "attachment; filename=\"日本.txt\"; filename*=UTF-8''%E6%97%A5%E6%9C%AC.txt"},
  };
  for (const auto& c : cases) {
    Write("store/" + c.name, "r");
    auto answer = Answer(Get("/n/MyStorage/" + c.target + "?disposition=download"));
    EXPECT_EQ(answer.status, 200) << c.name;
    EXPECT_EQ(answer.headers["Content-Disposition"], c.disposition) << c.name;
  }
}

// Text files whose text beyond ASCII is UTF-8 say so; others name no charset.
TEST_F(FileActions, TextFilesNameUtf8WhenTheirTextIsUtf8) {
  // Longer than the 64 KiB sample the type is judged by. In "late.txt" the "é" starts at byte
  // 71680, behind the sample, so no charset is named even though the file is UTF-8.
  const std::string longAscii(70 * 1024, 'a');
  // A sample boundary inside a three-byte character.
  const std::string cutCharacter = std::string(64 * 1024 - 1, 'a') + "\xE6\x97\xA5 end";
  // In "cut.txt" the sample ends after the first byte of the character at offset 65535; that torn
  // end must not count as bad UTF-8. The lone E9 and the bytes starting with 93 are not UTF-8, so
  // those files name no charset. "bytes.bin" is valid UTF-8 but not a text type, so it gets none
  // either.
  struct Case {
    std::string name, data, contentType;
  } cases[] = {
      {"ja.txt", "内容 1\n", "text/plain; charset=utf-8"},
      {"page.html", "<p>é</p>", "text/html; charset=utf-8"},
      {"ascii.txt", "plain\n", "text/plain"},
      {"late.txt", longAscii + "é", "text/plain"},
      {"cut.txt", cutCharacter, "text/plain; charset=utf-8"},
      {"latin1.txt", "caf\xE9\n", "text/plain"},
      {"sjis.txt", "\x93\xFA\x96\x7B", "text/plain"},
      {"bytes.bin", "\xE6\x97\xA5", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    Write("store/" + c.name, c.data);
    auto answer = Answer(Get("/n/MyStorage/" + c.name));
    EXPECT_EQ(answer.status, 200) << c.name;
    EXPECT_EQ(answer.headers["Content-Type"], c.contentType) << c.name;
    EXPECT_TRUE(answer.body == c.data) << c.name;
  }
  // The three bytes are exactly the first character; a partial answer has to name the same type as
  // the whole file.
  auto range = Answer(Get("/n/MyStorage/ja.txt", "Range: bytes=0-2\r\n"));
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.headers["Content-Type"], "text/plain; charset=utf-8");
}

// Checks the JSON listing of one folder field by field, then the listing of the root, then the
// paths and the action name that must be refused.
TEST_F(FileActions, ListingsOrderFoldersFirstThenFilesByName) {
  Write("store/docs/b.txt", std::string(1500, 'b'));
  Write("store/docs/a.jpg", "a");
  Write("store/docs/z/x.txt", "x");
  Write("store/docs/C/x.txt", "x");
  // Dates in UTC, to the second.
  for (auto [file, seconds] :
       {std::pair{"store/docs/a.jpg", 1797330000L}, {"store/docs/b.txt", 946684799L}}) {
    const utimbuf times{seconds, seconds};
    ASSERT_EQ(utime(Path(file).c_str(), &times), 0);
  }
  auto answer = Answer(Get("/n/@qn.file.getList/?path=/n/MyStorage/docs/"));
  auto json = ParseJson(answer.body);
  ASSERT_TRUE(json) << answer.body;
  const Json::Value& response = (*json)["response"];
  EXPECT_EQ(response["info"]["allitems"].asString(), "4");
  std::vector<std::string> names, sizes, bytes;
  for (const auto& item : response["items"]) {
    names.push_back(item["displayname"].asString());
    sizes.push_back(item["prop"]["size"].asString());
    bytes.push_back(item["prop"]["bytes"].asString());
  }
  // "z" stands before "a.jpg" because folders come first; within each group the names are in
  // order.
  EXPECT_EQ(names, (std::vector<std::string>{"C", "z", "a.jpg", "b.txt"}));
  // The text rounds down in steps of 1000, so 1500 bytes read as 1KB. Folders report zero whatever
  // they contain.
  EXPECT_EQ(sizes, (std::vector<std::string>{"0Byte", "0Byte", "1Byte", "1KB"}));
  // The exact count beside the rounded text.
  EXPECT_EQ(bytes, (std::vector<std::string>{"0", "0", "1", "1500"}));
  EXPECT_EQ(response["items"][2]["prop"]["datetime"].asString(), "2026-12-15 10:20:00");
  EXPECT_EQ(response["items"][3]["prop"]["datetime"].asString(), "1999-12-31 23:59:59");
  EXPECT_EQ(response["items"][2]["href"].asString(), "/MyStorage/docs/a.jpg");
  // Here each character of the name is written as %u and four hex digits, the plain letters too:
  // "a" is %u0061 and the dot %u002e.
  EXPECT_EQ(response["items"][2]["name"].asString(), "%u0061%u002e%u006a%u0070%u0067");
  EXPECT_EQ(response["items"][2]["prop"]["contenttype"].asString(), "image/jpeg");
  EXPECT_EQ(response["mestat"]["status"].asString(), "200");

  // The root is no real folder: its items are the mapped folders, and their contenttype marks them
  // as directories.
  auto root = ParseJson(Answer(Get("/n/@qn.file.getList/?path=/n/")).body);
  ASSERT_TRUE(root);
  std::vector<std::string> folders;
  for (const auto& item : (*root)["response"]["items"]) folders.push_back(item["displaypath"].asString());
  EXPECT_EQ(folders, (std::vector<std::string>{"/MyStorage", "/public_html"}));
  EXPECT_EQ((*root)["response"]["items"][0]["prop"]["contenttype"].asString(), "httpd/unix-directory");

  // A file in place of a folder and a path that climbs with ".." are bad requests, a missing
  // folder is 404, and a first segment that is not mapped is 403.
  EXPECT_EQ(Answer(Get("/n/@qn.file.getList/?path=/n/MyStorage/docs/b.txt")).status, 400);
  EXPECT_EQ(Answer(Get("/n/@qn.file.getList/?path=/n/MyStorage/none/")).status, 404);
  EXPECT_EQ(Answer(Get("/n/@qn.file.getList/?path=/n/MyStorage/../")).status, 400);
  EXPECT_EQ(Answer(Get("/n/@qn.file.getList/?path=/n/Elsewhere/")).status, 403);
  EXPECT_EQ(Answer(Get("/n/@qn.file.nothing/?path=/n/MyStorage/docs/")).status, 400);
}

TEST_F(FileActions, OnlyTheLoginFolderIsOpenWithoutCredentials) {
  Write("auth/login.html", "login page");
  // A folder that merely shares the login folder's name. Access must hang on where ".auth" stands
  // in the path; a search for the name anywhere in it would open this file to everybody.
  Write("store/private/.auth/secret.txt", "secret");
  struct Case {
    std::string target, headers;
    int status;
  } cases[] = {
      {"/n/.auth/login.html", "", 200},
      {"/n/MyStorage/private/.auth/secret.txt", "", 401},
      {"/n/@qn.file.getList/?path=/n/MyStorage/private/.auth/", "", 401},
      {"/n/@qn.file.get/?path=/n/MyStorage/private/.auth/secret.txt", "", 401},
      {"/n/MyStorage/private/.auth/secret.txt", BasicAuthorization(kOwner, "wrong"), 401},
      {"/n/MyStorage/private/.auth/secret.txt", BasicAuthorization(kOwner, kOwnerPass), 200},
  };
  for (const auto& c : cases) {
    // Asked from the LAN, where the refused cases show that credentials are needed. The same file
    // is reached by its plain path and through two actions, so a check on just one of these ways
    // would show up.
    auto answer = Answer(Get(c.target, c.headers), ConnectionOrigin::Lan);
    EXPECT_EQ(answer.status, c.status) << c.target;
    if (c.status == 401) {
      EXPECT_EQ(answer.body, "") << c.target;
    }
  }
}

TEST_F(FileActions, SharedFoldersNeedTheShareOnThePublicPort) {
  Write("pub/page.htm", "public page");
  // With SharePublic at "1" the public port asks for the share's own id and password; at "0",
  // further down, the same request without credentials gets the page.
  context->configuration["SharePublic"] = "1";
  context->configuration["ShareID"] = "guest-id";
  context->configuration["SharePass"] = "guest-pass";
  EXPECT_EQ(Answer(Get("/n/page.htm"), ConnectionOrigin::RelayPublic).status, 401);
  auto shared =
      Answer(Get("/n/page.htm", BasicAuthorization("guest-id", "guest-pass")), ConnectionOrigin::RelayPublic);
  EXPECT_EQ(shared.status, 200);
  EXPECT_EQ(shared.body, "public page");
  context->configuration["SharePublic"] = "0";
  EXPECT_EQ(Answer(Get("/n/page.htm"), ConnectionOrigin::RelayPublic).body, "public page");
}

TEST_F(FileActions, FoldersAnswerWithTheAgentPageAndItsEscapedScript) {
  Write("auth/main.html", "<html>main</html>");
  // The quote and the angle brackets would end the script's string or open a tag if the name went
  // into the page raw.
  std::filesystem::create_directories(dir / "store/it's <here>");
  auto page = Answer(Get("/n/MyStorage/it's%20%3Chere%3E/"));
  EXPECT_EQ(page.status, 200);
  // The page itself is 17 characters long; the rest of the body is the script that the agent
  // appends.
  ASSERT_EQ(page.body.substr(0, 17), "<html>main</html>");
  std::string script = page.body.substr(17);
  EXPECT_EQ(script.find('\0'), std::string::npos);
  EXPECT_NE(script.find("var g_path = '/MyStorage/it\\u0027s \\u003chere\\u003e/';"), std::string::npos)
      << script;
  EXPECT_NE(script.find("href=\"/n/.auth/main.css\""), std::string::npos) << script;
  EXPECT_NE(script.find("var g_lang = 'en';"), std::string::npos) << script;
  // The length has to count the page and the appended script together, or a client would cut the
  // script off.
  EXPECT_EQ(std::stoul(page.headers["Content-Length"]), page.body.size());

  // Without the final slash a folder redirects to the path with it. The name must not turn up as
  // markup in the body of the redirect.
  auto moved = Answer(Get("/n/MyStorage/it's%20%3Chere%3E"));
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.headers["Location"], "/n/MyStorage/it%27s%20<here>/");
  EXPECT_EQ(moved.body.find("<here>"), std::string::npos);

  // A drive-form folder that ends with "/" is a folder too (no redirect).
  const std::string drive = "/n/_file/C" + (dir / "store").string() + "/it's%20%3Chere%3E";
  EXPECT_EQ(Answer(Get(drive + "/")).status, 200);
  EXPECT_EQ(Answer(Get(drive)).status, 301);
}

TEST_F(FileActions, TicketsServeTheirFileAsAnAttachment) {
  Write("store/shared doc.txt", "ticket file");
  context->tickets = std::make_shared<TicketMap>(FileKey());
  auto open = AccessTicket::CreateRandom(kDownloadTicket);
  open->SetPath(Path("store/shared doc.txt"));
  auto locked = AccessTicket::CreateRandom(kDownloadTicket);
  locked->SetPath(Path("store/shared doc.txt"));
  locked->password = "tpw";
  // The ids are copied now because the map takes over both tickets below, and the two pointers are
  // null after the moves.
  std::string openId = open->id, lockedId = locked->id;
  context->tickets->Add(std::move(open));
  context->tickets->Add(std::move(locked));

  // The id alone opens the file, even on the public port and without credentials. The name offered
  // for saving is escaped as for other downloads.
  auto answer =
      Answer(Get("/n/@qn.file.ticket/" + openId + "/shared%20doc.txt"), ConnectionOrigin::RelayPublic);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "ticket file");
  EXPECT_EQ(answer.headers["Content-Disposition"],
            "attachment; filename=\"shared doc.txt\"; filename*=UTF-8''shared%20doc.txt");
  // An id that lacks its first character, an id with no name segment behind it and a well-formed
  // but unknown id all give the same 404.
  EXPECT_EQ(Answer(Get("/n/@qn.file.ticket/" + openId.substr(1) + "/x")).status, 404);
  EXPECT_EQ(Answer(Get("/n/@qn.file.ticket/" + openId)).status, 404);
  EXPECT_EQ(Answer(Get("/n/@qn.file.ticket/abcdefghijklmnop/x")).status, 404);

  auto challenge = Answer(Get("/n/@qn.file.ticket/" + lockedId + "/x"));
  EXPECT_EQ(challenge.status, 401);
  EXPECT_EQ(challenge.headers["WWW-Authenticate"], "Basic realm=\"Enter 'guest' for User ID\"");
  // The user name has to be "guest" exactly; a capital letter fails even with the right password.
  EXPECT_EQ(Answer(Get("/n/@qn.file.ticket/" + lockedId + "/x", BasicAuthorization("Guest", "tpw"))).status,
            401);
  EXPECT_EQ(Answer(Get("/n/@qn.file.ticket/" + lockedId + "/x", BasicAuthorization("guest", "tpw"))).body,
            "ticket file");
}

TEST_F(FileActions, UploadTicketsNeedTheUploadPassword) {
  context->tickets = std::make_shared<TicketMap>(FileKey());
  context->configuration["UploadPass"] = "up";
  // The status here is the one inside the JSON answer. A missing password is refused just like a
  // wrong one.
  struct Case {
    std::string query, status;
  } cases[] = {{"ticket_pass=wrong", "508"}, {"", "508"}, {"ticket_pass=up", "200"}};
  for (const auto& c : cases) {
    auto answer = Answer(Get("/n/do?action=qn.file.getTicket&" + c.query));
    auto json = ParseJson(answer.body);
    ASSERT_TRUE(json) << answer.body;
    EXPECT_EQ((*json)["response"]["mestat"]["status"].asString(), c.status) << c.query;
    if (c.status == "200") {
      std::string id = (*json)["response"]["info"]["ticketid"].asString();
      EXPECT_EQ(id.size(), 16u);
      EXPECT_EQ((*json)["response"]["info"]["type"].asString(), "upload");
      EXPECT_EQ(context->tickets->Find(id)->kind, kUploadTicket);
    }
  }
  // The two refused requests must not have left a ticket in the map.
  EXPECT_EQ(context->tickets->Size(), 1u);
  // No upload password set: nobody gets one.
  context->configuration["UploadPass"] = "";
  // An empty password would equal the empty setting in a plain comparison, so an unset password
  // must refuse outright.
  auto json = ParseJson(Answer(Get("/n/do?action=qn.file.getTicket&ticket_pass=")).body);
  EXPECT_EQ((*json)["response"]["mestat"]["status"].asString(), "508");
}

TEST_F(FileActions, ProgressAndDesktopMetadataNames) {
  // The table is keyed by the file's path on disk plus ".progb"; the GET finds the entry although
  // no such file exists.
  ProgressTable::Global().Set(Path("store/big.iso") + ".progb", 42);
  auto progress = Answer(Get("/n/MyStorage/big.iso.progb"));
  EXPECT_EQ(progress.body, "42");
  EXPECT_EQ(progress.headers["Content-Type"], "text/plain");
  // A name without an entry reads as 100, so a client that polls after the upload sees it as
  // finished.
  EXPECT_EQ(Answer(Get("/n/MyStorage/other.progb")).body, "100");
  Write("store/._a.txt", "fork");
  Write("store/a._b.txt", "kept");
  // The file exists and holds "fork", yet a name that starts with "._" answers 200 with an empty
  // body. The same two characters inside a name change nothing.
  auto fork = Answer(Get("/n/MyStorage/._a.txt"));
  EXPECT_EQ(fork.status, 200);
  EXPECT_EQ(fork.body, "");
  EXPECT_EQ(Answer(Get("/n/MyStorage/a._b.txt")).body, "kept");
}

TEST(FileActionText, SizeTextsAndMonthNames) {
  // Units step by 1000 and the number is cut, not rounded: 999999 stays at 999KB. GB is the
  // largest unit, so 5000000000000 reads 5000GB.
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {{0, "0Byte"},     {999, "999Byte"},     {1500, "1KB"},       {999999, "999KB"},
               {2500000, "2MB"}, {999999999, "999MB"}, {5000000000, "5GB"}, {5000000000000, "5000GB"}};
  for (const auto& c : cases) EXPECT_EQ(FormatSizeText(c.size), c.text) << c.size;
  // Only the exact three-letter English form counts; other spellings give 0, which no month has.
  EXPECT_EQ(MonthFromName("Jan"), 1);
  EXPECT_EQ(MonthFromName("Dec"), 12);
  EXPECT_EQ(MonthFromName("dec"), 0);
  EXPECT_EQ(MonthFromName("June"), 0);
}

// Uses a fake clock, so the expiry can be tested without waiting.
TEST(ProgressTableTest, ReadsAtOneHundredForgetAndStaleTablesEmpty) {
  platform::FakeClock clock;
  ProgressTable table(clock);
  EXPECT_EQ(table.Get("unknown"), 100);
  table.Set("a", 40);
  table.Set("b", 100);
  EXPECT_EQ(table.Get("a"), 40);
  EXPECT_EQ(table.Get("b"), 100);
  // A key that has reached 100 can be used again for a new upload.
  table.Set("b", 7);
  EXPECT_EQ(table.Get("b"), 7);
  table.Set("a", 50);
  EXPECT_EQ(table.Get("a"), 50);
  // Nobody read for more than 10 s: the next write starts a fresh table.
  clock.Advance(std::chrono::seconds(11));
  // The write does the clearing: 11 s after the last read, "a" loses its 50 and reads as unknown,
  // 100, while the value just written stays.
  table.Set("c", 1);
  EXPECT_EQ(table.Get("a"), 100);
  EXPECT_EQ(table.Get("c"), 1);
}

TEST(ThumbnailTest, SizesFitTheBoxAndCacheNamesDifferByFolder) {
  // The picture keeps its proportions: 4000x3000 in a 160 box scales by 0.04 to 160x120. A smaller
  // picture is not enlarged, so 100x80 stays as it is.
  struct Case {
    int width, height, cx, cy, w, h;
  } cases[] = {{4000, 3000, 160, 160, 160, 120},
               {3000, 4000, 160, 160, 120, 160},
               {100, 80, 160, 160, 100, 80},
               {1000, 10, 100, 100, 100, 1},
               {160, 160, 160, 160, 160, 160}};
  for (const auto& c : cases) {
    int w = 0, h = 0;
    ThumbnailSize(c.width, c.height, c.cx, c.cy, w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.width << "x" << c.height;
  }
  // Two pictures that differ only in their folder need different cache names, or a request for one
  // could be answered with the other's thumbnail.
  EXPECT_NE(ThumbnailCacheName("/c", "/pub/a.jpg", "a.jpg", 10, 1, 160, 160),
            ThumbnailCacheName("/c", "/private/a.jpg", "a.jpg", 10, 1, 160, 160));
  // The sizes 1 by 60 and 16 by 0 both read "160" when their digits are joined, so the name has to
  // keep the two numbers apart.
  EXPECT_NE(ThumbnailCacheName("/c", "/pub/a.jpg", "a.jpg", 10, 1, 1, 60),
            ThumbnailCacheName("/c", "/pub/a.jpg", "a.jpg", 10, 1, 16, 0));
}

}  // namespace
