/*
 * Runs CHtmlScript against a fake page and records the error texts it would show. A call goes from
 * CallScript to the page's CallFunction; the returned code then decides whether the caller's
 * result is filled or an error is reported through the callback and kept for LastError. The
 * fixture shares the page with the script object, so a test can look at the calls that arrived.
 */
#include "platform/ui/HtmlScript.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/ui/HtmlBridge.h"

namespace {

// A page with the functions of the map: each returns its value (a string,
// or a non-string when the value is "#number"); others are unknown names.
class FakePage : public IHtmlScriptObject {
 public:
  std::map<std::string, std::string> functions;
  std::vector<std::vector<std::string>> calls;
  long CallFunction(const std::string& name, const std::vector<std::string>& args, std::string* result,
                    bool* isString) override {
    // Recorded before the lookup, so calls to unknown or throwing functions are counted too. On
    // those two paths result and isString are left untouched.
    calls.push_back(args);
    auto it = functions.find(name);
    if (it == functions.end()) return platform::ui::kScriptUnknownName;
    if (it->second == "#throw") return platform::ui::kScriptException;
    *isString = it->second != "#number";
    *result = *isString ? it->second : "42";
    return platform::ui::kScriptOk;
  }
};

class HtmlScriptTest : public ::testing::Test {
 protected:
  HtmlScriptTest() : script([this](const std::string& text) { boxes.push_back(text); }) {
    page->functions = {{"gotoFinishPage", ""}, {"join", "a|b"}, {"count", "#number"}, {"broken", "#throw"}};
    script.SetScriptObject(page);
  }
  std::shared_ptr<FakePage> page = std::make_shared<FakePage>();
  std::vector<std::string> boxes;
  // Declared last so that boxes exists before the callback that captures this fixture, and is
  // still there while script is destroyed.
  CHtmlScript script;
};

TEST_F(HtmlScriptTest, ArgumentsArriveInOrderAndOnlyStringResultsAreKept) {
  EXPECT_TRUE(script.CallScript("gotoFinishPage"));
  std::string result = "stale";
  EXPECT_TRUE(script.CallScript("join", {"a", "b"}, &result));
  EXPECT_EQ(result, "a|b");
  // Set again so that the empty result below proves CallScript cleared it, not that it was empty
  // before.
  result = "stale";
  EXPECT_TRUE(script.CallScript("count", {}, &result));
  EXPECT_EQ(result, "") << "a number leaves the result empty";
  ASSERT_EQ(page->calls.size(), 3u);
  EXPECT_TRUE(page->calls[0].empty());
  EXPECT_EQ(page->calls[1], (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(boxes.empty());
}

TEST_F(HtmlScriptTest, AFailingFunctionIsShownOnceAndKeptAsTheLastError) {
  std::string result = "kept";
  EXPECT_FALSE(script.CallScript("gotoNowhere", {}, &result));
  // A failed call leaves the caller's string alone, whereas a successful one with a non-string
  // result empties it.
  EXPECT_EQ(result, "kept");
  EXPECT_FALSE(script.CallScript("gotoNowhere"));
  // Two failures in a row of the same function give one box. The box holds the bare message;
  // LastError puts a heading line before it.
  EXPECT_EQ(boxes, (std::vector<std::string>{"Unknown name."}));
  EXPECT_EQ(script.LastError(), "Applicaion script error:\nUnknown name.");

  EXPECT_FALSE(script.CallScript("broken"));
  EXPECT_EQ(boxes.size(), 2u) << "another function's failure is shown too";
  EXPECT_EQ(script.LastError(), "Applicaion script error:\nException occurred.");
  EXPECT_EQ(CHtmlScript::FormatSystemMessage(12345), "FormatMessage Netive Error");
}

TEST_F(HtmlScriptTest, WithoutAScriptObjectCallsFailCleanly) {
  script.SetScriptObject(nullptr);
  EXPECT_FALSE(script.CallScript("gotoFinishPage"));
  EXPECT_FALSE(script.CallScript("gotoFinishPage"));
  EXPECT_EQ(boxes, (std::vector<std::string>{"NULL pointer"}));
  EXPECT_EQ(script.LastError(), "Applicaion script error:\nNULL pointer");
  // The fixture still holds the old page, so this shows that the script let go of it when given
  // null.
  EXPECT_TRUE(page->calls.empty());
}

}  // namespace
