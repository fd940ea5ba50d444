// The HTML dialog bridge on the browser pane: a dialog whose face is one page, shown
// from the program's compiled-in pages (a scheme of its own) or from a folder
// of page files. It reads and writes element values by id, calls page
// functions, and turns the page's clicks and keys into calls of its virtual
// handlers. Scripts run only once the page itself has loaded. The browser
// (wxWebView) is loaded with the first page (platform/ui/WebPane.h).
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/HtmlBridge.h"
#include "platform/ui/HtmlScript.h"
#include "platform/ui/WebPane.h"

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

  // Creates the browser (once) and loads the page. When the browser cannot
  // be loaded the page fails (OnPageFailed).
  void ShowPage(const PageSource& source);
  // A face of the dialog's own, in the page's place until the first page
  // has loaded (the dialog takes it over). The browser's libraries and its
  // page process take a few hundred milliseconds to start: with a cover the
  // window is readable at once, and the browser is made only once the cover
  // has been painted (or a second after the first page was asked for, when
  // the dialog is not on the screen). Set before the first ShowPage.
  void SetCover(wxWindow* cover);
  // Lets the browser go (its window, and with the program's last one its
  // page processes), for a dialog that is hidden for long; ShowPage brings
  // it back. False (nothing done) while a page script waits for its answer.
  bool ReleasePage();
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
  // A script waits for its answer in a nested event loop, where a second one
  // cannot run: `call` runs now when no script waits, else once none does.
  void AfterScripts(std::function<void()> call);

  // Ends the modal loop with the result, or hides a modeless dialog.
  void EndDialog(int result);
  bool HasEnded() const { return ended_; }
  // The browser's window; null before the first page.
  wxWindow* WebView() const { return web_ ? web_->Window() : nullptr; }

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
  bool OnNavigating(const std::string& url);
  void OnNewWindow(const std::string& url);
  void OpenPage();
  void OnCoverPainted();
  void OnLoaded(const std::string& url);
  void OnError(const std::string& url);
  void DispatchPageMessage(const std::string& text);
  void OnClose(wxCloseEvent& event);

  std::unique_ptr<IWebPane> web_;
  PageSource source_;
  bool loaded_ = false;
  bool failed_ = false;
  bool ended_ = false;
  int scriptDepth_ = 0;                // page scripts waiting for their answer
  std::vector<std::string> deferred_;  // page messages that came meanwhile
  std::vector<std::function<void()>> afterScripts_;
  std::shared_ptr<ScriptObject> script_;
  wxWindow* cover_ = nullptr;
  bool coverPainted_ = false;
  bool awaitingCover_ = false;  // the first page waits for the cover's paint
  wxTimer coverWait_;
};

}  // namespace platform::ui
