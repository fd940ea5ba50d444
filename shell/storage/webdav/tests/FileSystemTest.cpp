#include <gtest/gtest.h>

#include "common/Utils.h"
#include "platform/http/tests/FaultServer.h"
#include "shell/storage/services/CrvFileSystemService.h"

using namespace std::chrono_literals;

namespace {

CNodeItem NodeAt(const testhttp::FaultServer& server, const std::string& nodeName = "N", int kind = 6) {
  return CNodeItem(1, "http://127.0.0.1:" + std::to_string(server.Port()), nodeName, "me@example.com", "secret",
                   "/", "node", kind, 0, 0);
}

std::vector<CCrvFile> Entries(CCrvFileProvider& p) {
  std::vector<CCrvFile> out;
  for (CCrvFile* f = p.GetFirstFile(); f; f = p.GetNextFile()) out.push_back(*f);
  return out;
}

const char kListing[] = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:lp1="DAV:">
 <D:response><D:href>/N/dir/</D:href><D:propstat><D:prop><lp1:resourcetype><D:collection/></lp1:resourcetype>
  <lp1:getlastmodified>Tue, 15 Dec 2026 10:00:00 GMT</lp1:getlastmodified></D:prop></D:propstat></D:response>
 <D:response><D:href>http://127.0.0.1:1/N/dir/%E6%97%A5+1%25.txt</D:href><D:propstat><D:prop>
  <lp1:getcontentlength>5000000000</lp1:getcontentlength><D:getcontenttype>text/plain</D:getcontenttype>
  <lp1:resourcetype/></D:prop></D:propstat></D:response>
 <D:response><D:href>/N/dir/no%20length</D:href><D:propstat><D:prop></D:prop></D:propstat></D:response>
</D:multistatus>)";

TEST(WebDavFileSystem, ListingBecomesEntries) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(207, kListing); });
  CCrvFileSystemService fs;
  ASSERT_EQ(fs._LIST(NodeAt(server), "/dir/"), 200);
  auto e = Entries(fs);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].name, "/N/dir/");
  EXPECT_EQ(e[0].isFolder, 1);
  EXPECT_EQ(e[0].modifiedTime, "Tue, 15 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(e[0].modifiedTimeCopy, e[0].modifiedTime);
  EXPECT_EQ(e[1].name, "/N/dir/日+1%.txt");  // absolute href, "+" kept
  EXPECT_EQ(e[1].size, 5000000000u);
  EXPECT_EQ(e[1].contentType, "text/plain");
  EXPECT_EQ(e[1].isFolder, 0);
  EXPECT_EQ(e[2].name, "/N/dir/no length");
  EXPECT_EQ(e[2].size, 0u);
  EXPECT_FALSE(fs.GetNextFile());

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PROPFIND");
  EXPECT_EQ(seen[0].target, "/N/dir/");
  EXPECT_EQ(seen[0].Header("Depth"), "1");
  EXPECT_EQ(seen[0].Header("Content-Type"), "text/xml");
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic " + Base64Encode(std::string_view("me@example.com:secret")));
  EXPECT_NE(seen[0].body.find("<D:getcontentlength/>"), std::string::npos);
}

