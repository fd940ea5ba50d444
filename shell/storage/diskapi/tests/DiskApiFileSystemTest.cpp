/*
 * Drives the file-system back end against a test server whose disk is a directory, so effects show
 * both in the results and on disk. Each test prepares files or a fixed answer, calls an operation,
 * then checks the return value and, where it matters, the entries, the recorded request or the
 * session log. One test goes through the file-system service and a node instead, which also covers
 * the path conversion in between.
 */
#include <gtest/gtest.h>

#include "shell/storage/diskapi/CrvFsDiskApi.h"
#include "shell/storage/diskapi/tests/DiskApiStandinTest.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const char kUser[] = "disk-user";
// The colon and the non-ASCII letter must reach the Basic header unchanged. A colon works in the
// password only, as Basic splits at the first one.
const char kPassword[] = "pä:ss&1";

class DiskApiFileSystemTest : public DiskApiStandinTest {
 protected:
  // The body runs after api is constructed, so Configure gets a finished object.
  DiskApiFileSystemTest() : DiskApiStandinTest(kUser, kPassword) { Configure(api); }

  struct Entry {
    std::string name;
    int isFolder;
    uint64_t size;
    std::string contentType;
    bool operator==(const Entry&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& o, const Entry& e) {
    return o << e.name << " folder=" << e.isFolder << " size=" << e.size << " type=" << e.contentType;
  }
  // GetFirstFile starts the walk again, so this can be called repeatedly on one provider.
  std::vector<Entry> Entries(CCrvFileProvider& provider) {
    std::vector<Entry> out;
    for (CCrvFile* f = provider.GetFirstFile(); f; f = provider.GetNextFile())
      out.push_back({f->name, f->isFolder, f->size, f->contentType});
    return out;
  }

