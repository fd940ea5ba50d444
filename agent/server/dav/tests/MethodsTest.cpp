// The WebDAV and upload handlers through the connection engine, on real
// files in a scratch folder.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "agent/server/access/TicketMap.h"
#include "agent/server/core/LiveFiles.h"
#include "agent/server/core/tests/ReadersForTests.h"
#include "agent/server/dav/HttpMethods.h"
#include "agent/server/dav/ProgressTable.h"
#include "agent/server/dav/tests/MethodsTestSupport.h"
#include "agent/server/http/HttpResponse.h"

namespace {

using Methods = ScratchServer;

// The hrefs and content types of a multistatus document, in order.
std::vector<std::pair<std::string, std::string>> Listed(const std::string& xml) {
  std::vector<std::pair<std::string, std::string>> out;
  XmlDoc doc = ParseXml(xml);
  EXPECT_TRUE(doc) << xml;
  if (!doc) return out;
  // Text nodes between the responses are passed over; every element child of the root is taken for
  // a response.
  for (xmlNode* r = xmlDocGetRootElement(doc.get())->children; r; r = r->next)
    if (r->type == XML_ELEMENT_NODE) out.emplace_back(*XmlText(r, "href"), *XmlText(r, "getcontenttype"));
  // Directory order depends on the file system, so the entries are sorted before they are compared
  // with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Methods, PropfindListsTheFolderAndItsDirectMembersOnly) {
  Write("store/docs/a.txt", "hello");
  Write("store/docs/b.jpg", "jpg");
  Write("store/docs/c/deep.txt", "deep");
  // The folder itself comes back along with its members, and the subfolder c appears with a final
  // "/" but without deep.txt, which lies one level further down.
  auto one = Answer(Request("PROPFIND", "/n/MyStorage/docs/", "Depth: 1\r\n"));
  EXPECT_EQ(one.status, 207);
  EXPECT_EQ(one.headers["Content-Type"], "text/xml; charset=utf-8");
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(Listed(one.body), (std::vector<Entry>{{"/n/MyStorage/docs/", "httpd/unix-directory"},
                                                  {"/n/MyStorage/docs/a.txt", "text/plain"},
                                                  {"/n/MyStorage/docs/b.jpg", "image/jpeg"},
                                                  {"/n/MyStorage/docs/c/", "httpd/unix-directory"}}));
  // A depth of infinity and a missing Depth header are both answered as depth 0, so a client
  // cannot make the server walk a whole tree with one request.
  for (const char* depth : {"Depth: 0\r\n", "Depth: infinity\r\n", ""}) {
    auto itself = Answer(Request("PROPFIND", "/n/MyStorage/docs/", depth));
    EXPECT_EQ(Listed(itself.body), (std::vector<Entry>{{"/n/MyStorage/docs/", "httpd/unix-directory"}})) << depth;
  }
  // A file has no members, so Depth: 1 yields the same single entry as Depth: 0 would.
  auto file = Answer(Request("PROPFIND", "/n/MyStorage/docs/a.txt", "Depth: 1\r\n"));
  EXPECT_EQ(Listed(file.body), (std::vector<Entry>{{"/n/MyStorage/docs/a.txt", "text/plain"}}));
}

TEST_F(Methods, PropfindAnswersForFoldersWithoutSlashMissingPathsAndOrigins) {
  Write("store/my docs/a.txt", "a");
  // A folder named without its final "/" is listed as the folder with it,
  // at both depths; only GET sends the client to the name with "/".
  using Entry = std::pair<std::string, std::string>;
  auto listed = Answer(Request("PROPFIND", "/n/MyStorage/my%20docs", "Depth: 1\r\n"));
  EXPECT_EQ(listed.status, 207);
  EXPECT_EQ(Listed(listed.body), (std::vector<Entry>{{"/n/MyStorage/my%20docs/", "httpd/unix-directory"},
                                                     {"/n/MyStorage/my%20docs/a.txt", "text/plain"}}));
  auto itself = Answer(Request("PROPFIND", "/n/MyStorage/my%20docs", "Depth: 0\r\n"));
  EXPECT_EQ(Listed(itself.body), (std::vector<Entry>{{"/n/MyStorage/my%20docs/", "httpd/unix-directory"}}));
  // A folder of the drive form that ends with "/" is listed, not redirected.
  const std::string drive = "/n/_file/C" + (dir / "store").string() + "/my%20docs/";
  // The path is the absolute scratch folder behind a drive prefix, so it reaches the same files
  // without going through the MyStorage name.
  auto driveFolder = Answer(Request("PROPFIND", drive, "Depth: 1\r\n"));
  EXPECT_EQ(driveFolder.status, 207);
  // Two entries are the folder and a.txt. The hrefs are not compared, since they contain the
  // scratch path of this run.
  EXPECT_EQ(Listed(driveFolder.body).size(), 2u) << driveFolder.body;
  EXPECT_EQ(Answer(Request("PROPFIND", drive.substr(0, drive.size() - 1), "Depth: 1\r\n")).status, 207);
  EXPECT_EQ(Answer(Request("PROPFIND", "/n/MyStorage/none/", "Depth: 1\r\n")).status, 404);
  EXPECT_EQ(Answer(Request("PROPFIND", "/n/MyStorage/none", "Depth: 1\r\n")).status, 404);
  // A public relay connection is told 404, with no hint that the folder exists, while a LAN
  // connection below gets 401 and a chance to log in.
  EXPECT_EQ(Answer(Request("PROPFIND", "/n/MyStorage/", ""), ConnectionOrigin::RelayPublic).status, 404);
  auto refused = Answer(Request("PROPFIND", "/n/MyStorage/", "Depth: 1\r\n"), ConnectionOrigin::Lan);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.headers["WWW-Authenticate"], "Basic realm=\"Enter Your email and Pass\"");
  // The same request from the same origin passes once it carries the owner's credentials, so the
  // 401 above came from missing rights and not from the origin as such.
  auto owner = Answer(Request("PROPFIND", "/n/MyStorage/", "Depth: 1\r\n" + BasicAuthorization(kOwner, kOwnerPass)),
                      ConnectionOrigin::Lan);
  EXPECT_EQ(owner.status, 207);
}

