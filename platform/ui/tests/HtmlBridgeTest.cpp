/*
 * Checks the functions that carry text between the program and its HTML pages, with tables of
 * inputs and the exact outputs expected. Outbound, strings and value maps become JSON that can
 * stand inside a script element, and a page call becomes script text built from that quoting.
 * Inbound, call replies, page messages and URLs are decoded or judged, and what does not fit falls
 * to a failure code, kNone, a veto or null. The last test sets locale variables, which belong to
 * the whole process, and removes them again.
 */
#include "platform/ui/HtmlBridge.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform::ui {
namespace {

TEST(HtmlBridge, StringsBecomeJsonThatIsSafeInsideAScript) {
  struct Case {
    std::string text, json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\now", "\"say \\\"hi\\\"\\\\now\""},
      {"two\nlines\r\tend", "\"two\\nlines\\r\\tend\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"</script><b>&'", "\"\\u003c/script\\u003e\\u003cb\\u003e\\u0026\\u0027\""},
      {"ノード名 Ünïcode 😀", "\"ノード名 Ünïcode 😀\""},
      {"line\xe2\x80\xa8sep\xe2\x80\xa9", "\"line\\u2028sep\\u2029\""},
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},   // invalid and cut-off UTF-8
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.text), c.json) << c.text;
}

TEST(HtmlBridge, ValueMapsGoBothWaysWhole) {
  ValueMap values{{"email", "a\"b\\c@example.com"}, {"pass", "p w\n</script>"}, {"node", "ノード"}, {"empty", ""}};
  std::string json = EncodeValueMap(values);
  // The "pass" value contains a closing script tag. Left unescaped, it would end the script
  // element the JSON is written into.
  EXPECT_EQ(json.find("</"), std::string::npos);
  auto back = DecodeValueMap(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, values);

  // Members that are not strings are dropped without failing the decode: of a, b, c and d only a
  // is left.
  auto mixed = DecodeValueMap(R"({"a":"1","b":2,"c":null,"d":["x"]})");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, (ValueMap{{"a", "1"}}));
  // Text that is not a JSON object gives no map at all, which a caller can tell from an empty map.
  // The empty text counts as such a failure too.
  for (const char* bad : {"", "[]", "\"text\"", "{\"a\":", "undefined"}) EXPECT_FALSE(DecodeValueMap(bad)) << bad;
}

TEST(HtmlBridge, PageCallsPassTheArgumentsAsJsonStringsInOrder) {
  // The first argument is JSON text already and is quoted once more, so the page function receives
  // a string to parse, not an object.
  std::string code = CallFunctionScript("gotoSelectPage", {"[{\"nodeName\":\"</script>\"}]", "b"});
  EXPECT_NE(code.find("\"gotoSelectPage\",[\"[{\\\"nodeName\\\":\\\"\\u003c/script\\u003e\\\"}]\",\"b\"]"),
            std::string::npos)
      << code;
  EXPECT_NE(CallFunctionScript("f", {}).find("\"f\",[]"), std::string::npos);
  // A name that is not an identifier never reaches the page as code.
  for (const char* name : {"", "alert(1)", "a.b", "1x", "x;y", "a b"}) {
    EXPECT_FALSE(IsScriptIdentifier(name)) << name;
    // A refused name yields a fixed script in place of the call. Its reply has the form
    // {"e":"name"}, which DecodeCallReply turns into kScriptUnknownName, so a bad name and a
    // missing function look the same to the caller.
    EXPECT_EQ(CallFunctionScript(name, {}), "JSON.stringify({e:'name'})") << name;
  }
}

TEST(HtmlBridge, CallRepliesGiveStringsOnlyForStringResults) {
  struct Case {
    const char* reply;
    long code;
    bool isString;
    const char* value;
  } cases[] = {
      {R"({"s":"done"})", kScriptOk, true, "done"},
      {R"({"s":""})", kScriptOk, true, ""},
      {R"({"v":1})", kScriptOk, false, ""},  // a number, undefined, an object
      {R"({"e":"name"})", kScriptUnknownName, false, ""},
      {R"({"e":"exception","m":"TypeError"})", kScriptException, false, ""},
      {"", kScriptFailed, false, ""},
      {"42", kScriptFailed, false, ""},
  };
  // A call can succeed without a string: {"v":1} gives kScriptOk with isString false, unlike
  // {"s":""}, whose empty value is a real string. "42" is valid JSON but not an object, so it
  // counts as kScriptFailed.
  for (const auto& c : cases) {
    CallReply r = DecodeCallReply(c.reply);
    EXPECT_EQ(r.code, c.code) << c.reply;
    EXPECT_EQ(r.isString, c.isString) << c.reply;
    EXPECT_EQ(r.value, c.value) << c.reply;
  }
}

