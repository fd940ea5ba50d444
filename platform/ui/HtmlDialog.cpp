/*
 * Runs a dialog whose content is a web page, optionally behind a cover window until the page has
 * loaded. ShowPage records the source and creates the browser pane, at once or after the cover has
 * painted; OnLoaded then opens the page for scripting and OnError reports failure. Page messages
 * travel through CallAfter to DispatchPageMessage and on to the On... handlers. Scripts wait in a
 * nested event loop, so scriptDepth_ guards what must not happen meanwhile, and RunPageScript
 * releases the postponed work afterwards.
 */
#include "platform/ui/HtmlDialog.h"

#include <wx/filesys.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include <algorithm>
#include <map>

namespace platform::ui {

namespace {

constexpr char kHandlerName[] = "cv";

std::string Utf8(const wxString& text) { return std::string(text.utf8_str()); }
wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

using HostTables = std::map<std::string, std::shared_ptr<const EmbeddedResources>>;

// The browser keeps one handler per scheme for the whole process: each
// scheme is registered once, and its handler finds a page's table by the
// address's host, so later hosts of the same scheme are served too.
void RegisterEmbeddedPages(const std::string& scheme, const std::string& host,
                           std::shared_ptr<const EmbeddedResources> table) {
  // Lives as long as the process, like the registrations. The handler shares the inner map, so a
  // host added later is visible to it without registering again.
  static std::map<std::string, std::shared_ptr<HostTables>> schemes;
  auto& hosts = schemes[scheme];
  bool fresh = !hosts;
  if (fresh) hosts = std::make_shared<HostTables>();
  (*hosts)[host] = std::move(table);
  if (!fresh) return;
  RegisterPageScheme(scheme, [scheme, hosts = hosts](const std::string& url, std::string_view* data,
                                                    std::string* mimeType) {
    std::string rest = url.substr(std::min(url.size(), scheme.size() + 3));
    auto found = hosts->find(rest.substr(0, rest.find('/')));
    if (found == hosts->end()) return false;
    const std::string_view* bytes = FindEmbeddedResource(*found->second, scheme, url);
    if (!bytes) return false;
    *data = *bytes;
    *mimeType = MimeTypeOf(url.substr(0, url.find_first_of("?#")));
    return true;
  });
}

}  // namespace

// The origin's folder stays empty, which makes JudgeNavigation veto file addresses for such a
// page.
PageSource PageSource::Embedded(const std::string& scheme, const std::string& host,
                                std::shared_ptr<const EmbeddedResources> table, const std::string& path) {
  PageSource s;
  s.origin.scheme = scheme;
  s.host = host;
  s.url = scheme + "://" + host + "/" + path;
  s.embedded = std::move(table);
  return s;
}

PageSource PageSource::Folder(const std::filesystem::path& folder, const std::string& file) {
  PageSource s;
  // Absolute and normalized, because JudgeNavigation compares the folder as a plain text prefix of
  // the file's path.
  s.origin.folder = std::filesystem::absolute(folder).lexically_normal();
  s.url = Utf8(wxFileSystem::FileNameToURL(wxFileName(FromUtf8((s.origin.folder / file).string()))));
  return s;
}

// The page's script object; the dialog detaches it when it goes, so a
// holder's later calls fail instead of touching a freed window.
class CHtmlDialog::ScriptObject : public IHtmlScriptObject {
 public:
  explicit ScriptObject(CHtmlDialog* dialog) : dialog_(dialog) {}
  long CallFunction(const std::string& name, const std::vector<std::string>& args, std::string* result,
                    bool* isString) override {
    if (!dialog_) return kScriptFailed;
    return dialog_->CallPageFunction(name, args, result, isString);
  }
  void Detach() { dialog_ = nullptr; }

 private:
  CHtmlDialog* dialog_;
};

CHtmlDialog::CHtmlDialog(wxWindow* parent, const wxString& title, const wxSize& clientSize)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  SetClientSize(clientSize);
  SetSizer(new wxBoxSizer(wxVERTICAL));
  Bind(wxEVT_CLOSE_WINDOW, &CHtmlDialog::OnClose, this);
}

CHtmlDialog::~CHtmlDialog() {
  if (script_) script_->Detach();
}