  CCrvFsDiskApi api;
};

TEST_F(DiskApiFileSystemTest, ListingGivesEveryEntryAndTheFolderItself) {
  disk.MakeFile("photos/a b.txt", "12345");
  disk.MakeFile("photos/日記.txt", "x");
  // The nested file brings the folder 2010 into being; the listing shows that folder but not the
  // file inside it.
  disk.MakeFile("photos/2010/x.jpg", "");
  ASSERT_EQ(api._LIST("/photos/", kUser, kPassword), 200);
  std::vector<Entry> expected = {
      {"/photos/2010", 1, 0, "httpd/unix-directory"},
      {"/photos/a b.txt", 0, 5, "text/plain"},
      {"/photos/日記.txt", 0, 1, "text/plain"},
      {"/photos/", 1, 0, "httpd/unix-directory"},
  };
  EXPECT_EQ(Entries(api), expected);
  CCrvFile* first = api.GetFirstFile();
  EXPECT_EQ(first->modifiedTime.size(), 19u) << "the service's time text as it came";
  EXPECT_EQ(first->modifiedTimeCopy, first->modifiedTime);

  auto r = disk.LastRequest();
  EXPECT_EQ(r.target, "/cvapi/getList/?path=/photos/");
  EXPECT_EQ(r.Header("Authorization"), "Basic " + Base64Encode(std::string(kUser) + ":" + kPassword));
  EXPECT_EQ(r.Header("Content-Type"), "text/xml");

  std::string log = testsupport::ReadFile(dir / "session.log");
  EXPECT_NE(log.find("CCrvFsDiskApi::_LIST() with arg: \"" + disk.url +
                     "/cvapi/getList/?path=/photos/\" invoked..."),
            std::string::npos);
  EXPECT_NE(log.find("Href File: /photos/a%20b.txt"), std::string::npos)
      << "the href carries the encoded name";
  EXPECT_NE(log.find("Href File: /photos/%E6%97%A5%E8%A8%98.txt"), std::string::npos);
  EXPECT_NE(log.find("INFO: CCrvFsDiskApi::_LIST(): ResultCode = \"0\""), std::string::npos)
      << "the service's success is no error";
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

  // The second listing on the same object gives one entry, so nothing of the first remains.
  fs::create_directories(disk.root / "empty");
  ASSERT_EQ(api._LIST("/empty/", kUser, kPassword), 200);
  EXPECT_EQ(Entries(api), (std::vector<Entry>{{"/empty/", 1, 0, "httpd/unix-directory"}}));
}

// In these cases -1 comes only from text the JSON reader rejects; the 5000 nested brackets make it
// throw. Valid JSON of the wrong shape gives 200 with no names, and an "items" that can be walked
// adds "/f/" even when its items are dropped.
TEST_F(DiskApiFileSystemTest, AnswersOfAnyShapeNeverCrashAndOnlyUnreadableOnesFail) {
  const std::string ok =
      R"({"name":"ok","prop":{"actualsize":"7","contenttype":"text/plain","datetime":"d"}})";
  struct Case {
    std::string answer;
    int result;
    std::vector<std::string> names;
  } cases[] = {
      {"not json", -1, {}},
      {"{\"response\": {\"items\": [", -1, {}},
      {std::string(5000, '[') + std::string(5000, ']'), -1, {}},
      {"", -1, {}},
      {"{}", 200, {}},
      {"[1, 2]", 200, {}},
      {"123", 200, {}},
      {R"({"resultCode": "x", "response": [1]})", 200, {}},
      {R"({"response": {"items": 5}})", 200, {}},
      {R"({"response": {"items": []}})", 200, {"/f/"}},
      {R"({"resultCode": 17, "response": {"items": [)" + ok + "]}}", 200, {"/f/ok", "/f/"}},
      {R"({"response": {"items": {"b": )" + ok +
           R"(, "a": {"name":"a","prop":{"actualsize":"1","datetime":"d"}}}}})",
       200,
       {"/f/a", "/f/ok", "/f/"}},
      {R"({"response": {"items": [1, "x", null, [], {"name": 5}, {"name": "n", "prop": []},
          {"name": "nodate", "prop": {"actualsize": "1"}},
          {"name": "badsize", "prop": {"actualsize": [], "datetime": "d"}},
          {"name": "numsize", "prop": {"actualsize": 9, "contenttype": 3, "datetime": "d"}},
          {"name": "..", "prop": {"actualsize": "1", "datetime": "d"}},
          {"name": "a/../b", "prop": {"actualsize": "1", "datetime": "d"}},
          {"name": "late", "prop": {"actualsize": "1", "datetime": 5}}]}})",
       200,
       {"/f/numsize", "/f/"}},
  };
  // One object serves all cases, so a name left over from the case before would show up in the
  // comparison.
  for (const auto& c : cases) {
    disk.Answer("/cvapi/getList/", 200, c.answer);
    EXPECT_EQ(api._LIST("/f/", kUser, kPassword), c.result) << c.answer.substr(0, 80);
    std::vector<std::string> names;
    for (const auto& e : Entries(api)) names.push_back(e.name);
    EXPECT_EQ(names, c.names) << c.answer.substr(0, 80);
  }
}

// Accepted statuses come back as 200 and the rest unchanged. 204 shows the difference: success for
// delete and move, but not for mkdir.
TEST_F(DiskApiFileSystemTest, StatusesOfEachOperation) {
  struct Case {
    const char* path;
    int status;
    int result;
  } cases[] = {
      {"/cvapi/getList/", 401, 401}, {"/cvapi/getList/", 207, 200}, {"/cvapi/mkdir/", 204, 204},
      {"/cvapi/mkdir/", 201, 200},   {"/cvapi/delete/", 204, 200},  {"/cvapi/delete/", 403, 403},
      {"/cvapi/copy/", 207, 200},    {"/cvapi/move/", 204, 200},    {"/cvapi/move/", 409, 409},
  };
  for (const auto& c : cases) {
    // A 207 listing goes on to read the body, so it needs JSON that parses; an empty one would
    // give -1.
    disk.Answer(c.path, c.status, c.status == 207 ? "{}" : "");
    std::string p = c.path;
    int result = p == "/cvapi/getList/"  ? api._LIST("/a/", kUser, kPassword)
                 : p == "/cvapi/mkdir/"  ? api._CREATE("/a/", kUser, kPassword)
                 : p == "/cvapi/delete/" ? api._DELETE("/a", kUser, kPassword)
                 : p == "/cvapi/copy/"   ? api._COPY("/a", "/b/", kUser, kPassword)
                                         : api._MOVE("/a", "/b/", kUser, kPassword);
    EXPECT_EQ(result, c.result) << c.path << " " << c.status;
  }
  std::string log = testsupport::ReadFile(dir / "session.log");
  EXPECT_NE(
      log.find("CCrvFsDiskApi::_CREATE(): IServerXMLHTTPRequestPtr::send() failed with status: \"204\""),
      std::string::npos);
}