TEST_F(Methods, PutStoresBodiesAndSkipsOnlyDesktopMetadataNames) {
  // A stored body answers 200 and an empty one 201. The chunked case joins 5 bytes "hello" and 6
  // bytes " world" into 11 and must drop both the chunk extension and the trailer. Metadata names
  // are answered with 200 although nothing is stored, so the client sees no error; "a._b.txt"
  // shows that "._" counts only at the start of a name.
  struct Case {
    std::string name, headers, body;
    int status;
    bool stored;
    std::string content;
  } cases[] = {
      {"new.txt", "", "hello", 200, true, "hello"},
      {"empty.txt", "Content-Length: 0\r\n", "", 201, true, ""},
      {"chunked.txt", "Transfer-Encoding: chunked\r\n", "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n", 200, true,
       "hello world"},
      {"._foo.txt", "", "resource fork", 200, false, ""},
      {".DS_Store", "", "x", 200, false, ""},
      {".Trashes", "", "x", 200, false, ""},
      {"a._b.txt", "", "kept", 200, true, "kept"},
  };
  for (const auto& c : cases) {
    std::string request = Request("PUT", "/n/MyStorage/" + c.name, c.headers);
    // These cases bring their own body framing in the headers, so the body is appended as raw
    // bytes; in the others Request is given the body.
    if (c.headers.find("chunked") != std::string::npos || c.headers.find("Length") != std::string::npos)
      request += c.body;
    else
      request = Request("PUT", "/n/MyStorage/" + c.name, c.headers, c.body);
    auto answer = Answer(request);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.headers["Content-Length"], "0") << c.name;
    EXPECT_EQ(Exists("store/" + c.name), c.stored) << c.name;
    if (c.stored) {
      EXPECT_EQ(Read("store/" + c.name), c.content) << c.name;
    }
  }
}

TEST_F(Methods, PutThatEndsEarlyOrFailsNeverLeavesATruncatedFile) {
  Write("store/keep.txt", "the old content");
  // Each body is broken in its own way: 7 bytes arrive of 100 announced, "zz" is no hexadecimal
  // size, a chunk of 5 bytes stops after 3, and a length is below zero. Bodies that stop short end
  // in 408, malformed framing in 400.
  struct Case {
    std::string what;
    std::deque<std::string> chunks;
    int status;
  } cases[] = {
      {"peer goes silent", {"PUT /n/MyStorage/keep.txt HTTP/1.1\r\nContent-Length: 100\r\n\r\npartial"}, 408},
      {"bad chunk size", {"PUT /n/MyStorage/keep.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nxx\r\n0\r\n\r\n"}, 400},
      {"chunk without its end", {"PUT /n/MyStorage/keep.txt HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"}, 408},
      {"negative length", {"PUT /n/MyStorage/keep.txt HTTP/1.1\r\nContent-Length: -5\r\n\r\nnew"}, 400},
  };
  for (const auto& c : cases) {
    auto answers = Answers(c.chunks);
    // After a broken body the server cannot tell where the next request would begin. It must
    // answer once and close, or leftover body bytes would be read as a new request.
    ASSERT_EQ(answers.size(), 1u) << c.what;
    EXPECT_EQ(answers[0].status, c.status) << c.what;
    EXPECT_EQ(answers[0].headers["Connection"], "close") << c.what;
    EXPECT_EQ(Read("store/keep.txt"), "the old content") << c.what;
    // One entry means that keep.txt is alone in the folder: no partial or temporary file stays
    // behind after a failure.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "store"), {}), 1) << c.what;
  }
  // A folder in the way, or no folder to put the file in.
  std::filesystem::create_directories(dir / "store/folder");
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/folder", "", "x")).status, 500);
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/none/x.txt", "", "x")).status, 500);
}