TEST(WebDavFileSystem, ListingFailures) {
  struct Case {
    const char* name;
    std::function<void(testhttp::Connection&)> answer;
    int want;
  } cases[] = {
      {"not found", [](testhttp::Connection& c) { c.Answer(404, "gone"); }, 404},
      {"redirect is an answer", [](testhttp::Connection& c) { c.Answer(301, "", "Location: /x/\r\n"); }, 301},
      {"invalid XML", [](testhttp::Connection& c) { c.Answer(207, "<D:multistatus xmlns:D='DAV:'><D:resp"); }, -1},
      {"body cut short", [](testhttp::Connection& c) {
         c.Send("HTTP/1.1 207 M\r\nContent-Length: 900\r\n\r\n<D:multistatus xmlns:D='DAV:'>");
       }, -2},
      {"stall", [](testhttp::Connection& c) { c.Stall(); }, 408},
  };
  for (const auto& c : cases) {
    testhttp::FaultServer server([&](testhttp::SeenRequest&, testhttp::Connection& conn) { c.answer(conn); });
    CCrvFileSystemService fs;
    fs.SetListPasses(300);
    // An earlier listing's entries never survive a failed one.
    fs.Add(std::make_unique<CCrvFile>("/old", 0, "", "", 1));
    EXPECT_EQ(fs._LIST(NodeAt(server), "/dir/"), c.want) << c.name;
    EXPECT_EQ(fs.GetFirstFile(), nullptr) << c.name;
  }
  int port;
  {
    testhttp::FaultServer gone([](testhttp::SeenRequest&, testhttp::Connection&) {});
    port = gone.Port();
  }
  CCrvFileSystemService fs;
  CNodeItem node(1, "http://127.0.0.1:" + std::to_string(port), "N", "u", "p", "/", "t", 6, 0, 0);
  EXPECT_EQ(fs._LIST(node, "/"), -2);
}

TEST(WebDavFileSystem, DepthFollowsTheTrailingSlashAndEmptyNodeNameGivesTwoSlashes) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) {
    c.Answer(207, "<D:multistatus xmlns:D='DAV:'><D:response><D:href>/f</D:href></D:response></D:multistatus>");
  });
  CCrvFileSystemService fs;
  ASSERT_EQ(fs._LIST(NodeAt(server), "/a b.txt"), 200);
  ASSERT_EQ(fs._LIST(NodeAt(server, ""), "/"), 200);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/N/a%20b.txt");
  EXPECT_EQ(seen[0].Header("Depth"), "0");
  EXPECT_EQ(seen[1].target, "//");
}

// A byte that has a meaning in a URL stays part of the name, in the request
// target and in the Destination header alike.
TEST(WebDavFileSystem, BytesWithAMeaningInAUrlAreEncodedInTargetsAndDestinations) {
  struct Case {
    const char* path;
    const char* encoded;
  } cases[] = {
      {"/report?v2", "/report%3Fv2"},
      {"/h#sh", "/h%23sh"},
      {"/50% off", "/50%25%20off"},
      {"/%3F", "/%253F"},
      {"/a;b=c:d@e", "/a%3Bb%3Dc%3Ad%40e"},
      {"/x[1]^`\\<>|{}", "/x%5B1%5D%5E%60%5C%3C%3E%7C%7B%7D"},
      {"/d.i_r/x+y-z~", "/d.i_r/x%2By%2Dz%7E"},
      {"/日本", "/%E6%97%A5%E6%9C%AC"},
  };
  for (const auto& c : cases) {
    testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& conn) { conn.Answer(201, ""); });
    CCrvFileSystemService fs;
    CNodeItem node = NodeAt(server);
    EXPECT_EQ(fs._MOVE(node, c.path, std::string(c.path) + "?"), 200) << c.path;
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u) << c.path;
    EXPECT_EQ(seen[0].target, std::string("/N") + c.encoded) << c.path;
    EXPECT_EQ(seen[0].Header("Destination"), node.address + "/N" + c.encoded + "%3F") << c.path;
  }
}

