// Small pieces the method handlers and the file action share: bare status
// answers, the "moved permanently" answer for folders named without their
// final "/", and escaping of values written into the agent's pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct HttpRequest;
class HttpResponse;

// The status with the standard headers and no body.
void AnswerStatus(HttpResponse& response, int status);
// True, with the answer 403, when a write to the local path would change
// one of the agent's live files (see LiveFiles.h).
bool RefusedAsLiveFile(const std::string& localPath, HttpResponse& response);

// 301 to "http://<host><path>/": the path URL-encoded in "Location", the
// same address escaped for HTML in the page's link; standard headers.
void AnswerMovedPermanently(const HttpRequest& request, HttpResponse& response, const std::string& path);

// Replaces, while the path holds ".lnk", the part up to and including the
// first ".lnk" by the target of that shortcut. A shortcut that does not
// resolve ends the replacing; false when more than maxHops shortcuts follow
// one another (a cycle).
bool ResolveShortcutsInPath(std::string& path, int maxHops);

// Text for HTML element content and quoted attribute values.
std::string HtmlEscape(std::string_view text);
// Text for a quoted string literal of a script inside an HTML page: every
// character outside [A-Za-z0-9 ./_:@-] becomes a \uXXXX escape, so it can
// neither end the string nor the script element.
std::string ScriptStringEscape(std::string_view text);