TEST_F(Methods, RangedPutWritesIntoTheExistingFileAtItsOffset) {
  Write("store/r.bin", std::string(10, '.'));
  // Range ends are inclusive, so 4-6 is three bytes at offset 4. The bytes before and after stay,
  // and the length remains 10.
  auto answer = Answer(Request("PUT", "/n/MyStorage/r.bin", "Content-Range: bytes 4-6/10\r\n", "abc"));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Read("store/r.bin"), "....abc...");
  // A ranged PUT needs a file to write into; when the name is missing it fails and must not leave
  // a new file with a hole in it.
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/missing.bin", "Content-Range: bytes 100-199/1000\r\n", "x")).status,
            500);
  EXPECT_FALSE(Exists("store/missing.bin"));
}

TEST_F(Methods, ReplacedFilesKeepTheirPermissions) {
  Write("store/script.sh", "old");
  // The mode is set with chmod because the umask does not affect it, and 0750 differs from what a
  // newly created file would usually get.
  chmod(Path("store/script.sh").c_str(), 0750);
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/script.sh", "", "new")).status, 200);
  struct stat st {};
  ASSERT_EQ(stat(Path("store/script.sh").c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(Methods, CopyNeverReplacesAndHonoursDepthZero) {
  Write("store/a.txt", "A");
  Write("store/b.txt", "B");
  Write("store/dir/f.txt", "F");
  Write("store/dir/sub/g.txt", "G");
  // The value has no line end, so that a case can append the rest of the path and then further
  // header lines.
  const std::string to = "Destination: http://agent.example:8080/n/MyStorage/";
  struct Case {
    std::string method, source, headers;
    int status;
  } cases[] = {
      {"COPY", "a.txt", to + "b.txt\r\nOverwrite: T\r\n", 403},
      {"COPY", "a.txt", to + "copy.txt\r\n", 201},
      {"COPY", "dir", to + "shallow\r\nDepth: 0\r\n", 201},
      {"COPY", "dir/", to + "deep/\r\n", 201},
      {"COPY", "dir", to + "dir/sub/inside\r\n", 403},
      {"COPY", "a.txt", to + "../escape.txt\r\n", 403},
      {"COPY", "a.txt", "Destination: /n/Elsewhere/a.txt\r\n", 403},
      {"MOVE", "copy.txt", to + "b.txt\r\n", 403},
      {"MOVE", "copy.txt", to + "moved.txt\r\n", 201},
      {"MOVE", "none.txt", to + "x.txt\r\n", 403},
  };
  // The cases run in order on one folder: the second makes copy.txt, which both later MOVE cases
  // take as their source. The refused MOVE has to leave it in place, or the next one would have
  // nothing to move.
  for (const auto& c : cases)
    EXPECT_EQ(Answer(Request(c.method, "/n/MyStorage/" + c.source, c.headers)).status, c.status)
        << c.method << " " << c.source << " " << c.headers;
  // An explicit "Overwrite: T" does not help either: an existing target is refused with 403 and
  // keeps its content.
  EXPECT_EQ(Read("store/b.txt"), "B");
  EXPECT_EQ(Read("store/moved.txt"), "A");
  EXPECT_FALSE(Exists("store/copy.txt"));
  // With Depth: 0 the folder is copied with its direct files but without its subfolders, while the
  // copy without a Depth header takes the whole tree.
  EXPECT_EQ(Read("store/shallow/f.txt"), "F");
  EXPECT_FALSE(Exists("store/shallow/sub"));
  EXPECT_EQ(Read("store/deep/sub/g.txt"), "G");
  // The target with ".." would have landed here, beside the store folder.
  EXPECT_FALSE(Exists("escape.txt"));
}

TEST_F(Methods, DeleteMkcolHeadOptionsAndProppatch) {
  Write("store/d/f.txt", "x");
  Write("store/f.txt", "x");
  // The order matters. The first DELETE removes f.txt, which is why the second fails with 501 and
  // HEAD finds nothing. MKCOL makes "new" once and then answers 405 because it exists, and 409
  // stands for a missing parent folder. PROPPATCH uses the folder made before.
  struct Case {
    std::string method, path;
    int status;
  } cases[] = {
      {"DELETE", "f.txt", 204}, {"DELETE", "f.txt", 501},  {"DELETE", "d/", 204},  {"MKCOL", "new", 201},
      {"MKCOL", "new", 405},    {"MKCOL", "a/b", 409},     {"HEAD", "f.txt", 404}, {"HEAD", "none", 404},
      {"OPTIONS", "", 200},     {"PROPPATCH", "new", 207},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Answer(Request(c.method, "/n/MyStorage/" + c.path)).status, c.status) << c.method << " " << c.path;
  EXPECT_FALSE(Exists("store/d"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "store/new"));

  auto options = Answer(Request("OPTIONS", "/n/"));
  EXPECT_EQ(options.headers["Allow"],
            "GET,POST,PUT,MKCOL,DELETE,COPY,MOVE,PROPFIND,HEAD,PROPPATCH,OPTIONS,LOCK,UNLOCK");
  // Class 2 tells clients that locking is supported, so it has to agree with LOCK and UNLOCK in
  // the Allow list.
  EXPECT_EQ(options.headers["DAV"], "1,2");
  auto patch = Answer(Request("PROPPATCH", "/n/MyStorage/new"));
  EXPECT_NE(patch.body.find("<D:href>/n/MyStorage/new</D:href>"), std::string::npos);
  EXPECT_TRUE(ParseXml(patch.body));

  // Without the owner's rights nothing changes.
  for (const char* method : {"DELETE", "PUT", "MKCOL", "PROPPATCH", "HEAD", "COPY", "MOVE", "LOCK", "UNLOCK"})
    EXPECT_EQ(Answer(Request(method, "/n/MyStorage/new", "Destination: /n/MyStorage/x\r\n"), ConnectionOrigin::Lan).status,
              401)
        << method;
  // DELETE and MOVE were among the refused methods, so the folder's survival shows that the 401
  // came before any work was done.
  EXPECT_TRUE(Exists("store/new"));
}

// An exclusive write lock with prefixed element names and an owner given as an XML element.
const std::string kLockBody =
    "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype><D:owner><D:href>mailto:a@example.com</D:href></D:owner></"
    "D:lockinfo>";
// A shared lock that uses the default namespace instead of a prefix, with plain text as owner. Its
// "&amp;" tests that the text is escaped again when it is sent back.
const std::string kSharedBody =
    "<lockinfo xmlns='DAV:'><lockscope><shared/></lockscope><locktype><write/></locktype>"
    "<owner>someone &amp; co</owner></lockinfo>";

std::string TokenOf(const SentResponse& answer) {
  auto it = answer.headers.find("Lock-Token");
  // Without this check a value shorter than two characters would make size() - 2 below wrap
  // around. A missing header gives an empty token.
  if (it == answer.headers.end() || it->second.size() < 2) return {};
  // The header wraps the token in angle brackets, so "<abc>" becomes "abc".
  return it->second.substr(1, it->second.size() - 2);
}

TEST_F(Methods, LocksKeepOthersFromWritingUntilUnlocked) {
  Write("store/l/f.txt", "one");
  const std::string file = "/n/MyStorage/l/f.txt";
  // The timeout and depth differ from the defaults seen in the other tests, 3600 seconds and
  // infinity, so the answer shows that both headers were read.
  auto locked = Answer(Request("LOCK", file, "Timeout: Second-600\r\nDepth: 0\r\n", kLockBody));
  ASSERT_EQ(locked.status, 200) << locked.body;
  const std::string token = TokenOf(locked);
  EXPECT_TRUE(token.starts_with("opaquelocktoken:")) << token;
  EXPECT_EQ(token.size(), 16u + 36u);
  EXPECT_EQ(locked.headers["Content-Type"], "text/xml; charset=utf-8");
  EXPECT_TRUE(ParseXml(locked.body)) << locked.body;
  for (const std::string& part :
       std::vector<std::string>{"<D:exclusive/>", "<D:depth>0</D:depth>", "<D:timeout>Second-600</D:timeout>",
                                "<D:href>" + token + "</D:href>", "<D:href>mailto:a@example.com</D:href>",
                                "<D:lockroot><D:href>/n/MyStorage/l/f.txt</D:href></D:lockroot>"})
    EXPECT_NE(locked.body.find(part), std::string::npos) << part << "\n" << locked.body;

  // Without the token every change is refused; nothing is touched.
  const std::string bad =
      "If: (<opaquelocktoken:00000000-0000-4000-8000-000000000000>) (Not <DAV:no-lock>)\r\n";
  // The condition in "bad" is true as a whole, because "Not <DAV:no-lock>" holds for any resource.
  // It still does not name the token of the lock, so the write is refused with 423 and not with
  // 412: a true If header alone does not open a lock.
  struct Case {
    std::string method, headers, body;
  } refused[] = {
      {"PUT", "", "two"},
      {"PUT", bad, "two"},
      {"DELETE", "", ""},
      {"PROPPATCH", "", ""},
      {"MOVE", "Destination: /n/MyStorage/l/g.txt\r\n", ""},
      {"COPY", "Destination: /n/MyStorage/l/f.txt\r\n", ""},
      {"LOCK", "", kLockBody},
      {"LOCK", "", kSharedBody},
  };
  for (const auto& c : refused)
    EXPECT_EQ(Answer(Request(c.method, file, c.headers, c.body)).status, 423) << c.method << " " << c.headers;
  // The loop checks just the status; these lines check that the refused PUT and DELETE left the
  // file alone and that MOVE made no target.
  EXPECT_EQ(Read("store/l/f.txt"), "one");
  EXPECT_FALSE(Exists("store/l/g.txt"));
  // The depth-0 lock does not guard the folder's other members.
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/l/other.txt", "", "x")).status, 200);

  // PROPFIND shows the lock; a refresh with the token renews it.
  auto listed = Answer(Request("PROPFIND", file, "Depth: 0\r\n"));
  EXPECT_NE(listed.body.find("<D:lockdiscovery><D:activelock>"), std::string::npos) << listed.body;
  EXPECT_NE(listed.body.find(token), std::string::npos);
  // A LOCK without a body is a refresh: it names the existing lock in the If header and makes no
  // new one.
  auto refreshed = Answer(Request("LOCK", file, "If: (<" + token + ">)\r\nTimeout: Second-120\r\n"));
  EXPECT_EQ(refreshed.status, 200);
  // The new timeout of 120 seconds replaces the 600 granted at first.
  EXPECT_NE(refreshed.body.find("<D:timeout>Second-120</D:timeout>"), std::string::npos) << refreshed.body;
  // The header's condition is true here too, but it names no lock that could be refreshed, hence
  // 412 and not the 423 of a refused write.
  EXPECT_EQ(Answer(Request("LOCK", file, bad)).status, 412);

  // With the token the owner writes; the If header's entity tags count too.
  struct stat st {};
  // The tag is worked out from the file as it is now. It has to be taken before the next
  // successful PUT, which changes the size or time it is built from.
  ASSERT_EQ(stat(Path("store/l/f.txt").c_str(), &st), 0);
  const std::string tag = EntityTag(st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  // Conditions within one list must all hold, so the right token does not make up for the wrong
  // entity tag.
  EXPECT_EQ(Answer(Request("PUT", file, "If: (<" + token + "> [\"wrong\"])\r\n", "two")).status, 412);
  // The list is tagged with a full URL, which the server must match to the path of the request
  // before it applies the list.
  EXPECT_EQ(
      Answer(Request("PUT", file,
                     "If: <http://localhost:8080" + file + "> (<" + token + "> [" + tag + "])\r\n", "two"))
          .status,
      200);
  EXPECT_EQ(Read("store/l/f.txt"), "two");
  // The closing parenthesis is missing. An unreadable header is an error of its own, since
  // ignoring it would drop a condition the client asked for.
  EXPECT_EQ(Answer(Request("PUT", file, "If: (<" + token + ">\r\n", "x")).status, 400);

  // UNLOCK needs the lock's own token; then anyone may write again.
  EXPECT_EQ(Answer(Request("UNLOCK", file, "Lock-Token: <opaquelocktoken:nope>\r\n")).status, 409);
  EXPECT_EQ(Answer(Request("UNLOCK", file, "Lock-Token: <" + token + ">\r\n")).status, 204);
  // The token died with the lock, so a condition on it is false and the write fails, although
  // nothing guards the file any more.
  EXPECT_EQ(Answer(Request("PUT", file, "If: (<" + token + ">)\r\n", "three")).status, 412);
  EXPECT_EQ(Answer(Request("PUT", file, "", "three")).status, 200);
  EXPECT_EQ(Read("store/l/f.txt"), "three");
}

TEST_F(Methods, SharedAndFolderLocks) {
  Write("store/s/f.txt", "x");
  // Shared locks stand together, an exclusive one does not join them.
  auto first = Answer(Request("LOCK", "/n/MyStorage/s/f.txt", "", kSharedBody));
  auto second = Answer(Request("LOCK", "/n/MyStorage/s/f.txt", "", kSharedBody));
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  // Each holder gets a token of its own, so that one can unlock without ending the other's lock.
  EXPECT_NE(TokenOf(first), TokenOf(second));
  // A bare "&" would make the answer invalid XML.
  EXPECT_NE(first.body.find("<D:owner>someone &amp; co</D:owner>"), std::string::npos) << first.body;
  EXPECT_EQ(Answer(Request("LOCK", "/n/MyStorage/s/f.txt", "", kLockBody)).status, 423);
  // Either token lets its holder write.
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/s/f.txt", "If: (<" + TokenOf(second) + ">)\r\n", "y")).status,
            200);

  // A folder locked to its depth guards every member and new names in it;
  // its members cannot be locked apart from it.
  Write("store/tree/a/b.txt", "b");
  // No Depth header is sent, and for LOCK that means infinity, unlike PROPFIND, where a missing
  // header is answered as depth 0.
  auto tree = Answer(Request("LOCK", "/n/MyStorage/tree/", "", kLockBody));
  ASSERT_EQ(tree.status, 200);
  const std::string token = TokenOf(tree);
  EXPECT_NE(tree.body.find("<D:depth>infinity</D:depth>"), std::string::npos);
  // The new name has no lock and no file yet; the refusal comes from the lock on the folder two
  // levels up.
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/tree/a/new.txt", "", "n")).status, 423);
  EXPECT_EQ(Answer(Request("DELETE", "/n/MyStorage/tree/a/b.txt")).status, 423);
  EXPECT_EQ(Answer(Request("MKCOL", "/n/MyStorage/tree/m")).status, 423);
  EXPECT_EQ(Answer(Request("LOCK", "/n/MyStorage/tree/a/b.txt", "", kSharedBody)).status, 423);
  EXPECT_FALSE(Exists("store/tree/a/new.txt"));
  // The token is that of the folder's lock, yet it is accepted in an untagged list on a member,
  // because the lock covers that path.
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/tree/a/new.txt", "If: (<" + token + ">)\r\n", "n")).status,
            200);
  // Deleting the folder ends its lock.
  EXPECT_EQ(Answer(Request("DELETE", "/n/MyStorage/tree/", "If: (<" + token + ">)\r\n")).status, 204);
  // Write puts the file straight on the disk and brings the folder back under its old path. Locks
  // are found by path, so one left behind by the DELETE would now answer 423.
  Write("store/tree/c.txt", "c");
  EXPECT_EQ(Answer(Request("PUT", "/n/MyStorage/tree/c.txt", "", "d")).status, 200);

  // LOCK on a name not yet there makes an empty file; a missing folder is a
  // conflict.
  auto fresh = Answer(Request("LOCK", "/n/MyStorage/s/new.txt", "Timeout: Infinite\r\n", kLockBody));
  // 201 reports that the lock also created the file; locking an existing file answered 200 above.
  EXPECT_EQ(fresh.status, 201);
  EXPECT_TRUE(Exists("store/s/new.txt"));
  EXPECT_EQ(Read("store/s/new.txt"), "");
  // Infinite is not granted as asked but cut to 3600 seconds, so a lock whose client is gone runs
  // out.
  EXPECT_NE(fresh.body.find("<D:timeout>Second-3600</D:timeout>"), std::string::npos);
  EXPECT_EQ(Answer(Request("LOCK", "/n/MyStorage/nowhere/x.txt", "", kLockBody)).status, 409);
  // The body has to be parsed before the empty file is made, or a malformed request would leave
  // y.txt behind.
  EXPECT_EQ(Answer(Request("LOCK", "/n/MyStorage/s/y.txt", "", "<notxml")).status, 400);
  EXPECT_FALSE(Exists("store/s/y.txt"));
}

// A multipart body with the given parts (name, file name or empty, data).
std::string Multipart(const std::string& boundary, const std::vector<std::array<std::string, 3>>& parts) {
  std::string body;
  for (const auto& [name, file, data] : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    // A part without a file name is an ordinary form field and gets no content type.
    if (!file.empty()) body += "; filename=\"" + file + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + data + "\r\n";
  }
  // The final marker carries two more dashes; without them the body counts as unfinished.
  return body + "--" + boundary + "--\r\n";
}

// The page script's mark goes with each upload. The boundary is sent without quotes, so it must
// consist of plain token characters.
std::string Upload(const std::string& target, const std::string& boundary, const std::string& body) {
  return Request("POST", target,
                 kPageScript + "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n", body);
}

TEST_F(Methods, MultipartUploadsKeepEveryByte) {
  // Data that holds line ends, zero bytes and most of a boundary marker.
  std::string tricky = std::string("line\r\n--XYz\r\n--XY\0--XYZ\r\n", 26) + std::string(300000, 'z') + "\r\n--XY";
  // The length 26 given for the first piece of the data counts its 25 characters and the literal's
  // closing zero, so two zero bytes are tested. The full marker inside it follows a zero byte and
  // not a line end, so it is data. The last file name is a whole Windows path, of which only
  // "two.txt" may be used.
  std::string body = Multipart("XYZ", {{"note", "", "not a file"}, {"f1", "one.bin", tricky}, {"f2", "C:\\dir\\two.txt", "2"}});
  // Split into reads of every size across the markers.
  std::deque<std::string> chunks;
  std::string request = Upload("/n/MyStorage/?rformat=JSON", "XYZ", body);
  // The sizes run 1, 4, 13, 40, 121, 364, 1093, 3280 and then 840, because 9840 % 9001 + 1 wraps,
  // and they stay within 1 to 9001. The loop adds the old size to the position before it works out
  // the next one; swapping the two would skip bytes.
  for (size_t at = 0, size = 1; at < request.size(); at += size, size = size * 3 % 9001 + 1)
    chunks.push_back(request.substr(at, size));
  auto answers = Answers(chunks);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  std::string stored = Read("store/one.bin");
  // The strings are compared outside the macro, so that a failure prints two lengths and not
  // 300000 characters.
  EXPECT_TRUE(stored == tricky) << stored.size() << " bytes stored of " << tricky.size();
  EXPECT_EQ(Read("store/two.txt"), "2");
  // The progress entry is kept under the stored path with ".progb" appended and must have reached
  // 100 by the time the answer is sent.
  EXPECT_EQ(ProgressTable::Global().Get(Path("store/one.bin") + ".progb"), 100);
}

// Browsers write a double quote, CR and LF of a file name as "%22", "%0D"
// and "%0A" and leave every other character as it is.
TEST_F(Methods, UploadedFilesTakeTheNameTheBrowserMeant) {
  // Just the three escapes are undone, so "%25" and "%2e%2e" stay as they are and the latter does
  // not turn into "..". For "dir%22/x%22.txt" the part up to the slash is dropped and the rest
  // becomes x".txt. Names with a line break, escaped in either case, or a tab are refused.
  struct Case {
    std::string sent, stored;  // stored empty: refused
  } cases[] = {
      {"my %22report%22.txt", "my \"report\".txt"},
      {"100%25 a;b,c %2g%2.txt", "100%25 a;b,c %2g%2.txt"},
      {"日本語 ü.txt", "日本語 ü.txt"},
      {"trail%2", "trail%2"},
      {"dir%22/x%22.txt", "x\".txt"},
      {"line%0Afeed.txt", ""},
      {"return%0d.txt", ""},
      {"tab\t.txt", ""},
      {"%2e%2e", "%2e%2e"},
  };
  for (const auto& c : cases) {
    auto answers = Answers({Upload("/n/MyStorage/?rformat=JSON", "B", Multipart("B", {{"f", c.sent, "data"}}))});
    ASSERT_EQ(answers.size(), 1u) << c.sent;
    EXPECT_EQ(answers[0].status, c.stored.empty() ? 500 : 200) << c.sent;
    if (!c.stored.empty()) {
      EXPECT_EQ(Read("store/" + c.stored), "data") << c.sent;
    }
  }
  // Nothing but the stored names reached the folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Path("store"))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Strings sort by unsigned byte values, so the name in UTF-8 comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"%2e%2e", "100%25 a;b,c %2g%2.txt", "my \"report\".txt", "trail%2",
                                             "x\".txt", "日本語 ü.txt"}));
}

