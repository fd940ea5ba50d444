// A plug-in for the tests: answers the namespace "echo" (or the one named by
// CORVANE_ECHO_PLUGIN_NAMESPACE). Its methods:
//   "show"  200 text/plain, a JSON object of what the request block held;
//   "raw"   writes a whole HTTP answer itself through QNodeWriter;
//   "gone"  404 without a body;
//   "fail"  error code 1.
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/server/actions/PluginApi.h"
#include "platform/text/Text.h"

namespace {

std::string Utf8(const char16_t* text) {
  return text ? platform::Utf16ToUtf8Lossy(std::u16string_view(text)) : std::string("(null)");
}

// Working byte by byte is fine for UTF-8, where the bytes of a multi-byte character never equal a
// quote or backslash. The text a"b becomes "a\"b".
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// `units` is the whole field, terminator included, and must be at least 1. Longer text is cut: a
// 34-unit field keeps 33 units and the final zero.
void SetField(char16_t* field, size_t units, const char16_t* text) {
  size_t n = std::char_traits<char16_t>::length(text);
  if (n >= units) n = units - 1;
  std::memcpy(field, text, n * sizeof(char16_t));
  field[n] = u'\0';
}

// The caller takes ownership and frees the body with delete[]. Empty text still yields a one-unit
// buffer, not null.
char16_t* NewText(const std::string& utf8) {
  std::u16string wide = platform::Utf8ToUtf16Lossy(utf8);
  auto* body = new char16_t[wide.size() + 1];
  std::memcpy(body, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  return body;
}

void Handle(PluginRequest* request, PluginResult* result) {
  std::string method = Utf8(request->method);
  if (method == "show") {
    std::string json = "{\"query\":" + JsonString(Utf8(request->query)) +
                       ",\"pathinfo\":" + JsonString(Utf8(request->pathInfo)) +
                       ",\"namespace\":" + JsonString(Utf8(request->nameSpace)) +
                       ",\"category\":" + JsonString(Utf8(request->category)) +
                       ",\"method\":" + JsonString(method) +
                       ",\"loopback\":" + std::to_string(request->loopback) +
                       ",\"permission\":" + std::to_string(request->permission) + ",\"text\":\"日本\"}";
    result->error = 0;
    result->status = 200;
    SetField(result->contentType, 64, u"text/plain");
    SetField(result->charset, 34, u"UTF-8");
    result->body = NewText(json);
  } else if (method == "raw") {
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Plugin: raw\r\n\r\n";
    // The -1 leaves out the literal's terminating zero, which would otherwise be sent ahead of the
    // five bytes that Content-Length announces.
    QNodeWriter(kAnswer, sizeof kAnswer - 1);
    QNodeWriter("hello", 5);
    result->error = 0;
    result->status = 200;
    result->body = NewText("");
  } else if (method == "gone") {
    result->error = 0;
    result->status = 404;
    result->body = NewText("not here");
  } else {
    // Any unknown method ends here as well as "fail". The body is not touched, so the caller must
    // have zeroed the result beforehand.
    result->error = 1;
    result->status = 200;
  }
}

}  // namespace

// Both objects are static because the host reads the returned pointers after the call. The
// environment is read again on each call, so a test can change the namespace between loads; a
// later call overwrites what an earlier one returned. The name must be assigned before c_str() is
// taken, since assignment may move its buffer.
extern "C" const QNodePluginDescription* QNodePluginDescribe() {
  static std::string nameSpace;
  const char* fromEnv = std::getenv("CORVANE_ECHO_PLUGIN_NAMESPACE");
  nameSpace = fromEnv ? fromEnv : "echo";
  static QNodePluginDescription description;
  description = {QNODE_PLUGIN_ABI, nameSpace.c_str(), &Handle};
  return &description;
}