void CHtmlDialog::SetCover(wxWindow* cover) {
  cover_ = cover;
  GetSizer()->Add(cover_, 1, wxEXPAND);
  Layout();
  // Skipped on, so that the cover paints itself.
  cover_->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
    event.Skip();
    if (coverPainted_) return;
    coverPainted_ = true;
    // After this paint has reached the screen: the browser's start holds
    // this thread for a while.
    CallAfter([this] { OnCoverPainted(); });
  });
  // SetOwner gives the timer its id, so it has to come before GetId in the binding below.
  coverWait_.SetOwner(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnCoverPainted(); }, coverWait_.GetId());
}

void CHtmlDialog::ShowPage(const PageSource& source) {
  source_ = source;
  loaded_ = failed_ = false;
  // A script object handed out for the previous page must not act on the new one. Holders keep
  // their pointer, but its calls now return kScriptFailed.
  if (script_) script_->Detach();
  script_.reset();
  if (source_.embedded) RegisterEmbeddedPages(source_.origin.scheme, source_.host, source_.embedded);
  if (!web_ && cover_ && !coverPainted_) {
    awaitingCover_ = true;
    // A cover that isn't painted, for instance because the dialog is hidden, would hold the page
    // back forever; after one second it opens anyway.
    coverWait_.StartOnce(1000);
    return;
  }
  OpenPage();
}

// Takes the browser down so that a later ShowPage builds a new one. It refuses while a script
// runs, since RunPageScript is then still on the stack using web_.
bool CHtmlDialog::ReleasePage() {
  if (!web_ || scriptDepth_ > 0) return false;
  if (script_) script_->Detach();
  script_.reset();
  loaded_ = failed_ = false;
  deferred_.clear();
  // The window has to be fetched while the pane still exists; it is destroyed separately once the
  // pane is gone.
  wxWindow* window = web_->Window();
  web_.reset();  // its reports stop here
  GetSizer()->Detach(window);
  window->Destroy();
  return true;
}

// Reached from the first paint or from the timer, whichever is earlier; clearing awaitingCover_
// makes the second arrival do nothing. If the paint precedes ShowPage, nothing waits yet, and
// ShowPage goes straight to OpenPage.
void CHtmlDialog::OnCoverPainted() {
  coverWait_.Stop();
  if (!awaitingCover_) return;
  awaitingCover_ = false;
  Update();
  OpenPage();
}

void CHtmlDialog::OpenPage() {
  // A second ShowPage reuses the pane. Its callbacks read source_ when they fire, so they judge by
  // the new page's origin.
  if (!web_) {
    WebPaneOptions options;
    options.parent = this;
    options.handlerName = kHandlerName;
    options.userScript = BridgePageScript(kHandlerName);
    options.events.navigating = [this](const std::string& url) { return OnNavigating(url); };
    options.events.newWindow = [this](const std::string& url) { OnNewWindow(url); };
    options.events.loaded = [this](const std::string& url) { OnLoaded(url); };
    options.events.error = [this](const std::string& url) { OnError(url); };
    // Handled after the browser's callback has returned: page scripts cannot
    // be run from inside it.
    options.events.message = [this](const std::string& text) {
      CallAfter([this, text] { DispatchPageMessage(text); });
    };
    web_.reset(CreateWebPane(options));
    if (!web_) {
      failed_ = true;
      // Posted, not called, so ShowPage has returned before the failure handler runs.
      CallAfter([this] { OnPageFailed(); });
      return;
    }
    // Behind the cover until its page has loaded.
    if (cover_) web_->Window()->Hide();
    GetSizer()->Add(web_->Window(), 1, wxEXPAND);
    Layout();
  }
  web_->LoadURL(source_.url);
}

bool CHtmlDialog::OnNavigating(const std::string& url) {
  switch (JudgeNavigation(url, source_.origin)) {
    case Navigation::kAllow: return true;
    case Navigation::kOpenOutside: wxLaunchDefaultBrowser(FromUtf8(url)); break;
    case Navigation::kVeto: break;
  }
  return false;
}

// An own page asking for a new window gets none; web and mail links go to the desktop's browser.
void CHtmlDialog::OnNewWindow(const std::string& url) {
  if (JudgeNavigation(url, source_.origin) == Navigation::kOpenOutside) wxLaunchDefaultBrowser(FromUtf8(url));
}