TEST_F(Methods, FailedMultipartUploadsAnswerAnErrorAndKeepTheOldFile) {
  Write("store/one.bin", "old");
  std::string body = Multipart("B", {{"f", "one.bin", std::string(5000, 'n')}});
  // The first request is cut at 3000 bytes, inside the 5000 bytes of data. The last case drops 8
  // bytes: the 7 of the end marker "--B--" with its line end, and one more of the line end before
  // it, so the part is never closed.
  struct Case {
    std::string what, request;
    int status;
  } cases[] = {
      {"ends early", Upload("/n/MyStorage/", "B", body).substr(0, 3000), 408},
      {"dot dot name", Upload("/n/MyStorage/", "B", Multipart("B", {{"f", "..", "x"}})), 500},
      {"no marker in the head", Upload("/n/MyStorage/", "B", "junk\r\n\r\n" + body), 500},
      {"no end marker", Upload("/n/MyStorage/", "B", body.substr(0, body.size() - 8)), 400},
  };
  for (const auto& c : cases) {
    // The failure is the answer even without "rformat" (the folder's page
    // would otherwise follow).
    auto answers = Answers({c.request});
    ASSERT_FALSE(answers.empty()) << c.what;
    EXPECT_EQ(answers[0].status, c.status) << c.what;
    EXPECT_EQ(Read("store/one.bin"), "old") << c.what;
  }
}

