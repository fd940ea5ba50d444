/*
 * Pins down the exact text that Element and ActionResult write, and checks that standard parsers
 * read the same values back. Most cases build a small tree, render it as JSON or XML and compare
 * the whole string, because line breaks, commas and member order are part of the output. The
 * JsonCpp and libxml2 readers then confirm that the escaping survives a strict reader. The
 * ActionResult tests cover the complete document, with the JSONP wrapper and the XML declaration.
 */
#include "agent/server/core/Element.h"

#include <gtest/gtest.h>

#include "agent/server/core/ActionResult.h"
#include "agent/server/core/tests/ReadersForTests.h"

namespace {

TEST(Element, RendersTheDocumentShapesExactly) {
  Element root("response");
  root.AddText("action", "a");
  // A rendered JSON element is a named member without outer braces, so the tests that parse it add
  // "{" and "}" themselves.
  EXPECT_EQ(root.Render(kFormatJson, false), "\"response\":{\n\"action\":\"a\"}");
  EXPECT_EQ(root.Render(kFormatXml, false), "<response>\n<action>a</action>\n</response>\n");

  Element tree("response");
  // An array without children must still be written: "[]" in JSON and a self-closing element in
  // XML.
  tree.AddChild("items")->SetArray(true);
  Element* list = tree.AddChild("logs");
  list->SetArray(true);
  // Inside an array the JSON form drops the child's name, while the XML form keeps it as the tag.
  Element* item = list->AddChild("item");
  item->AddInt("size", 7);
  item->AddText("href", "");
  EXPECT_EQ(tree.Render(kFormatJson, false),
            "\"response\":{\n\"items\":[],\"logs\":[\n{\n\"size\":\"7\",\"href\":\"\"}]}");
  EXPECT_EQ(tree.Render(kFormatXml, false),
            "<response>\n<items />\n<logs>\n<item>\n<size>7</size>\n<href />\n</item>\n</logs>\n</response>\n");
  // A child rendered on its own keeps the comma its parent trims.
  EXPECT_EQ(item->Render(kFormatJson, true), "{\n\"size\":\"7\",\"href\":\"\"},");
}

// JSON array entries have no names, so the text leaf must become the bare value "x" and the nested
// empty array "[]"; a leftover name would make the strict parser fail.
TEST(Element, LeavesInsideAnArrayStayJson) {
  Element root("response");
  Element* names = root.AddChild("names");
  names->SetArray(true);
  names->AddText("name", "x");
  names->AddChild("empty")->SetArray(true);
  auto json = ParseJson("{" + root.Render(kFormatJson, false) + "}");
  ASSERT_TRUE(json);
  const Json::Value& array = (*json)["response"]["names"];
  ASSERT_TRUE(array.isArray());
  EXPECT_EQ(array[0].asString(), "x");
  EXPECT_TRUE(array[1].isArray());
}

// Control characters show the difference between the formats: JSON can escape them and gets them
// back, while XML 1.0 has no form for zero or 0x07, so U+FFFD takes their place. U+2028 and U+2029
// are escaped in JSON because older JavaScript ends a line at them. A byte that is not valid UTF-8
// becomes U+FFFD in both.
TEST(Element, EscapesKeepTheTextForAStandardReader) {
  // The length is given because the text holds a zero byte, where the constructor without a length
  // would stop: 3 + 1 + 4 + 1 = 9.
  const std::string nul("nul\0bell\a", 9);
  const std::string replaced = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string json;      // the exact JSON value written
    std::string jsonBack;  // what a JSON reader gives back
    std::string xmlBack;   // what an XML reader gives back
  } cases[] = {
      {"plain text", "plain text", "plain text", "plain text"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\"", "say \"hi\""},
      // A backslash before a quotation mark: three backslashes, then the mark.
      {"a\\\"b", "a\\\\\\\"b", "a\\\"b", "a\\\"b"},
      {"C:\\dir\\new", "C:\\\\dir\\\\new", "C:\\dir\\new", "C:\\dir\\new"},
      {"l1\r\nl2\nl3\r", "l1\\r\\nl2\\nl3\\r", "l1\r\nl2\nl3\r", "l1\r\nl2\nl3\r"},
      {"tab\there", "tab\\there", "tab\there", "tab\there"},
      {nul, "nul\\u0000bell\\u0007", nul, "nul" + replaced + "bell" + replaced},
      {"<&>'\"", "<&>'\\\"", "<&>'\"", "<&>'\""},
      {"日本語 ä", "日本語 ä", "日本語 ä", "日本語 ä"},
      {"s\xE2\x80\xA8p\xE2\x80\xA9", "s\\u2028p\\u2029", "s\xE2\x80\xA8p\xE2\x80\xA9",
       "s\xE2\x80\xA8p\xE2\x80\xA9"},
      // Escapes at both ends; other characters beginning with the same byte stay.
      {"\"a\xE2\x80\x93" "b\xE2\x80\xA9\\", "\\\"a\xE2\x80\x93" "b\\u2029\\\\", "\"a\xE2\x80\x93" "b\xE2\x80\xA9\\",
       "\"a\xE2\x80\x93" "b\xE2\x80\xA9\\"},
      {"bad\xFFutf8", "bad" + replaced + "utf8", "bad" + replaced + "utf8", "bad" + replaced + "utf8"},
  };
  for (const auto& c : cases) {
    Element root("response");
    root.AddText("value", c.text);
    std::string json = "{" + root.Render(kFormatJson, false) + "}";
    // The exact text is compared before parsing, since a reader would accept other escapes for the
    // same value.
    EXPECT_EQ(json, "{\"response\":{\n\"value\":\"" + c.json + "\"}}");
    auto parsed = ParseJson(json);
    ASSERT_TRUE(parsed) << json;
    EXPECT_EQ((*parsed)["response"]["value"].asString(), c.jsonBack) << json;

    auto doc = ParseXml(root.Render(kFormatXml, false));
    ASSERT_TRUE(doc) << root.Rendered();
    EXPECT_EQ(XmlText(xmlDocGetRootElement(doc.get()), "value"), c.xmlBack) << root.Rendered();
  }
}