TEST_F(DiskApiFileSystemTest, OperationsOnANodeChangeTheDisk) {
  disk.MakeFile("a/x y.txt", "data");
  CCrvFileSystemService service;
  Configure(service);
  // The 9 is the node kind of the online disk, which leads the service to this back end.
  CNodeItem node(1, disk.url, "", kUser, kPassword, "/", "disk", 9, 0, 0);

  EXPECT_EQ(service._CREATE(node, "/b/"), 200);
  EXPECT_TRUE(fs::is_directory(disk.root / "b"));
  EXPECT_EQ(service._COPY(node, "/a/x y.txt", "/b/x y.txt"), 200);
  EXPECT_EQ(testsupport::ReadFile(disk.root / "b/x y.txt"), "data");
  // The service encodes the source and sends only the destination's folder, although it was given
  // the full "/b/x y.txt".
  EXPECT_EQ(disk.LastRequest().target, "/cvapi/copy/?srcpath=/a/x%20y.txt&destpath=/b/");
  EXPECT_EQ(service._MOVE(node, "/b/x y.txt", "/b/z.txt"), 200) << "a rename";
  EXPECT_TRUE(fs::exists(disk.root / "b/z.txt"));
  // The rename before this freed the name "x y.txt" in the folder.
  EXPECT_EQ(service._MOVE(node, "/a/x y.txt", "/b/x y.txt"), 200) << "a move into the folder";
  EXPECT_FALSE(fs::exists(disk.root / "a/x y.txt"));
  EXPECT_TRUE(fs::exists(disk.root / "b/x y.txt"));
  EXPECT_EQ(service._LIST(node, "/b/"), 200);
  // The three are z.txt, "x y.txt" and the folder itself.
  EXPECT_EQ(Entries(service).size(), 3u);
  EXPECT_EQ(service._DELETE(node, "/b/"), 200);
  EXPECT_FALSE(fs::exists(disk.root / "b"));
  // 404 is not among the accepted statuses of a delete, so it comes through as it is.
  EXPECT_EQ(service._DELETE(node, "/b/"), 404);
}

TEST_F(DiskApiFileSystemTest, TransportFailuresTimeOutsAndUntrustedServers) {
  Json::Value rule;
  rule["path"] = "/cvapi/getList/";
  rule["status"] = 200;
  rule["body"] = "{}";
  // The answer is held back for 3000 ms, while 200 passes of 1 ms wait about 0.2 s. Without the
  // delay the body {} would give 200.
  rule["delay_ms"] = 3000;
  Json::Value rules(Json::arrayValue);
  rules.append(rule);
  disk.SetOverrides(rules);
  api.SetDiskApiListPasses(200);
  EXPECT_EQ(api._LIST("/", kUser, kPassword), 408);

  CCrvFsDiskApi untrusting;
  Configure(untrusting);
  // This certificate authority is not the server's, so the connection fails before any request is
  // sent: -2 from the listing, -1 from the create.
  untrusting.DiskApiRequestOptions().caFile = certs.otherCa.string();
  // Drops the requests recorded so far, or the emptiness check below could see the delayed
  // listing.
  disk.ClearRequests();
  EXPECT_EQ(untrusting._LIST("/", kUser, kPassword), -2);
  EXPECT_EQ(untrusting._CREATE("/x/", kUser, kPassword), -1);
  EXPECT_TRUE(disk.Requests().empty()) << "nothing reaches a server that is not trusted";

  CCrvFsDiskApi nobody;
  // No server is started for this port, so the same two results come from a failed connection.
  nobody.SetDiskApiEndpoint("https://127.0.0.1:" + std::to_string(testsupport::FreePort()));
  EXPECT_EQ(nobody._LIST("/", kUser, kPassword), -2);
  EXPECT_EQ(nobody._DELETE("/x", kUser, kPassword), -1);
}

}  // namespace