TEST_F(Methods, UploadsNeedThePermissionAndAValidTicket) {
  std::string body = Multipart("B", {{"f", "t.txt", "ticketed"}});
  // With the permission off, even the local connection that may otherwise upload is refused.
  context->configuration["UploadPerm"] = "0";
  EXPECT_EQ(Answer(Upload("/n/MyStorage/?rformat=JSON", "B", body)).status, 401);
  context->configuration["UploadPerm"] = "1";
  EXPECT_EQ(Answer(Upload("/n/MyStorage/?rformat=JSON", "B", body), ConnectionOrigin::Lan).status, 401);

  context->tickets = std::make_shared<TicketMap>(FileKey());
  auto ticket = AccessTicket::CreateRandom(kUploadTicket);
  // The ticket is bound to the store folder; the final "/" is part of its path.
  ticket->SetPath(Path("store") + "/");
  // The id is copied first because the ticket is moved into the map on the next line.
  std::string id = ticket->id;
  ASSERT_TRUE(context->tickets->Add(std::move(ticket)));
  struct Case {
    std::string ticket, folder;
    std::string mestat;
  } cases[] = {{"unknownunknown00", "", "509"}, {id, "pub/", "403"}, {id, "", "200"}};
  // The one upload that should succeed comes last. An unknown ticket gives 509, a known one used
  // for another folder 403, and neither may store the file.
  for (const auto& c : cases) {
    std::string target = "/n/MyStorage/" + c.folder + "?rformat=JSON&ticketid=" + c.ticket;
    if (c.folder == "pub/") target = "/n/public_html/?rformat=JSON&ticketid=" + c.ticket;
    auto answer = Answer(Upload(target, "B", body), ConnectionOrigin::Lan);
    auto json = ParseJson(answer.body);
    ASSERT_TRUE(json) << answer.body;
    // The result of a ticket upload is read from the JSON body, where the status is a string.
    EXPECT_EQ((*json)["response"]["mestat"]["status"].asString(), c.mestat) << c.ticket;
  }
  EXPECT_EQ(Read("store/t.txt"), "ticketed");
  EXPECT_FALSE(Exists("pub/t.txt"));
}