TEST(WebDavFileSystem, ASecondListingCannotStartWhileOneWaits) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) {
    std::this_thread::sleep_for(50ms);
    c.Answer(207, kListing);
  });
  CCrvFileSystemService fs;
  CNodeItem node = NodeAt(server);
  int nested = 0;
  bool inside = false;
  Utils::SetMessagePump([&] {
    if (inside) return;
    inside = true;
    nested = fs._LIST(node, "/other/");
    inside = false;
  });
  EXPECT_EQ(fs._LIST(node, "/dir/"), 200);
  Utils::SetMessagePump(nullptr);
  EXPECT_EQ(nested, -1);
  EXPECT_EQ(Entries(fs).size(), 3u);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(WebDavFileSystem, ChangesSendTheirMethodsAndMapStatuses) {
  struct Case {
    const char* name;
    int status;
    std::function<int(CCrvFileSystemService&, const CNodeItem&)> op;
    const char* method;
    const char* depth;
    int want;
  } cases[] = {
      {"mkcol", 201, [](auto& fs, auto& n) { return fs._CREATE(n, "/new/"); }, "MKCOL", "", 200},
      {"mkcol refused", 405, [](auto& fs, auto& n) { return fs._CREATE(n, "/new/"); }, "MKCOL", "", 405},
      {"delete folder 207", 207, [](auto& fs, auto& n) { return fs._DELETE(n, "/old/"); }, "DELETE", "infinity", 200},
      {"delete file 204", 204, [](auto& fs, auto& n) { return fs._DELETE(n, "/f"); }, "DELETE", "0", 200},
      {"copy", 201, [](auto& fs, auto& n) { return fs._COPY(n, "/a", "/b c"); }, "COPY", "0", 200},
      {"move refused", 412, [](auto& fs, auto& n) { return fs._MOVE(n, "/d/", "/e/"); }, "MOVE", "infinity", 412},
      {"move file", 201, [](auto& fs, auto& n) { return fs._MOVE(n, "/a", "/b"); }, "MOVE", "", 200},
  };
  for (const auto& c : cases) {
    testhttp::FaultServer server([&](testhttp::SeenRequest&, testhttp::Connection& conn) { conn.Answer(c.status, ""); });
    CCrvFileSystemService fs;
    CNodeItem node = NodeAt(server);
    EXPECT_EQ(c.op(fs, node), c.want) << c.name;
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].method, c.method) << c.name;
    EXPECT_EQ(seen[0].Header("Depth"), c.depth) << c.name;
    if (std::string(c.method) == "COPY") {
      EXPECT_EQ(seen[0].Header("Destination"), node.address + "/N/b%20c");
      EXPECT_EQ(seen[0].Header("Overwrite"), "T");
    }
  }
}

TEST(WebDavFileSystem, CopyOrMoveOntoItselfSendsNothing) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(500, ""); });
  CCrvFileSystemService fs;
  EXPECT_EQ(fs._COPY(NodeAt(server), "/a", "/a"), 200);
  EXPECT_EQ(fs._MOVE(NodeAt(server), "/a/", "/a/"), 200);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(WebDavFileSystem, WaitReturnsAtOnceWhenTheRequestCompletesInTheFirstPass) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(200, "x"); });
  platform::HttpTransfer request("GET", server.Url("/"));
  platform::Event event(platform::Event::Reset::Manual);
  CCrvFileSystemInterface::CXMLReadyStateChangeDispatch sink(request, event);
  while (!request.Poll(5ms)) {
  }
  int pumped = 0;
  Utils::SetMessagePump([&] { ++pumped; });
  EXPECT_EQ(CCrvFileSystemInterface::WaitForRequestCompletion(request, 10000, event), 0);
  Utils::SetMessagePump(nullptr);
  EXPECT_EQ(pumped, 0);
}

TEST(OnlineDiskPaths, CopyAndMoveDestinations) {
  EXPECT_EQ(DiskApiCopyDestination("/b/x.txt"), "/b/");
  EXPECT_EQ(DiskApiCopyDestination("/b/sub/"), "/b/");
  EXPECT_EQ(DiskApiMoveDestination("/a/x.txt", "/b/x.txt"), "/b/");
  EXPECT_EQ(DiskApiMoveDestination("/a/x.txt", "/a/y.txt"), "/a/y.txt");
  EXPECT_EQ(DiskApiMoveDestination("/a/d/", "/b/d/"), "/b/");
}

// The online disk is its own service: nothing goes to the node's address,
// and without a reachable disk service every operation fails.
TEST(OnlineDiskPaths, ADiskNodeSendsNothingToItsOwnAddress) {
  testhttp::FaultServer server([](testhttp::SeenRequest&, testhttp::Connection& c) { c.Answer(200, ""); });
  CCrvFileSystemService fs;
  CNodeItem disk = NodeAt(server, "", 9);
  EXPECT_EQ(fs._LIST(disk, "/"), -2);
  EXPECT_EQ(fs._CREATE(disk, "/d/"), -1);
  EXPECT_EQ(fs._MOVE(disk, "/a", "/b"), -1);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
