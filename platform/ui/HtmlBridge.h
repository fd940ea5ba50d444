// What the HTML dialog bridge decides without a window: the JSON text that
// goes into a page (string literals safe inside a script), the scripts that
// read and write element values and call page functions, the reading of
// their answers, which navigations a dialog allows, the compiled-in page
// table, and the interface language.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ui {

// A JSON string literal of UTF-8 text that can also stand inside an HTML
// <script> block: quotes, backslashes and control characters escaped, "<",
// ">" and "&" as \u003c..., U+2028/U+2029 escaped, invalid UTF-8 as U+FFFD.
std::string JsonQuote(std::string_view text);

// Element values by element id, one JSON object per direction.
using ValueMap = std::map<std::string, std::string>;
std::string EncodeValueMap(const ValueMap& values);
// Null unless the text is a JSON object; members that are not strings are
// left out.
std::optional<ValueMap> DecodeValueMap(std::string_view json);

// A script whose value is the JSON object of the given elements' values: the
// selected index of a <select>, the value of an input, else the text. Ids
// without an element are left out.
std::string ReadValuesScript(const std::vector<std::string>& ids);
// A script that sets the elements' values (a <select> by index, an input by
// value, anything else by its text, never as HTML); its value is the number
// of elements found.
std::string WriteValuesScript(const ValueMap& values);

// Result codes of a page call, the values the dialogs' error texts are keyed
// by (the automation codes of a missing function and of a thrown exception).
constexpr long kScriptOk = 0;
constexpr long kScriptUnknownName = static_cast<long>(0x80020006L);
constexpr long kScriptException = static_cast<long>(0x80020009L);
constexpr long kScriptFailed = static_cast<long>(0x80004005L);

// A script that calls the page's global function `name` with the arguments
// as JSON strings, in order, and whose value is a JSON reply read by
// DecodeCallReply. A name that is not a plain identifier calls nothing.
std::string CallFunctionScript(std::string_view name, const std::vector<std::string>& args);
struct CallReply {
  long code = kScriptFailed;
  bool isString = false;  // the function returned a string
  std::string value;      // that string; "" for any other result
  std::string message;    // what the page threw
};
CallReply DecodeCallReply(std::string_view reply);
bool IsScriptIdentifier(std::string_view name);

// The program's own pages: the scheme of its compiled-in pages, and the
// folder of its page files (empty when it has none).
struct PageOrigin {
  std::string scheme;
  std::filesystem::path folder;
};
enum class Navigation { kAllow, kVeto, kOpenOutside };
// Own pages (the scheme, files below the folder, about:blank) are allowed;
// web and mail links open in the desktop's browser; everything else is
// vetoed.
Navigation JudgeNavigation(std::string_view url, const PageOrigin& origin);

// The messages the bridge's page script posts: "click:<id>", "key:enter",
// "key:escape".
struct PageMessage {
  enum Kind { kNone, kClick, kEnter, kEscape } kind = kNone;
  std::string id;
};
PageMessage ParsePageMessage(std::string_view text);
// The user script added to every page: clicks on elements with an id become
// "click:" messages after the page's own handlers ran; F1-F24, Ctrl+N and
// Ctrl+P are swallowed; Enter and Escape become key messages.
std::string BridgePageScript(std::string_view handlerName);

// Compiled-in pages and pictures by their path ("DlgNewNode.html").
using EmbeddedResources = std::vector<std::pair<std::string_view, std::string_view>>;
// The resource of a "scheme://host/path?query#fragment" address; null when
// the address is of another scheme or names no resource.
const std::string_view* FindEmbeddedResource(const EmbeddedResources& table, std::string_view scheme,
                                             std::string_view url);
std::string MimeTypeOf(std::string_view path);

// "en", "ja" or "zh", from LC_ALL, LC_MESSAGES and LANG (the first one set).
std::string UiLanguage();

}  // namespace platform::ui
