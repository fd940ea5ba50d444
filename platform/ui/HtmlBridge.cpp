/*
 * Builds the scripts and JSON that cross between a dialog and its page, and judges the addresses
 * and messages that come back. Every value put into a script goes through JsonQuote, so page data
 * can't end a literal or turn into code. The script builders and the decoders are pairs: the reply
 * shape that CallFunctionScript produces is the one DecodeCallReply reads, and ParsePageMessage
 * reads what BridgePageScript posts. The functions keep no state, so they can be called in any
 * order.
 */
#include "platform/ui/HtmlBridge.h"

#include <json/json.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace platform::ui {

namespace {

void AppendEscape(std::string& out, unsigned code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

// Length of the valid UTF-8 sequence at text[i] (0 when it is not one) and
// its code point.
size_t Utf8Sequence(std::string_view text, size_t i, unsigned& code) {
  auto c = static_cast<unsigned char>(text[i]);
  // The lead byte sets the length; a stray continuation byte (0x80 to 0xBF) matches none of the
  // patterns and gives 0.
  size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  code = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3F);
  }
  // The smallest code point for each length, indexed by the length. It rejects overlong forms: C0
  // AF decodes to 0x2F, below the 0x80 that two bytes require.
  static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMin[len] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return len;
}

std::string_view StripQueryAndFragment(std::string_view url) {
  size_t end = url.find_first_of("?#");
  return end == std::string_view::npos ? url : url.substr(0, end);
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A percent sign without two hex
// digits after it is kept as it stands.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Compares whole segments, so "a/../b" is caught while "a..b" passes. The path must be decoded
// first, or "%2e%2e" would slip by.
bool HasDotDotSegment(const std::string& path) {
  std::istringstream parts(path);
  std::string segment;
  while (std::getline(parts, segment, '/'))
    if (segment == "..") return true;
  return false;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + JsonQuote(items[i]);
  return out + "]";
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    unsigned code = 0;
    size_t len = Utf8Sequence(text, i, code);
    if (len == 0) {
      AppendEscape(out, 0xFFFD);
      // Steps one byte, not the length the lead byte announced, so a valid character after a
      // broken sequence is kept: C3 followed by "(" gives U+FFFD and then "(".
      ++i;
      continue;
    }
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&': case '\'': case 0x7F: case 0x2028: case 0x2029: AppendEscape(out, code); break;
      default:
        if (code < 0x20)
          AppendEscape(out, code);
        else
          out.append(text.substr(i, len));
    }
    i += len;
  }
  return out + "\"";
}

std::string EncodeValueMap(const ValueMap& values) {
  std::string out = "{";
  bool first = true;
  for (const auto& [id, value] : values) {
    out += (first ? "" : ",") + JsonQuote(id) + ":" + JsonQuote(value);
    first = false;
  }
  return out + "}";
}

// Member names come from the parsed object, and a number or null among the values is skipped
// without failing the whole decode.
std::optional<ValueMap> DecodeValueMap(std::string_view json) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isObject()) return std::nullopt;
  ValueMap out;
  for (const auto& name : root.getMemberNames())
    if (root[name].isString()) out[name] = root[name].asString();
  return out;
}

// Values are turned into strings in the page because DecodeValueMap drops other types; a
// selectedIndex of 2 arrives as "2". The ids go in as a JSON array argument, never as script text.
std::string ReadValuesScript(const std::vector<std::string>& ids) {
  return "(function(ids){var o={};ids.forEach(function(id){var e=document.getElementById(id);if(!e)return;"
         "if(e.tagName==='SELECT')o[id]=String(e.selectedIndex);"
         "else if(e.tagName==='INPUT'||e.tagName==='TEXTAREA')o[id]=String(e.value);"
         "else o[id]=e.textContent;});return JSON.stringify(o);})(" +
         JsonArray(ids) + ")";
}

// The "||0" turns an unreadable index into 0, the first option: "3" gives 3, "abc" gives 0, while
// "-1" stays -1 and clears the selection.
std::string WriteValuesScript(const ValueMap& values) {
  return "(function(v){var n=0;Object.keys(v).forEach(function(id){var e=document.getElementById(id);"
         "if(!e)return;n++;if(e.tagName==='SELECT')e.selectedIndex=parseInt(v[id],10)||0;"
         "else if(e.tagName==='INPUT'||e.tagName==='TEXTAREA')e.value=v[id];"
         "else e.textContent=v[id];});return String(n);})(" +
         EncodeValueMap(values) + ")";
}

// Dots and brackets are refused, so "a.b" can't reach into an object; the name has to be a direct
// property of window.
bool IsScriptIdentifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') return false;
  return true;
}

// The reply is JSON text in each case: {s:...} for a returned string, {v:1} for any other result,
// {e:'name'} when there is no such function, and {e:'exception',m:...} when it threw. A rejected
// name yields a script giving the same 'name' reply, so callers need no separate path for it.
std::string CallFunctionScript(std::string_view name, const std::vector<std::string>& args) {
  if (!IsScriptIdentifier(name)) return "JSON.stringify({e:'name'})";
  return "(function(n,a){var f=window[n];if(typeof f!=='function')return JSON.stringify({e:'name'});"
         "try{var r=f.apply(window,a);return JSON.stringify(typeof r==='string'?{s:r}:{v:1});}"
         "catch(x){return JSON.stringify({e:'exception',m:String(x)});}})(" +
         JsonQuote(name) + "," + JsonArray(args) + ")";
}