void CHtmlDialog::OnLoaded(const std::string& url) {
  // The blank start page (and any other) loads too: only the page asked for
  // may be scripted.
  if (loaded_ || failed_ || url.substr(0, url.find('#')) != source_.url.substr(0, source_.url.find('#'))) return;
  loaded_ = true;
  if (cover_) {
    // The page takes the cover's place for good.
    const bool active = IsActive();
    cover_->Destroy();
    cover_ = nullptr;
    web_->Window()->Show();
    Layout();
    if (active) web_->Window()->SetFocus();
  }
  // Both loaded_ and the script object are set before OnPageComplete, so that handler can already
  // read values and call functions.
  script_ = std::make_shared<ScriptObject>(this);
  OnPageComplete();
}

void CHtmlDialog::OnError(const std::string& url) {
  if (loaded_ || failed_ || url.substr(0, url.find('#')) != source_.url.substr(0, source_.url.find('#'))) return;
  failed_ = true;
  OnPageFailed();
}

void CHtmlDialog::DispatchPageMessage(const std::string& text) {
  // A page script waits for its answer in a nested event loop, and a second
  // script cannot run inside it: messages that arrive meanwhile wait for it.
  if (scriptDepth_ > 0) {
    deferred_.push_back(text);
    return;
  }
  // Checked on arrival, since the page may have been released or the dialog ended after the
  // message was queued.
  if (!loaded_ || ended_) return;
  PageMessage m = ParsePageMessage(text);
  switch (m.kind) {
    case PageMessage::kClick: OnPageClick(m.id); break;
    case PageMessage::kEnter: OnPageEnter(); break;
    case PageMessage::kEscape: OnPageEscape(); break;
    case PageMessage::kNone: break;
  }
}

void CHtmlDialog::OnClose(wxCloseEvent&) { OnCloseRequest(); }

// Returns false without touching *value when no page is loaded or the script fails. The caller is
// suspended in the nested loop meanwhile, so other events can run during this call.
bool CHtmlDialog::RunPageScript(const std::string& code, std::string* value) {
  if (!loaded_ || !web_) return false;
  std::string out;
  ++scriptDepth_;
  bool ok = web_->RunScript(code, &out);
  --scriptDepth_;
  // Done before the result is checked, so a failed script doesn't strand waiting messages. The
  // list is swapped out first and replayed through DispatchPageMessage, which puts a message back
  // if another script is running by then.
  if (scriptDepth_ == 0 && !deferred_.empty()) {
    std::vector<std::string> waiting;
    waiting.swap(deferred_);
    CallAfter([this, waiting] {
      for (const auto& text : waiting) DispatchPageMessage(text);
    });
  }
  if (scriptDepth_ == 0 && !afterScripts_.empty()) {
    std::vector<std::function<void()>> calls;
    calls.swap(afterScripts_);
    CallAfter([this, calls] {
      // Goes through AfterScripts again because a script may have started in the meantime.
      for (const auto& call : calls) AfterScripts(call);
    });
  }
  if (!ok) return false;
  if (value) *value = std::move(out);
  return true;
}

// With no script running the call is made at once, before this returns; otherwise it waits for the
// outermost script to finish.
void CHtmlDialog::AfterScripts(std::function<void()> call) {
  if (scriptDepth_ > 0)
    afterScripts_.push_back(std::move(call));
  else
    call();
}

std::optional<ValueMap> CHtmlDialog::ReadPageValues(const std::vector<std::string>& ids) {
  std::string json;
  if (!RunPageScript(ReadValuesScript(ids), &json)) return std::nullopt;
  return DecodeValueMap(json);
}

bool CHtmlDialog::WritePageValues(const ValueMap& values) { return RunPageScript(WriteValuesScript(values), nullptr); }

// The outputs are written on kScriptOk alone; on an error the caller's variables keep their old
// values.
long CHtmlDialog::CallPageFunction(const std::string& name, const std::vector<std::string>& args, std::string* result,
                                   bool* isString) {
  std::string reply;
  if (!RunPageScript(CallFunctionScript(name, args), &reply)) return kScriptFailed;
  CallReply r = DecodeCallReply(reply);
  if (r.code == kScriptOk) {
    if (result) *result = r.value;
    if (isString) *isString = r.isString;
  }
  return r.code;
}

// Null until the page has loaded, and again after ShowPage or ReleasePage.
std::shared_ptr<IHtmlScriptObject> CHtmlDialog::PageScriptObject() { return script_; }

void CHtmlDialog::EndDialog(int result) {
  // A page may ask to end more than once, such as Enter followed by a click; the first result
  // stands. The flag also stops further page messages.
  if (ended_) return;
  ended_ = true;
  if (IsModal()) {
    EndModal(result);
  } else {
    SetReturnCode(result);
    Hide();
  }
}

}  // namespace platform::ui