// The agent's page sends no lock tokens: what another client locked stays.
TEST_F(Methods, PageUploadsAndDeletesLeaveLockedFilesAlone) {
  Write("store/pl/f.txt", "one");
  auto locked = Answer(Request("LOCK", "/n/MyStorage/pl/f.txt", "", kLockBody));
  ASSERT_EQ(locked.status, 200);
  auto upload =
      Answers({Upload("/n/MyStorage/pl/?rformat=JSON", "B", Multipart("B", {{"f", "f.txt", "two"}}))});
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_EQ(upload[0].status, 423);
  // The status line needs the reason phrase for 423 too, which is specific to WebDAV.
  EXPECT_EQ(HttpStatusLine("1.1", 423), "HTTP/1.1 423 Locked\r\n");
  Answers({Request("POST", "/n/MyStorage/pl/?rformat=JSON",
                   "Content-Type: application/x-www-form-urlencoded\r\n", "eid=f.txt")});
  EXPECT_EQ(Read("store/pl/f.txt"), "one");
  EXPECT_EQ(
      Answer(Request("UNLOCK", "/n/MyStorage/pl/f.txt", "Lock-Token: <" + TokenOf(locked) + ">\r\n")).status,
      204);
  // The same upload now goes through, so the lock was what stopped it before.
  upload = Answers({Upload("/n/MyStorage/pl/?rformat=JSON", "B", Multipart("B", {{"f", "f.txt", "two"}}))});
  EXPECT_EQ(Read("store/pl/f.txt"), "two");
}