CallReply DecodeCallReply(std::string_view reply) {
  CallReply out;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // An unreadable reply returns with the default code, kScriptFailed, so silence from the page is
  // never taken for success.
  if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors) || !root.isObject()) return out;
  if (root["e"].isString()) {
    out.code = root["e"].asString() == "name" ? kScriptUnknownName : kScriptException;
    if (root["m"].isString()) out.message = root["m"].asString();
    return out;
  }
  out.code = kScriptOk;
  // {"s":""} sets isString with an empty value; {"v":1} leaves isString false. That flag is the
  // one way to tell the two apart.
  if (root["s"].isString()) {
    out.isString = true;
    out.value = root["s"].asString();
  }
  return out;
}

Navigation JudgeNavigation(std::string_view url, const PageOrigin& origin) {
  if (url == "about:blank") return Navigation::kAllow;
  // Query and fragment are cut before the ".." test, so "?back=../x" doesn't veto a page.
  std::string_view path = StripQueryAndFragment(url);
  if (!origin.scheme.empty() && StartsWithNoCase(url, origin.scheme + "://"))
    return HasDotDotSegment(PercentDecode(path.substr(origin.scheme.size() + 3))) ? Navigation::kVeto
                                                                                   : Navigation::kAllow;
  if (StartsWithNoCase(url, "file://")) {
    if (origin.folder.empty()) return Navigation::kVeto;
    std::string file = PercentDecode(path.substr(7));
    if (file.empty() || file[0] != '/' || HasDotDotSegment(file)) return Navigation::kVeto;
    std::string folder = origin.folder.lexically_normal().string();
    // The closing slash keeps the match on a folder boundary: "/opt/pages" would otherwise also
    // admit "/opt/pages2/x.html".
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return file.starts_with(folder) ? Navigation::kAllow : Navigation::kVeto;
  }
  if (StartsWithNoCase(url, "https://") || StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "mailto:"))
    return Navigation::kOpenOutside;
  return Navigation::kVeto;
}

PageMessage ParsePageMessage(std::string_view text) {
  PageMessage m;
  // A bare "click:" carries no id and stays kNone. Whatever follows the first colon is the id,
  // further colons included.
  if (text.starts_with("click:") && text.size() > 6) {
    m.kind = PageMessage::kClick;
    m.id = std::string(text.substr(6));
  } else if (text == "key:enter") {
    m.kind = PageMessage::kEnter;
  } else if (text == "key:escape") {
    m.kind = PageMessage::kEscape;
  }
  return m;
}

std::string BridgePageScript(std::string_view handlerName) {
  // The handler is looked up when a message is posted, and the catch keeps a missing one from
  // breaking the page's own event handling.
  std::string post = "function(t){try{window.webkit.messageHandlers[" + JsonQuote(handlerName) +
                     "].postMessage(t);}catch(x){}}";
  // closest() finds the button or link around the element that was hit, such as a picture inside a
  // button. The key listener runs in the capture phase, ahead of handlers further in. Enter is
  // left alone in text areas, buttons and links, where it already has a meaning.
  return "(function(){var post=" + post +
         ";"
         "document.addEventListener('click',function(e){var el=e.target&&e.target.closest?"
         "e.target.closest('button,input[type=button],input[type=submit],a'):null;"
         "if(el&&el.id&&!el.disabled)post('click:'+el.id);},false);"
         "window.addEventListener('keydown',function(e){var k=e.key||'';"
         "if(/^F([1-9]|1[0-9]|2[0-4])$/.test(k)||(e.ctrlKey&&/^[nNpP]$/.test(k))){e.preventDefault();"
         "e.stopPropagation();return;}"
         "var t=e.target&&e.target.tagName;"
         "if(k==='Enter'&&t!=='TEXTAREA'&&t!=='BUTTON'&&t!=='A'){e.preventDefault();post('key:enter');}"
         "else if(k==='Escape'){e.preventDefault();post('key:escape');}},true);"
         "document.addEventListener('contextmenu',function(e){e.preventDefault();},true);})();";
}

const std::string_view* FindEmbeddedResource(const EmbeddedResources& table, std::string_view scheme,
                                             std::string_view url) {
  std::string prefix = std::string(scheme) + "://";
  if (scheme.empty() || !StartsWithNoCase(url, prefix)) return nullptr;
  std::string_view rest = StripQueryAndFragment(url.substr(prefix.size()));
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return nullptr;
  std::string path = PercentDecode(rest.substr(slash + 1));
  for (const auto& [name, data] : table)
    if (name == path) return &data;
  return nullptr;
}

// Matches the end of the path, so a query must be removed beforehand. Extensions are compared with
// case, and unlisted ones get the generic binary type.
std::string MimeTypeOf(std::string_view path) {
  struct Type {
    const char *ext, *mime;
  } static const kTypes[] = {{".html", "text/html"}, {".css", "text/css"},     {".js", "text/javascript"},
                             {".png", "image/png"},  {".jpg", "image/jpeg"},   {".JPG", "image/jpeg"},
                             {".svg", "image/svg+xml"}};
  for (const auto& t : kTypes)
    if (path.ends_with(t.ext)) return t.mime;
  return "application/octet-stream";
}

std::string UiLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C gives
    // "en" even when LANG is ja_JP.UTF-8.
    if (!v || !*v) continue;
    std::string_view value(v);
    if (value.starts_with("ja")) return "ja";
    if (value.starts_with("zh")) return "zh";
    return "en";
  }
  return "en";
}

}  // namespace platform::ui
