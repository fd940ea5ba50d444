// The HTML dialog bridge on wxWebView: a dialog whose face is one page, shown
// from the program's compiled-in pages (a scheme of its own) or from a folder
// of page files. It reads and writes element values by id, calls page
// functions, and turns the page's clicks and keys into calls of its virtual
// handlers. Scripts run only once the page itself has loaded.
#pragma once

#include <wx/dialog.h>
#include <wx/webview.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/HtmlBridge.h"
#include "platform/ui/HtmlScript.h"

namespace platform::ui {

// Where a dialog's page comes from.
struct PageSource {
  PageOrigin origin;                                // allowed pages
  std::string url;                                  // the page
  std::string host;                                 // the host of compiled-in pages
  std::shared_ptr<const EmbeddedResources> embedded;  // pages of origin.scheme, when it has one
  // "scheme://host/path" of a compiled-in page.
  static PageSource Embedded(const std::string& scheme, const std::string& host,
                             std::shared_ptr<const EmbeddedResources> table, const std::string& path);
  // A page file below a folder (the agent's pages).
  static PageSource Folder(const std::filesystem::path& folder, const std::string& file);
};

class CHtmlDialog : public wxDialog {
 public:
  CHtmlDialog(wxWindow* parent, const wxString& title, const wxSize& clientSize);
  ~CHtmlDialog() override;

  // Creates the browser (once) and loads the page.
  void ShowPage(const PageSource& source);
  bool IsPageLoaded() const { return loaded_; }
  bool HasPageFailed() const { return failed_; }

  std::optional<ValueMap> ReadPageValues(const std::vector<std::string>& ids);
  bool WritePageValues(const ValueMap& values);
  // kScriptOk or an error code (kScriptFailed before the page has loaded).
  long CallPageFunction(const std::string& name, const std::vector<std::string>& args, std::string* result,
                        bool* isString);
  // The page's script object for CHtmlScript; null until the page has loaded
  // (or when it failed). It stays safe to hold after the dialog is gone.
  std::shared_ptr<IHtmlScriptObject> PageScriptObject();
  // Runs a script of the page once it has loaded; its value as text.
  bool RunPageScript(const std::string& code, std::string* value);

  // Ends the modal loop with the result, or hides a modeless dialog.
  void EndDialog(int result);
  bool HasEnded() const { return ended_; }
  wxWebView* WebView() const { return web_; }

 protected:
  virtual void OnPageComplete() {}
  virtual void OnPageFailed() {}
  virtual void OnPageClick(const std::string& id) { (void)id; }
  virtual void OnPageEnter() { EndDialog(wxID_OK); }
  virtual void OnPageEscape() { EndDialog(wxID_CANCEL); }
  // The window's close button (and Escape outside the page).
  virtual void OnCloseRequest() { EndDialog(wxID_CANCEL); }

 private:
  class ScriptObject;
  void OnNavigating(wxWebViewEvent& event);
  void OnNewWindow(wxWebViewEvent& event);
  void OnLoaded(wxWebViewEvent& event);
  void OnError(wxWebViewEvent& event);
  void OnScriptMessage(wxWebViewEvent& event);
  void DispatchPageMessage(const std::string& text);
  void OnClose(wxCloseEvent& event);

  wxWebView* web_ = nullptr;
  PageSource source_;
  bool loaded_ = false;
  bool failed_ = false;
  bool ended_ = false;
  int scriptDepth_ = 0;                // page scripts waiting for their answer
  std::vector<std::string> deferred_;  // page messages that came meanwhile
  std::shared_ptr<ScriptObject> script_;
};

}  // namespace platform::ui