TEST(Element, XmlWritesTheMarkupEntities) {
  Element leaf("t", "<&>");
  EXPECT_EQ(leaf.Render(kFormatXml, false), "<t>&lt;&amp;&gt;</t>\n");
}

// U+1F600 lies above 0xFFFF and takes two units: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits
// give d83d and lower ten bits de00.
TEST(Element, PercentUFormWritesEveryUtf16Unit) {
  Element root("response");
  root.AddText("name", "a\xC3\xA9", true);
  root.AddText("emoji", "\xF0\x9F\x98\x80", true);
  EXPECT_EQ(root.Render(kFormatJson, false),
            "\"response\":{\n\"name\":\"%u0061%u00e9\",\"emoji\":\"%ud83d%ude00\"}");
}

TEST(Element, TrimTrailingCommasRemovesOnlyTheFinalRun) {
  std::string text = "a,b,,,";
  TrimTrailingCommas(text);
  EXPECT_EQ(text, "a,b");
  std::string commas = ",,";
  TrimTrailingCommas(commas);
  EXPECT_EQ(commas, "");
}

TEST(ActionResult, FinishWritesEachFormatAroundTheTree) {
  for (int format : {kFormatJson, kFormatJsonp, kFormatXml}) {
    ActionResult result;
    result.AddActionElement("qn.sys.getStatus");
    result.Root().AddChild("status")->AddText("ip", "10.0.0.1");
    result.SetStatus(200);
    std::string out = result.Finish(format);
    if (format == kFormatXml) {
      ASSERT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<response>\n", 0), 0u) << out;
      auto doc = ParseXml(out);
      ASSERT_TRUE(doc);
      // XmlText searches depth first, so it finds "ip" although it lies inside "status".
      EXPECT_EQ(XmlText(xmlDocGetRootElement(doc.get()), "ip"), "10.0.0.1");
      EXPECT_TRUE(out.ends_with("<mestat>\n<status>200</status>\n<message />\n</mestat>\n</response>\n"));
      continue;
    }
    if (format == kFormatJsonp) {
      ASSERT_EQ(out.rfind("onJSONP({", 0), 0u) << out;
      ASSERT_EQ(out.substr(out.size() - 3), "});");
      // Cuts the 8 characters of "onJSONP(" and the 2 of ");", which leaves plain JSON for the
      // checks below.
      out = out.substr(8, out.size() - 10);
    }
    auto json = ParseJson(out);
    ASSERT_TRUE(json) << out;
    ASSERT_EQ(json->getMemberNames(), std::vector<std::string>{"response"});
    // The order of members matters to the pages that read them.
    const std::string raw = out;
    // Position 1 is right after the opening brace, so "action" must be the first member; "mestat"
    // must be the last.
    EXPECT_EQ(raw.find("\"response\":{\n\"action\":\"qn.sys.getStatus\","), 1u) << raw;
    EXPECT_TRUE(raw.ends_with(",\"mestat\":{\n\"status\":\"200\",\"message\":\"\"}}}")) << raw;
  }
}

// The name is written as it is in front of the parenthesis, so other characters would become part
// of the script. Accepted are ASCII letters, digits, "_" and "$", with no digit at the start; a
// refused name leaves "onJSONP" in place.
TEST(ActionResult, CallbackMustBeAPlainIdentifier) {
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {
      {"cb", true},          {"jQuery1910_123", true}, {"$_x9", true},      {"", false},
      {"9lives", false},     {"a.b", false},           {"alert(1);x", false}, {"x//", false},
      {"caf\xC3\xA9", false}, {"a b", false},
  };
  for (const auto& c : cases) {
    ActionResult result;
    EXPECT_EQ(result.SetCallback(c.name), c.accepted) << c.name;
    EXPECT_EQ(result.Callback(), c.accepted ? c.name : "onJSONP");
  }
  ActionResult result;
  // Made of allowed letters only, so it is the length of 129 that is refused; a valid name can
  // still be set afterwards.
  EXPECT_FALSE(result.SetCallback(std::string(129, 'a')));
  ASSERT_TRUE(result.SetCallback("cb"));
  EXPECT_EQ(result.Finish(kFormatJsonp).rfind("cb({\"response\":{\n", 0), 0u);
}

}  // namespace
