/*
 * Checks the WebDAV folder listing against real files in a temporary directory. Each test fills a
 * DavFileList from a local path and a depth, then looks at the entries, at the XML built from
 * them, or at both. The cases cover which members are listed and in what order, sizes, entity
 * tags, creation dates and the escaping of hrefs. Where xmllint is installed, it also parses two
 * of the documents.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "agent/server/dav/DavFileList.h"
#include "agent/server/http/HttpResponse.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

struct Listing {
  // The pointers lead into the list's own elements, so the list must outlive this map.
  std::map<std::string, TDavFileElement*> byHref;
  explicit Listing(DavFileList& list) {
    for (auto& e : list.elements()) byHref[e.href] = &e;
  }
};

class DavFileListTest : public ::testing::Test {
 protected:
  // "c" has members of its own to show that depth 1 stops above them, and the link's target lies
  // outside the listed folder.
  void SetUp() override {
    root_ = dir_ / "docs";
    fs::create_directories(root_ / "c");
    fs::create_directories(root_ / "c/deeper");
    fs::create_directories(root_ / "auth");
    testsupport::WriteFile(root_ / "a.txt", "12345");
    testsupport::WriteFile(root_ / "b.jpg", "x");
    testsupport::WriteFile(root_ / "c/inner.txt", "x");
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directory_symlink(dir_ / "elsewhere", root_ / "link.lnk");
  }
  testsupport::TempDir dir_;
  fs::path root_;
};

TEST_F(DavFileListTest, DepthOneListsTheFolderAndItsDirectMembers) {
  DavFileList list;
  // Five entries: the folder itself, a.txt, b.jpg, c and link.lnk. "auth" is left out, and the
  // members of "c" are a level too deep.
  ASSERT_EQ(list.Fill(root_.string() + "/", "/docs/", "/n/MyStorage/docs/", 1), 5);
  Listing l(list);
  // Equal hrefs would fall together in the map, so five keys prove five different hrefs.
  ASSERT_EQ(l.byHref.size(), 5u);
  ASSERT_TRUE(l.byHref.count("/n/MyStorage/docs/"));
  EXPECT_TRUE(l.byHref["/n/MyStorage/docs/"]->folder);
  TDavFileElement* a = l.byHref.at("/n/MyStorage/docs/a.txt");
  EXPECT_EQ(a->contentType, "text/plain");
  EXPECT_EQ(a->size, 5);
  EXPECT_EQ(l.byHref.at("/n/MyStorage/docs/b.jpg")->contentType, "image/jpeg");
  TDavFileElement* c = l.byHref.at("/n/MyStorage/docs/c/");
  EXPECT_EQ(c->contentType, "httpd/unix-directory");
  // A link to a folder lists as a folder; "auth" is never listed.
  EXPECT_TRUE(l.byHref.at("/n/MyStorage/docs/link.lnk/")->folder);
  EXPECT_FALSE(l.byHref.count("/n/MyStorage/docs/auth/"));

  std::string xml = list.ToXml();
  EXPECT_NE(xml.find("<D:href>/n/MyStorage/docs/c/</D:href>\n<D:propstat>\n<D:prop>\n<lp1:creationdate>"),
            std::string::npos);
  // A folder's entry carries no length, while a file's does.
  EXPECT_EQ(c->ToXml().find("getcontentlength"), std::string::npos);
  EXPECT_NE(a->ToXml().find("<lp1:getcontentlength>5</lp1:getcontentlength>"), std::string::npos);
  // The entity tag is the file's own validator (inode, size, time to the
  // nanosecond), never its creation date.
  struct stat st {};
  ASSERT_EQ(stat((root_ / "a.txt").c_str(), &st), 0);
  const std::string tag = EntityTag(st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  EXPECT_NE(a->xml.find("<lp1:getetag>" + tag + "</lp1:getetag>"), std::string::npos) << a->xml;
  EXPECT_NE(xml.find("<lp1:getetag>" + tag + "</lp1:getetag>"), std::string::npos);
  // The creation date is UTC, as its "Z" says, whatever the machine's zone.
  {
    const char* before = std::getenv("TZ");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    setenv("TZ", "JST-9", 1);  // nine hours east, no zone files needed
    tzset();
    DavFileList zoned;
    zoned.Fill((root_ / "a.txt").string(), "/docs/a.txt", "/n/MyStorage/docs/a.txt", 0);
    const std::string created = zoned.elements().front().creationDate;
    // A variable that was unset must be unset again, since an empty TZ is not the same as none.
    // This happens before the assertions, so a failing one cannot leave the changed zone to later
    // tests.
    if (before)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    std::tm t{};
    ASSERT_NE(strptime(created.c_str(), "%Y-%m-%dT%H:%M:%SZ", &t), nullptr) << created;
    // timegm reads the text as UTC. Local time written by mistake would be off by nine hours,
    // 32400 seconds, far beyond the 600 allowed for a slow run.
    EXPECT_LT(std::abs(static_cast<long>(timegm(&t) - std::time(nullptr))), 600L) << created;
  }
  EXPECT_NE(c->xml.find("<lp1:resourcetype><D:collection/></lp1:resourcetype>"), std::string::npos);

  // The document is well-formed XML for a real parser.
  if (testsupport::HaveProgram("xmllint")) {
    auto r = testsupport::Run({"xmllint", "--noout", "-"}, xml);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

// Clients take the first response for the collection they asked for,
// whatever order the file system gives the names in.
TEST_F(DavFileListTest, TheFolderItselfComesFirst) {
  for (int i = 0; i < 40; ++i) testsupport::WriteFile(root_ / ("f" + std::to_string(i)), "x");
  DavFileList list;
  // The 40 new files join the five entries of the fixture.
  ASSERT_EQ(list.Fill(root_.string() + "/", "/docs/", "/n/MyStorage/docs/", 1), 45);
  EXPECT_EQ(list.elements().front().href, "/n/MyStorage/docs/");
  std::string xml = list.ToXml();
  // Both searches give the same offset only if the first href in the document is the folder's.
  EXPECT_EQ(xml.find("<D:href>"), xml.find("<D:href>/n/MyStorage/docs/</D:href>"));
  for (size_t i = 1; i < list.elements().size(); ++i)
    EXPECT_NE(list.elements()[i].href, "/n/MyStorage/docs/");
}

TEST_F(DavFileListTest, DepthZeroAndFilesListOneEntry) {
  DavFileList list;
  ASSERT_EQ(list.Fill(root_.string() + "/", "/docs/", "/n/MyStorage/docs/", 0), 1);
  EXPECT_TRUE(list.elements()[0].folder);
  EXPECT_EQ(list.elements()[0].href, "/n/MyStorage/docs/");
  // The href comes from the third argument, not from the name on disk, and its space is escaped.
  // Depth 1 adds nothing to a file, and the entry of the previous Fill is gone.
  ASSERT_EQ(list.Fill((root_ / "a.txt").string(), "/docs/a.txt", "/n/MyStorage/docs/a b.txt", 1), 1);
  EXPECT_EQ(list.elements()[0].href, "/n/MyStorage/docs/a%20b.txt");
  EXPECT_EQ(list.Fill((root_ / "missing").string(), "/missing", "/n/MyStorage/missing", 1), 0);
}

TEST_F(DavFileListTest, LargeFilesReportTheirExactSize) {
  // 5 GiB is 5368709120, more than 32 bits hold; cut to 32 bits it would read 1073741824.
  const int64_t size = 5LL * 1024 * 1024 * 1024;
  fs::path big = root_ / "big.bin";
  { std::ofstream(big).put('x'); }
  ASSERT_EQ(truncate(big.c_str(), size), 0);  // sparse: no disk space used
  DavFileList list;
  ASSERT_EQ(list.Fill(big.string(), "/big.bin", "/n/MyStorage/big.bin", 0), 1);
  EXPECT_NE(list.elements()[0].ToXml().find("<lp1:getcontentlength>5368709120</lp1:getcontentlength>"),
            std::string::npos);
}

// Hrefs keep the unreserved characters that clients send unescaped (so
// they find the folder they asked for) and escape what a URL or the markup
// cannot carry.
TEST_F(DavFileListTest, HrefsKeepUnreservedCharactersAndEscapeTheRest) {
  // Names on disk with the hrefs expected for them. In the last one "%" becomes %25, "+" %2B, the
  // space %20 and the parentheses %28 and %29.
  const std::pair<const char*, const char*> names[] = {
      {"a<b>.txt", "a%3Cb%3E.txt"}, {"x&y.txt", "x%26y.txt"},    {"what?.txt", "what%3F.txt"},
      {"a-b~c_d.txt", "a-b~c_d.txt"}, {"100%+ (1).txt", "100%25%2B%20%281%29.txt"}};
  fs::create_directories(root_ / "c-d~e");
  for (const auto& [name, href] : names) testsupport::WriteFile(root_ / "c-d~e" / name, "x");
  DavFileList list;
  // Six entries: the folder and the five names above.
  ASSERT_EQ(list.Fill((root_ / "c-d~e").string() + "/", "/docs/c-d~e/", "/my-node~1/MyStorage/docs/c-d~e/", 1), 6);
  std::string xml = list.TakeXml();
  EXPECT_NE(xml.find("<D:href>/my-node~1/MyStorage/docs/c-d~e/</D:href>"), std::string::npos) << xml;
  for (const auto& [name, href] : names)
    EXPECT_NE(xml.find("<D:href>/my-node~1/MyStorage/docs/c-d~e/" + std::string(href) + "</D:href>"),
              std::string::npos)
        << name;
  if (testsupport::HaveProgram("xmllint")) {
    // The parser reads the whole document, so a bare "&" or "<" from a file name would fail here
    // wherever it stood.
    auto r = testsupport::Run({"xmllint", "--noout", "-"}, xml);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

}  // namespace
