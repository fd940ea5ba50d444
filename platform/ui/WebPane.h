// The browser of the HTML dialogs, behind an interface: wxWebView and WebKitGTK
// live in a library of their own (libCorvaneWebView.so, platform/ui/webview),
// loaded when the first page is shown. A program that never shows a page
// never maps the browser's libraries, so its start stays as quick and small
// as a plain wx program's.
#pragma once

#include <wx/window.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform::ui {

// What the browser reports, called on the user-interface thread.
struct WebPaneEvents {
  std::function<bool(const std::string& url)> navigating;  // false vetoes the navigation
  std::function<void(const std::string& url)> newWindow;
  std::function<void(const std::string& url)> loaded;
  std::function<void(const std::string& url)> error;
  std::function<void(const std::string& text)> message;  // posted by the page to the handler
};

// One browser window, a child of the dialog. Deleting the pane stops its
// reports; the window itself goes with its parent.
class IWebPane {
 public:
  virtual ~IWebPane() = default;
  virtual wxWindow* Window() = 0;
  virtual void LoadURL(const std::string& url) = 0;
  // Runs a script of the loaded page and waits; its value as text.
  virtual bool RunScript(const std::string& code, std::string* value) = 0;
};

// The bytes and type of a compiled-in page file by its address; false when
// there is none.
using PageServer = std::function<bool(const std::string& url, std::string_view* data, std::string* mimeType)>;

// The entry points of the library (C names, looked up with dlsym).
struct WebPaneOptions {
  wxWindow* parent = nullptr;
  std::string handlerName;  // the page posts with window.webkit.messageHandlers.<name>
  std::string userScript;   // attached at the end of every page
  WebPaneEvents events;
};
using CreateWebPaneProc = IWebPane* (*)(const WebPaneOptions* options);
// Serves the pages of SCHEME for the whole process (the browser keeps one
// handler per scheme); a second call for the same scheme does nothing.
using RegisterPageSchemeProc = void (*)(const std::string* scheme, const PageServer* server);
inline constexpr char kCreateWebPaneName[] = "CorvaneCreateWebPane";
inline constexpr char kRegisterPageSchemeName[] = "CorvaneRegisterPageScheme";
inline constexpr char kWebPaneLibraryName[] = "libCorvaneWebView.so";

// The loader (in the program): loads the library once, on first use. Null or
// false, with the reason in the log, when it cannot be loaded.
IWebPane* CreateWebPane(const WebPaneOptions& options);
bool RegisterPageScheme(const std::string& scheme, const PageServer& server);
// For a program that hides its windows for long (the agent in the tray):
// every pane made after this call runs its browser in a process of its own
// (CorvaneWebPane, WebPaneProcess.h) that ends with the pane, so that no
// browser library or process stays while no page is shown. Where that
// cannot be (no X11 display, the program not found) panes stay in this
// process. Called before the toolkit starts (the program then keeps GL out
// of its own process, WebPaneProcess.h); ToolkitStarted once it has.
void UseBrowserProcess(bool on);
void ToolkitStarted();

}  // namespace platform::ui
