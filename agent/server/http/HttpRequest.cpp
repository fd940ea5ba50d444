/*
 * Turns request text into values the server can test. Clear empties the record between requests,
 * and the headers must be stored before ReadCredentialsFromHeaders runs, since the credentials are
 * derived from them. Header and parameter lookups return pointers into the record's maps, null for
 * a missing name and valid until the record is cleared.
 */
#include "agent/server/http/HttpRequest.h"

#include <cstdint>
#include <cstdlib>

HttpMethodType MethodTypeFromWord(std::string_view word) {
  static constexpr std::pair<std::string_view, HttpMethodType> kWords[] = {
      {"GET", HTTP_GET},         {"POST", HTTP_POST},       {"PUT", HTTP_PUT},
      {"HEAD", HTTP_HEAD},       {"PROPFIND", HTTP_PROPFIND}, {"PROPPATCH", HTTP_PROPPATCH},
      {"OPTIONS", HTTP_OPTIONS}, {"MKCOL", HTTP_MKCOL},     {"DELETE", HTTP_DELETE},
      {"COPY", HTTP_COPY},       {"MOVE", HTTP_MOVE},       {"LOCK", HTTP_LOCK},
      {"UNLOCK", HTTP_UNLOCK},
  };
  for (const auto& [w, type] : kWords)
    if (w == word) return type;
  return HTTP_UNKNOWN;
}

void HttpRequest::Clear() {
  // The texts keep their room for the connection's next request.
  path.clear();
  rawTarget.clear();
  query.clear();
  methodType = HTTP_UNKNOWN;
  parameters.clear();
  headers.clear();
  contentLength = 0;
  actionName.whole.clear();
  actionName.nameSpace.clear();
  actionName.category.clear();
  actionName.method.clear();
  sessionId.clear();
  nodeName.clear();
  // Credentials left here would let the connection's next request act under the previous one's
  // identity.
  credentials.reset();
  pageScript = false;
  changesState = false;
}

bool HttpRequest::IsActionPath() const {
  // "/n1/do" has its second slash at 3 and leaves "/do"; "/a/b/do" leaves "/b/do" and fails.
  size_t second = path.size() > 1 ? path.find('/', 1) : std::string::npos;
  return second != std::string::npos && path.compare(second, std::string::npos, "/do") == 0;
}

void HttpRequest::ReadCredentialsFromHeaders() {
  credentials = ReadCredentials(Header("authorization"), Header("cookie"));
}

const std::optional<Credentials>& HttpRequest::BasicCredentials() const {
  static const std::optional<Credentials> kNone;
  return Header("authorization") ? credentials : kNone;
}

int HttpRequest::GetIntParam(const std::string& name) const {
  const std::string* v = Param(name);
  if (!v) return 0;
  // "12abc" gives 12; "5000000000" is clamped to 2147483647 below instead of being cut by the
  // cast.
  long long n = std::strtoll(v->c_str(), nullptr, 10);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int>(n);
}

int HttpRequest::SplitActionName(const std::string& text) {
  size_t first = text.find('.');
  if (first == std::string::npos || first + 1 >= text.size()) return 1;
  // Starting two past the first dot forces a non-empty category, so "a..b" is refused.
  // "qn.file.getList" has its dots at 2 and 7; later dots stay in the method.
  size_t second = text.find('.', first + 2);
  if (second == std::string::npos) return 1;
  actionName.whole.assign(text);
  actionName.nameSpace.assign(text, 0, first);
  actionName.category.assign(text, first + 1, second - first - 1);
  actionName.method.assign(text, second + 1);
  return 0;
}

const std::string* HttpRequest::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? nullptr : &it->second;
}

const std::string* HttpRequest::Param(const std::string& name) const {
  auto it = parameters.find(name);
  return it == parameters.end() ? nullptr : &it->second;
}