TEST_F(Methods, FormDeletesRemoveOnlyNamedFilesOfTheFolder) {
  for (const char* name : {"a.txt", "b&c.txt", "keep.txt", "d e.txt"}) Write(std::string("store/f/") + name, "x");
  Write("store/outside.txt", "x");
  Write("store/f/sub/x.txt", "x");
  // Names are decoded first: "b%26c.txt" is b&c.txt and "d+e.txt" has a space. The decoded
  // "../outside.txt", ".." and the subfolder must be passed over without stopping the valid names
  // around them, and "other" is not a delete field.
  std::string form = "eid=a.txt&eid=b%26c.txt&other=keep.txt&eid=..%2Foutside.txt&eid=..&eid=sub&eid=d+e.txt";
  // A form of any page may post here from the owner's browser: without the
  // mark of the agent's page script, loopback alone deletes nothing.
  Answers({Request("POST", "/n/MyStorage/f/?rformat=JSON",
                   "Content-Type: application/x-www-form-urlencoded\r\n", form)});
  EXPECT_TRUE(Exists("store/f/a.txt"));
  auto answers =
      Answers({Request("POST", "/n/MyStorage/f/?rformat=JSON",
                       kPageScript + "Content-Type: application/x-www-form-urlencoded\r\n", form)});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(Exists("store/f/a.txt"));
  EXPECT_FALSE(Exists("store/f/b&c.txt"));
  EXPECT_FALSE(Exists("store/f/d e.txt"));
  EXPECT_TRUE(Exists("store/f/keep.txt"));
  EXPECT_TRUE(Exists("store/outside.txt"));
  EXPECT_TRUE(Exists("store/f/sub/x.txt"));
  // Not without the owner's rights.
  Write("store/f/a.txt", "x");
  // The page script's mark is present this time, but from the LAN it does not stand in for the
  // owner's rights.
  Answers({Request("POST", "/n/MyStorage/f/?rformat=JSON",
                   kPageScript + "Content-Type: application/x-www-form-urlencoded\r\n", "eid=a.txt")},
          ConnectionOrigin::Lan);
  EXPECT_TRUE(Exists("store/f/a.txt"));
}

