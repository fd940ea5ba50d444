/*
 * Pins down how a request URL is split into node, folder and remainder, and how a directory map
 * then turns those parts into a local path. Tables of cases drive both steps with a fresh
 * RequestPath per row. MapToLocal works on what the parse left in the object, so parsing has to
 * come first. The last test covers the check for ".." segments and the insertion of the public
 * folder name into a path text.
 */
#include <gtest/gtest.h>

#include "agent/server/core/RequestPath.h"

namespace {

TEST(RequestPath, Parse) {
  struct Case {
    std::string url;
    int result;
    bool root, folderFlag, drive;
    // nodeRelative is the path behind the node, without the query. "/node/MyStorage" gives
    // "/MyStorage/" with a slash added, while a drive path keeps its "_file" part and gets none.
    std::string node, folder, remainder, nodeRelative;
  } cases[] = {
      {"/node/", 0, true, true, false, "node", "/", "", "/"},
      {"/node/MyStorage/a/b.txt", 0, false, false, false, "node", "MyStorage", "/a/b.txt", "/MyStorage/a/b.txt"},
      {"/node/MyStorage/a/", 0, false, true, false, "node", "MyStorage", "/a/", "/MyStorage/a/"},
      {"/node/MyStorage", 0, false, false, false, "node", "MyStorage", "/", "/MyStorage/"},
      {"/node", 0, false, false, false, "node", "/", "", "/"},
      {"/node/_file/C/Windows", 0, false, false, true, "node", "", "", "/_file/C/Windows"},
      {"/node/_file/C/Windows/", 0, false, true, true, "node", "", "", "/_file/C/Windows/"},
      {"http://host:80/node/MyStorage/x?q=1", 0, false, false, false, "node", "MyStorage", "/x", "/MyStorage/x"},
      {"node/MyStorage", 1, false, false, false, "", "", "", ""},
      {"", 1, false, false, false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RequestPath p;
    ASSERT_EQ(p.Parse(c.url), c.result);
    // For a refused URL the result code is the whole check; the other columns of such a row are
    // fillers.
    if (c.result) continue;
    EXPECT_EQ(p.rootFlag, c.root);
    EXPECT_EQ(p.folderFlag, c.folderFlag);
    EXPECT_EQ(p.driveFlag, c.drive);
    EXPECT_EQ(p.node, c.node);
    EXPECT_EQ(p.folder, c.folder);
    EXPECT_EQ(p.remainder, c.remainder);
    EXPECT_EQ(p.nodeRelativePath, c.nodeRelative);
  }
}

// A decoded path has no query left: its "?" belongs to a name.
TEST(RequestPath, ADecodedPathKeepsItsQuestionMark) {
  RequestPath decoded, raw;
  ASSERT_EQ(decoded.ParseDecoded("/node/MyStorage/d?x/report?v2"), 0);
  EXPECT_EQ(decoded.remainder, "/d?x/report?v2");
  EXPECT_EQ(decoded.wholePath, "/node/MyStorage/d?x/report?v2");
  // Parse cuts the same text at its first "?", so "/d" is what remains.
  ASSERT_EQ(raw.Parse("/node/MyStorage/d?x/report?v2"), 0);
  EXPECT_EQ(raw.remainder, "/d");
}

TEST(RequestPath, MapToLocal) {
  DirectoryMap map;
  DirectoryMapSet("MyStorage", "MyStorage", map, 0, "/data");
  // Root and remainder are joined as plain text: "/pub/" and "/x" give "/pub//x", with both
  // slashes kept.
  DirectoryMapSet("public_html", "public_html", map, 1, "/pub/");
  DirectoryMapSet("Empty", "Empty", map, 0, "");
  struct Case {
    std::string url;
    int result;
    std::string local;
    int kind;
  } cases[] = {
      {"/n/MyStorage/a/b.txt", 0, "/data/a/b.txt", 0},
      {"/n/public_html/x", 0, "/pub//x", 1},
      {"/n/MyStorage", 0, "/data/", 0},
      {"/n/_file/C/Windows", 0, "/Windows", 0},
      {"/n/_file/", 0, "", 0},
      {"/n/_file/CC/x", 0, "", 0},
      {"/n/do", 0, "", 0},
      {"/n/@qn.file.get/x", 0, "", 0},
      {"/n/Other/x", 1, "", 0},
      {"/n/Empty/x", 1, "", 0},
      // Never outside the folder, even when a caller skipped the ".." check.
      {"/n/MyStorage/../etc/passwd", 1, "", 0},
      {"/n/MyStorage/a/../../x", 1, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RequestPath p;
    ASSERT_EQ(p.Parse(c.url), 0);
    // The marker proves that a successful call writes the output even when the local path is
    // empty, as for "/n/do".
    std::string out = "unset";
    EXPECT_EQ(p.MapToLocal(map, &out), c.result);
    EXPECT_EQ(p.localPath, c.local);
    if (c.result == 0) {
      EXPECT_EQ(out, c.local);
      EXPECT_EQ(p.kind, c.kind);
    }
  }
}

TEST(RequestPath, DotDotSegmentsAndPublicInsertion) {
  RequestPath p;
  // A segment has to be exactly ".." to count; "..x" and "a..." in the second loop are ordinary
  // names.
  for (const char* bad : {"/n/MyStorage/../x", "/n/..", "/n/a/b/.."}) {
    ASSERT_EQ(p.Parse(bad), 0);
    EXPECT_TRUE(p.HasDotDotSegment()) << bad;
  }
  for (const char* good : {"/n/MyStorage/..x/y", "/n/a.../b", "/n/a/b"}) {
    ASSERT_EQ(p.Parse(good), 0);
    EXPECT_FALSE(p.HasDotDotSegment()) << good;
  }
  std::string text = "/n/a";
  // Position 3 lies just behind "/n/", so the folder name lands before "a".
  InsertPublicHtml(text, 3);
  EXPECT_EQ(text, "/n/public_html/a");
  text = "ab";
  // Positions outside the text are clamped: -4 inserts at the start, 99 at the end.
  InsertPublicHtml(text, -4);
  EXPECT_EQ(text, "public_html/ab");
  text = "ab";
  InsertPublicHtml(text, 99);
  EXPECT_EQ(text, "abpublic_html/");
}

}  // namespace
