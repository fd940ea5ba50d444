// libCorvaneWebView.so: the browser of the HTML dialogs on wxWebView
// (WebKitGTK), loaded by the program when it shows its first page.
#include <dlfcn.h>
#include <glib-object.h>
#include <wx/filesys.h>
#include <wx/mstream.h>
#include <wx/webview.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/WebPane.h"

namespace {

using platform::ui::IWebPane;
using platform::ui::PageServer;
using platform::ui::WebPaneEvents;
using platform::ui::WebPaneOptions;

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }
wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// Serves one scheme's compiled-in files.
class EmbeddedHandler : public wxWebViewHandler {
 public:
  EmbeddedHandler(const std::string& scheme, PageServer server)
      : wxWebViewHandler(FromUtf8(scheme)), server_(std::move(server)) {}
  wxFSFile* GetFile(const wxString& uri) override {
    std::string_view data;
    std::string mime;
    if (!server_(Utf8(uri), &data, &mime)) return nullptr;
    // The browser copies the file's bytes at once but never frees the file:
    // the handler does, a few requests later.
    served_.push_back(std::make_unique<wxFSFile>(new wxMemoryInputStream(data.data(), data.size()), uri,
                                                 FromUtf8(mime), wxEmptyString, wxDateTime::Now()));
    if (served_.size() > kKeptFiles) served_.erase(served_.begin());
    return served_.back().get();
  }

 private:
  static constexpr size_t kKeptFiles = 16;
  PageServer server_;
  std::vector<std::unique_ptr<wxFSFile>> served_;
};

class WebPane : public IWebPane {
 public:
  explicit WebPane(const WebPaneOptions& options) : events_(options.events) {
    web_ = wxWebView::New(wxWebViewBackendDefault);
    // The browser starts on a blank page; the bridge is attached before the
    // program's page loads.
    web_->Create(options.parent, wxID_ANY, "about:blank");
    web_->EnableContextMenu(false);
    web_->EnableAccessToDevTools(false);
    if (!ConnectMessageHandler(options.handlerName)) web_->AddScriptMessageHandler(FromUtf8(options.handlerName));
    web_->AddUserScript(FromUtf8(options.userScript), wxWEBVIEW_INJECT_AT_DOCUMENT_END);
    web_->Bind(wxEVT_WEBVIEW_NAVIGATING, &WebPane::OnNavigating, this);
    web_->Bind(wxEVT_WEBVIEW_NEWWINDOW, &WebPane::OnNewWindow, this);
    web_->Bind(wxEVT_WEBVIEW_LOADED, &WebPane::OnLoaded, this);
    web_->Bind(wxEVT_WEBVIEW_ERROR, &WebPane::OnError, this);
    web_->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &WebPane::OnMessage, this);
  }
  ~WebPane() override {
    // The window outlives the pane a little (its parent frees it): no report
    // may reach the pane after this.
    web_->Unbind(wxEVT_WEBVIEW_NAVIGATING, &WebPane::OnNavigating, this);
    web_->Unbind(wxEVT_WEBVIEW_NEWWINDOW, &WebPane::OnNewWindow, this);
    web_->Unbind(wxEVT_WEBVIEW_LOADED, &WebPane::OnLoaded, this);
    web_->Unbind(wxEVT_WEBVIEW_ERROR, &WebPane::OnError, this);
    web_->Unbind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &WebPane::OnMessage, this);
    if (contentManager_ && messageSignal_) g_signal_handler_disconnect(contentManager_, messageSignal_);
  }
  wxWindow* Window() override { return web_; }
  void LoadURL(const std::string& url) override { web_->LoadURL(FromUtf8(url)); }
  bool RunScript(const std::string& code, std::string* value) override {
    wxString out;
    if (!web_->RunScript(FromUtf8(code), &out)) return false;
    if (value) *value = Utf8(out);
    return true;
  }

 private:
  void OnNavigating(wxWebViewEvent& event) {
    if (events_.navigating && !events_.navigating(Utf8(event.GetURL()))) event.Veto();
  }
  void OnNewWindow(wxWebViewEvent& event) {
    if (events_.newWindow) events_.newWindow(Utf8(event.GetURL()));
  }
  void OnLoaded(wxWebViewEvent& event) {
    if (events_.loaded) events_.loaded(Utf8(event.GetURL()));
  }
  void OnError(wxWebViewEvent& event) {
    if (events_.error) events_.error(Utf8(event.GetURL()));
  }
  void OnMessage(wxWebViewEvent& event) {
    if (events_.message) events_.message(Utf8(event.GetString()));
  }

  // The page's messages straight from WebKit. wxWebView's own registration
  // also runs a script that waits until the page process has started (about
  // a second, with the program's window not yet shown); the bridge's page
  // script needs no more than the handler. False when WebKit's entry points
  // cannot be found: then wxWebView registers it.
  bool ConnectMessageHandler(const std::string& name) {
    void* webkit = dlopen("libwebkit2gtk-4.0.so.37", RTLD_LAZY | RTLD_NOLOAD);
    if (!webkit) return false;
    auto contentManagerOf = reinterpret_cast<void* (*)(void*)>(dlsym(webkit, "webkit_web_view_get_user_content_manager"));
    auto registerHandler =
        reinterpret_cast<gboolean (*)(void*, const char*)>(dlsym(webkit, "webkit_user_content_manager_register_script_message_handler"));
    jsValueOf_ = reinterpret_cast<void* (*)(void*)>(dlsym(webkit, "webkit_javascript_result_get_js_value"));
    jsText_ = reinterpret_cast<char* (*)(void*)>(dlsym(webkit, "jsc_value_to_string"));
    dlclose(webkit);
    void* view = web_->GetNativeBackend();
    if (!contentManagerOf || !registerHandler || !jsValueOf_ || !jsText_ || !view) return false;
    contentManager_ = contentManagerOf(view);
    if (!contentManager_) return false;
    const std::string signal = "script-message-received::" + name;
    messageSignal_ = g_signal_connect(contentManager_, signal.c_str(), G_CALLBACK(&WebPane::OnScriptMessage), this);
    if (registerHandler(contentManager_, name.c_str())) return true;
    g_signal_handler_disconnect(contentManager_, messageSignal_);
    messageSignal_ = 0;
    return false;
  }
  static void OnScriptMessage(void*, void* result, gpointer self) {
    auto* pane = static_cast<WebPane*>(self);
    char* text = pane->jsText_(pane->jsValueOf_(result));
    if (!text) return;
    std::string message(text);
    g_free(text);
    if (pane->events_.message) pane->events_.message(message);
  }

  wxWebView* web_ = nullptr;
  WebPaneEvents events_;
  void* contentManager_ = nullptr;
  gulong messageSignal_ = 0;
  void* (*jsValueOf_)(void*) = nullptr;
  char* (*jsText_)(void*) = nullptr;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IWebPane* CorvaneCreateWebPane(const WebPaneOptions* options) {
  return new WebPane(*options);
}

// WebKit takes one handler per scheme for the whole process, and the browser
// object that registered it answers every later request. So each scheme is
// registered once, on a browser object that is never shown or freed (held
// here for the program's life), and every dialog's pages are served by it.
extern "C" __attribute__((visibility("default"))) void CorvaneRegisterPageScheme(const std::string* scheme,
                                                                                 const PageServer* server) {
  static std::map<std::string, bool> registered;
  static wxWebView* keeper = nullptr;
  if (registered[*scheme]) return;
  registered[*scheme] = true;
  if (!keeper) keeper = wxWebView::New(wxWebViewBackendDefault);
  keeper->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new EmbeddedHandler(*scheme, *server)));
}