TEST(HtmlBridge, OnlyTheProgramsOwnPagesMayBeShown) {
  // One origin admits pages by scheme, the other by folder; the same URL can get opposite verdicts
  // from the two.
  PageOrigin shell{"corvane-res", {}};
  PageOrigin agent{"", "/opt/corvane/Design/html"};
  struct Case {
    const char* url;
    // A reference, so both origins must be declared before the table and outlive it.
    const PageOrigin& origin;
    Navigation verdict;
  } cases[] = {
      {"corvane-res://shell/DlgNewNode.html", shell, Navigation::kAllow},
      {"CORVANE-RES://shell/DlgNewNode.html#page_select", shell, Navigation::kAllow},
      {"corvane-res://shell/../DlgNewNode.html", shell, Navigation::kVeto},
      {"corvane-res://shell/%2e%2e/x", shell, Navigation::kVeto},
      {"about:blank", shell, Navigation::kAllow},
      {"file:///opt/corvane/Design/html/main.html", shell, Navigation::kVeto},
      {"file:///opt/corvane/Design/html/main.html?x=1", agent, Navigation::kAllow},
      {"file:///opt/corvane/Design/html/sub/page.html", agent, Navigation::kAllow},
      {"file:///opt/corvane/Design/html/../../../etc/passwd", agent, Navigation::kVeto},
      {"file:///opt/corvane/Design/html%2F..%2F..%2Fsecret", agent, Navigation::kVeto},
      {"file:///opt/corvane/Design/htmlother/x.html", agent, Navigation::kVeto},
      {"file:///etc/passwd", agent, Navigation::kVeto},
      {"corvane-res://shell/DlgNewNode.html", agent, Navigation::kVeto},
      {"https://www.example.com/help", shell, Navigation::kOpenOutside},
      {"HTTP://www.example.com/", agent, Navigation::kOpenOutside},
      {"mailto:support@example.com", shell, Navigation::kOpenOutside},
      {"javascript:alert(1)", shell, Navigation::kVeto},
      {"data:text/html,<b>x</b>", shell, Navigation::kVeto},
      {"ftp://example.com/", shell, Navigation::kVeto},
  };
  // The folder has to match up to a path separator: "htmlother" begins with the same letters as
  // "html" and is still vetoed. Dot segments are refused in percent-encoded form as well, as in
  // "%2e%2e" and "html%2F..".
  for (const auto& c : cases) EXPECT_EQ(JudgeNavigation(c.url, c.origin), c.verdict) << c.url;
}

TEST(HtmlBridge, PageMessagesAndEmbeddedPages) {
  EXPECT_EQ(ParsePageMessage("click:ButtonSave").kind, PageMessage::kClick);
  EXPECT_EQ(ParsePageMessage("click:ButtonSave").id, "ButtonSave");
  EXPECT_EQ(ParsePageMessage("key:enter").kind, PageMessage::kEnter);
  EXPECT_EQ(ParsePageMessage("key:escape").kind, PageMessage::kEscape);
  // "click:" without an id is no click, so a kClick message can be relied on to name an element.
  for (const char* other : {"click:", "", "key:f1", "save"}) EXPECT_EQ(ParsePageMessage(other).kind, PageMessage::kNone);

  EmbeddedResources table{{"DlgNewNode.html", "<html>"}, {"JPGS/bg.jpg", "JFIF"}};
  // The query and the fragment are cut off before the lookup, leaving "DlgNewNode.html" as the
  // key.
  const std::string_view* page = FindEmbeddedResource(table, "corvane-res", "corvane-res://shell/DlgNewNode.html?x#y");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(*page, "<html>");
  ASSERT_NE(FindEmbeddedResource(table, "corvane-res", "corvane-res://shell/JPGS/bg.jpg"), nullptr);
  for (const char* url : {"corvane-res://shell/missing.html", "corvane-res://shell", "http://shell/DlgNewNode.html",
                          "file:///DlgNewNode.html"})
    EXPECT_EQ(FindEmbeddedResource(table, "corvane-res", url), nullptr) << url;
  EXPECT_EQ(MimeTypeOf("a/DlgNewNode.html"), "text/html");
  EXPECT_EQ(MimeTypeOf("JPGS/DLGNEWNODE_BACKGROUND.JPG"), "image/jpeg");
}

TEST(HtmlBridge, LanguageComesFromTheFirstLocaleVariableSet) {
  struct Case {
    const char *all, *messages, *lang, *expected;
  } cases[] = {
      {"", "", "ja_JP.UTF-8", "ja"}, {"zh_CN.UTF-8", "", "ja_JP", "zh"}, {"", "de_DE", "ja_JP", "en"},
      {"", "", "", "en"},            {"C", "ja_JP", "", "en"},
  };
  // An empty variable counts as unset, and the first one with text decides alone. With LC_MESSAGES
  // at de_DE the answer is "en" although LANG says ja_JP: a language without its own texts does
  // not pass the choice on to the next variable.
  for (const auto& c : cases) {
    setenv("LC_ALL", c.all, 1);
    setenv("LC_MESSAGES", c.messages, 1);
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(UiLanguage(), c.expected) << c.all << "/" << c.messages << "/" << c.lang;
  }
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  unsetenv("LANG");
}

}  // namespace
}  // namespace platform::ui
