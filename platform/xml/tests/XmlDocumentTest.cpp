/*
 * Checks the XML reader against small literal documents: selection by namespace, refusal of bad
 * input, and the parsing of prefix declarations. Each test parses its own text, so they share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/xml/XmlDocument.h"

namespace {

using platform::XmlDocument;

TEST(XmlDocument, SelectsByNamespaceWhateverPrefixTheServerUses) {
  // The same two responses written three ways: with the prefix D, with a default namespace, and
  // with ns0 beside an href from another namespace.
  const char* replies[] = {
      "<D:multistatus xmlns:D='DAV:'><D:response><D:href>/a</D:href></D:response>"
      "<D:response><D:href>/b</D:href></D:response></D:multistatus>",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><multistatus xmlns=\"DAV:\"><response><href>/a</href>"
      "</response><response><href>/b</href></response></multistatus>",
      "<ns0:multistatus xmlns:ns0=\"DAV:\" xmlns:x=\"urn:other\"><ns0:response><ns0:href>/a</ns0:href>"
      "<x:href>no</x:href></ns0:response><ns0:response><ns0:href>/b</ns0:href></ns0:response></ns0:multistatus>",
  };
  for (const char* text : replies) {
    auto doc = XmlDocument::Parse(text);
    ASSERT_TRUE(doc) << text;
    ASSERT_TRUE(doc->SetSelectionNamespaces("xmlns:D='DAV:'"));
    auto responses = doc->Select("/D:multistatus/D:response");
    // Has to stop the test on failure, because the next lines index both elements.
    ASSERT_EQ(responses.size(), 2u) << text;
    EXPECT_EQ(doc->SelectOne(responses[0], "./D:href").Text(), "/a");
    EXPECT_EQ(doc->SelectOne(responses[1], "./D:href").Text(), "/b");
    EXPECT_FALSE(doc->SelectOne(responses[0], "./D:getcontentlength"));
    EXPECT_EQ(doc->SelectOne(responses[0], "./D:href").NamespaceUri(), "DAV:");
  }
}

TEST(XmlDocument, RefusesBrokenTextAndDocumentTypes) {
  char path[] = "/tmp/corvane-xml-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The temporary stream closes at the end of this statement, so the content is on disk before
  // parsing. The entity below thus names a file that exists, and its refusal cannot be put down to
  // a missing one.
  std::ofstream(path) << "SECRET";
  std::string external = std::string("<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x SYSTEM 'file://") + path +
                         "'>]><r>&x;</r>";
  struct Case {
    std::string text;
    bool dtd;
  } cases[] = {
      {"<a><b></a>", false},
      {"", false},
      {"not xml at all", false},
      {"<?xml version='1.0'?><!DOCTYPE r [<!ENTITY a 'aaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;'>]><r>&b;</r>", true},
      {external, true},
  };
  for (const auto& c : cases) {
    platform::XmlParseError err;
    auto doc = XmlDocument::Parse(c.text, &err);
    EXPECT_FALSE(doc) << c.text;
    EXPECT_NE(err.code, 0) << c.text;
    EXPECT_FALSE(err.reason.empty()) << c.text;
    // Compares both ways: declarations must give kDtdRefused, and plain syntax errors must not.
    EXPECT_EQ(err.code == platform::XmlParseError::kDtdRefused, c.dtd) << c.text;
  }
  std::remove(path);
}

TEST(XmlDocument, NamespaceDeclarationsAndExpressions) {
  auto doc = XmlDocument::Parse("<r xmlns='urn:a'><i>1</i><i>2</i></r>");
  ASSERT_TRUE(doc);
  // The first text lacks "xmlns:" and the second its closing quote.
  EXPECT_FALSE(doc->SetSelectionNamespaces("D='DAV:'"));
  EXPECT_FALSE(doc->SetSelectionNamespaces("xmlns:D='DAV:"));
  // Leading, doubled and trailing spaces are all skipped.
  ASSERT_TRUE(doc->SetSelectionNamespaces(" xmlns:x=\"urn:a\"  xmlns:D='DAV:' "));
  EXPECT_EQ(doc->Select("//x:i").size(), 2u);
  EXPECT_EQ(doc->Root().LocalName(), "r");
  EXPECT_TRUE(doc->Select("//i").empty());  // no prefix means no namespace in XPath 1.0
  EXPECT_TRUE(doc->Select("//x:[").empty());
  // The text of both i elements is joined without a separator.
  EXPECT_EQ(doc->Root().Text(), "12");
}

}  // namespace
