/*
 * Hands a request to a plug-in's handler and turns the handler's result into the HTTP answer.
 * Execute fills the request block, publishes the call through currentCall and runs the handler.
 * While it runs, QNodeWriter, which has no argument naming the call, finds the response there and
 * can write straight to the connection. Once it has done so, response.sent keeps Execute from
 * setting a body of its own. pluginLock makes the single shared pointer enough.
 */
#include "agent/server/actions/PluginAction.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "agent/server/access/Session.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"
#include "platform/text/Text.h"

namespace {

// The plug-in call in progress: its response and the stream QNodeWriter
// took from it. Only one call runs at a time.
struct PluginCall {
  HttpResponse* response = nullptr;
  OutputStream* taken = nullptr;
};
std::mutex pluginLock;
// Points to a local of Execute, so it is set only under pluginLock and goes back to null before
// that local ends.
std::atomic<PluginCall*> currentCall{nullptr};

// Copies the text into a fixed field, cut so that the terminating zero fits.
template <size_t N>
void CopyField(char16_t (&field)[N], std::u16string_view text) {
  // One unit is kept for the zero: a 20-unit namespace in the 16-unit field is cut to 15.
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n * sizeof(char16_t));
  field[n] = u'\0';
}

template <size_t N>
std::string FieldText(const char16_t (&field)[N]) {
  // The scan also stops at N, so a field the handler filled without a zero is not read past its
  // end.
  size_t n = 0;
  while (n < N && field[n] != u'\0') ++n;
  return platform::Utf16ToUtf8Lossy(std::u16string_view(field, n));
}

}  // namespace

void FillPluginRequest(const HttpRequest& request, PluginRequest& block, std::u16string (&texts)[2]) {
  block = PluginRequest{};
  texts[0] = platform::Utf8ToUtf16Lossy(request.query);
  const std::string* pathInfo = request.Param("_pathinfo");
  texts[1] = u"PATHINFO=" + platform::Utf8ToUtf16Lossy(pathInfo ? *pathInfo : std::string());
  // 249 units and the zero make the 250 the interface allows; "PATHINFO=" takes 9, which leaves
  // 240 for the value.
  if (texts[1].size() > 249) texts[1].resize(249);
  // Taken after the last change to the strings, since assigning or resizing can move their
  // buffers.
  block.query = texts[0].c_str();
  block.pathInfo = texts[1].c_str();
  CopyField(block.nameSpace, platform::Utf8ToUtf16Lossy(request.actionName.nameSpace));
  CopyField(block.category, platform::Utf8ToUtf16Lossy(request.actionName.category));
  CopyField(block.method, platform::Utf8ToUtf16Lossy(request.actionName.method));
  block.loopback = request.LoopbackOwner() ? 1 : 0;
  if (!request.sessionId.empty()) {
    if (auto session = FindSession(request.sessionId)) {
      block.permission = static_cast<uint32_t>(session->PermissionFlags());
    }
  }
}

int PluginAction::Execute(HttpRequest& request, HttpResponse& response) {
  std::lock_guard lock(pluginLock);
  PluginCall call{&response, nullptr};
  currentCall.store(&call);
  PluginRequest block;
  std::u16string texts[2];
  FillPluginRequest(request, block, texts);
  PluginResult out{};
  entry_->handler(&block, &out);
  currentCall.store(nullptr);
  // Freed whatever the answer, so no path leaks the handler's text.
  std::unique_ptr<char16_t[]> body(out.body);

  response.status = static_cast<int>(out.status);
  // The status is passed on in every case, but the body and its type only for a successful 200 the
  // handler did not write itself.
  if (out.error == 0 && out.status == 200 && !response.sent) {
    response.SetContentType(FieldText(out.contentType));
    response.SetCharset(FieldText(out.charset));
    response.SetBody(body ? platform::Utf16ToUtf8Lossy(std::u16string_view(body.get())) : std::string());
    response.SetStandardHeaders();
  }
  return 0;
}

int LoadPlugins(ServerContext& context) {
  if (!context.plugins) context.plugins = std::make_shared<PluginTable>();
  return LoadPluginFolder(context.pluginFolder, *context.plugins);
}

extern "C" int QNodeWriter(const void* data, uint32_t count) {
  PluginCall* call = currentCall.load();
  if (!call) return -1;
  if (!call->taken) {
    call->taken = call->response->outputStream;
    call->response->sent = true;  // the server writes no head of its own
  }
  if (!call->taken) return -1;
  return call->taken->Write(data, count);
}
