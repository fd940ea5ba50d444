/*
 * Fills in whole short answers for handlers, follows shortcuts inside local paths and escapes text
 * for pages. Nothing is kept between calls: each function changes the response or path it is
 * given, or returns a new string.
 */
#include "agent/server/http/MethodSupport.h"

#include <cstdio>
#include <cstring>

#include "agent/server/core/LiveFiles.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"
#include "platform/text/Text.h"

void AnswerStatus(HttpResponse& response, int status) {
  response.status = status;
  response.SetStandardHeaders();
}

// On true the answer is already filled in and the caller must stop; on false the response is
// untouched.
bool RefusedAsLiveFile(const std::string& localPath, HttpResponse& response) {
  if (!TouchesLiveFile(localPath)) return false;
  AnswerStatus(response, 403);
  return true;
}

// The location is relative to the agent's own address: a "host" header is
// the client's word, and copied into an absolute URL it would send the
// client (or a cache in between) wherever the header said.
void AnswerMovedPermanently(const HttpRequest&, HttpResponse& response, const std::string& path) {
  std::string encoded;
  UrlEncode(path, encoded);
  // One leading "/": "//name" or "/\name" would name another host.
  encoded.erase(0, encoded.find_first_not_of("/\\"));
  std::string location = "/" + encoded + "/";
  response.status = 301;
  response.SetHeader("Location", location);
  response.SetBody(
      "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<HTML><HEAD>\n<TITLE>301 Moved Permanently</TITLE>\n"
      "</HEAD><BODY>\n<H1>Moved Permanently</H1>\nThe document has moved <A HREF=\"" +
      HtmlEscape(location) + "\">here</A>.<P>\n</BODY></HTML>");
  response.SetStandardHeaders();
}

bool ResolveShortcutsInPath(std::string& path, int maxHops) {
  for (int hops = 0;; ++hops) {
    // Each round replaces the first ".lnk" prefix: "/s/docs.lnk/sub" with target "/t" becomes
    // "/t/sub". The search then restarts from the front, because a target may hold a shortcut
    // itself.
    size_t at = path.find(".lnk");
    if (at == std::string::npos) return true;
    std::string link = path.substr(0, at + 4);
    std::string target = ResolveShortcut(link);
    if (target == link) return true;
    // Reached after maxHops replacements with yet another shortcut that resolves; path keeps the
    // replacements made so far.
    if (hops >= maxHops) return false;
    path = target + path.substr(at + 4);
  }
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the "&" of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ScriptStringEscape(std::string_view text) {
  std::string out;
  for (char16_t unit : platform::Utf8ToUtf16Lossy(text)) {
    bool plain = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
                 unit == u' ' || unit == u'.' || unit == u'/' || unit == u'_' || unit == u':' || unit == u'@' ||
                 unit == u'-';
    if (plain) {
      out += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  return out;
}