// The agent's live files inside a shared folder (its log, the access log
// database and that one's journal) are neither written, moved nor deleted
// through its own handlers, nor is a folder that holds one.
TEST_F(Methods, LiveFilesOfTheAgentAreNotWritten) {
  Write("store/logs/access.db", "database");
  Write("store/logs/access.db-journal", "journal");
  Write("store/other.txt", "other");
  // Just the database is marked; the journal has to be protected through its name, which is the
  // database's with "-journal" added.
  MarkLiveFile(Path("store/logs/access.db"));
  const std::string to = "Destination: /n/MyStorage/";
  struct Case {
    std::string request;
  } cases[] = {
      {Request("DELETE", "/n/MyStorage/logs/access.db")},
      {Request("DELETE", "/n/MyStorage/logs/access.db-journal")},
      {Request("DELETE", "/n/MyStorage/logs/")},
      {Request("PUT", "/n/MyStorage/logs/access.db", "", "overwritten")},
      {Request("MOVE", "/n/MyStorage/logs/access.db", to + "moved.db\r\n")},
      {Request("MOVE", "/n/MyStorage/logs", to + "moved\r\n")},
      {Request("MOVE", "/n/MyStorage/other.txt", to + "logs/access.db\r\n")},
      {Request("COPY", "/n/MyStorage/other.txt", to + "logs/access.db\r\n")},
      {Upload("/n/MyStorage/logs/", "b0", Multipart("b0", {{"f", "access.db", "overwritten"}}))},
  };
  // Every case must leave the files untouched, so the next one starts from the same state. The
  // folder is refused because it holds a live file, and other.txt must outlive the MOVE whose
  // target is refused.
  for (const Case& c : cases) {
    // The cases carry no label, so the request itself is printed with a failure.
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Answer(c.request).status, 403);
    EXPECT_EQ(Read("store/logs/access.db"), "database");
    EXPECT_EQ(Read("store/logs/access.db-journal"), "journal");
    EXPECT_TRUE(Exists("store/other.txt"));
  }
  // A form delete is judged by the file that remains, not by the answer's status.
  Answers({Request("POST", "/n/MyStorage/logs/?rformat=JSON",
                   kPageScript + "Content-Type: application/x-www-form-urlencoded\r\n", "eid=access.db")});
  EXPECT_EQ(Read("store/logs/access.db"), "database");
  // Once the agent no longer uses it, it is a file like any other.
  UnmarkLiveFile(Path("store/logs/access.db"));
  EXPECT_EQ(Answer(Request("DELETE", "/n/MyStorage/logs/access.db")).status, 204);
}

}  // namespace
