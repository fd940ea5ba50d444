#include "platform/ui/HtmlDialog.h"

#include <wx/filesys.h>
#include <wx/mstream.h>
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

// Serves the compiled-in pages of one scheme, by the address's host.
class EmbeddedHandler : public wxWebViewHandler {
 public:
  EmbeddedHandler(const std::string& scheme, std::shared_ptr<HostTables> hosts)
      : wxWebViewHandler(FromUtf8(scheme)), scheme_(scheme), hosts_(std::move(hosts)) {}
  wxFSFile* GetFile(const wxString& uri) override {
    std::string url = Utf8(uri);
    std::string rest = url.substr(std::min(url.size(), scheme_.size() + 3));
    auto table = hosts_->find(rest.substr(0, rest.find('/')));
    if (table == hosts_->end()) return nullptr;
    const std::string_view* data = FindEmbeddedResource(*table->second, scheme_, url);
    if (!data) return nullptr;
    std::string path = url.substr(0, url.find_first_of("?#"));
    // The browser copies the file's bytes at once but never frees the file:
    // the handler does, a few requests later.
    served_.push_back(std::make_unique<wxFSFile>(new wxMemoryInputStream(data->data(), data->size()), uri,
                                                 FromUtf8(MimeTypeOf(path)), wxEmptyString, wxDateTime::Now()));
    if (served_.size() > kKeptFiles) served_.erase(served_.begin());
    return served_.back().get();
  }

 private:
  static constexpr size_t kKeptFiles = 16;
  std::string scheme_;
  std::shared_ptr<HostTables> hosts_;
  std::vector<std::unique_ptr<wxFSFile>> served_;
};

// WebKit takes one handler per scheme for the whole process, and the browser
// object that registered it answers every later request. So each scheme is
// registered once, on a browser object that is never shown or freed (held
// here for the program's life), and every dialog's pages are served by it.
void RegisterEmbeddedPages(const std::string& scheme, const std::string& host,
                           std::shared_ptr<const EmbeddedResources> table) {
  static std::map<std::string, std::shared_ptr<HostTables>> schemes;
  static wxWebView* keeper = nullptr;
  auto& hosts = schemes[scheme];
  bool fresh = !hosts;
  if (fresh) hosts = std::make_shared<HostTables>();
  (*hosts)[host] = std::move(table);
  if (!fresh) return;
  if (!keeper) keeper = wxWebView::New(wxWebViewBackendDefault);
  keeper->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new EmbeddedHandler(scheme, hosts)));
}

}  // namespace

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

void CHtmlDialog::ShowPage(const PageSource& source) {
  source_ = source;
  loaded_ = failed_ = false;
  if (script_) script_->Detach();
  script_.reset();
  if (source_.embedded) RegisterEmbeddedPages(source_.origin.scheme, source_.host, source_.embedded);
  if (!web_) {
    web_ = wxWebView::New(wxWebViewBackendDefault);
    // The browser starts on a blank page; the bridge is attached before the
    // program's page loads, and scripts wait for that page's own load.
    web_->Create(this, wxID_ANY, "about:blank");
    web_->EnableContextMenu(false);
    web_->EnableAccessToDevTools(false);
    web_->AddScriptMessageHandler(kHandlerName);
    web_->AddUserScript(FromUtf8(BridgePageScript(kHandlerName)), wxWEBVIEW_INJECT_AT_DOCUMENT_END);
    web_->Bind(wxEVT_WEBVIEW_NAVIGATING, &CHtmlDialog::OnNavigating, this);
    web_->Bind(wxEVT_WEBVIEW_NEWWINDOW, &CHtmlDialog::OnNewWindow, this);
    web_->Bind(wxEVT_WEBVIEW_LOADED, &CHtmlDialog::OnLoaded, this);
    web_->Bind(wxEVT_WEBVIEW_ERROR, &CHtmlDialog::OnError, this);
    web_->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &CHtmlDialog::OnScriptMessage, this);
    GetSizer()->Add(web_, 1, wxEXPAND);
    Layout();
  }
  web_->LoadURL(FromUtf8(source_.url));
}

void CHtmlDialog::OnNavigating(wxWebViewEvent& event) {
  std::string url = Utf8(event.GetURL());
  switch (JudgeNavigation(url, source_.origin)) {
    case Navigation::kAllow: return;
    case Navigation::kOpenOutside: wxLaunchDefaultBrowser(event.GetURL()); break;
    case Navigation::kVeto: break;
  }
  event.Veto();
}

void CHtmlDialog::OnNewWindow(wxWebViewEvent& event) {
  if (JudgeNavigation(Utf8(event.GetURL()), source_.origin) == Navigation::kOpenOutside)
    wxLaunchDefaultBrowser(event.GetURL());
}

void CHtmlDialog::OnLoaded(wxWebViewEvent& event) {
  std::string url = Utf8(event.GetURL());
  // The blank start page (and any other) loads too: only the page asked for
  // may be scripted.
  if (loaded_ || failed_ || url.substr(0, url.find('#')) != source_.url.substr(0, source_.url.find('#'))) return;
  loaded_ = true;
  script_ = std::make_shared<ScriptObject>(this);
  OnPageComplete();
}

void CHtmlDialog::OnError(wxWebViewEvent& event) {
  std::string url = Utf8(event.GetURL());
  if (loaded_ || failed_ || url.substr(0, url.find('#')) != source_.url.substr(0, source_.url.find('#'))) return;
  failed_ = true;
  OnPageFailed();
}

void CHtmlDialog::OnScriptMessage(wxWebViewEvent& event) {
  // Handled after the browser's callback has returned: page scripts cannot
  // be run from inside it.
  CallAfter([this, text = Utf8(event.GetString())] { DispatchPageMessage(text); });
}

void CHtmlDialog::DispatchPageMessage(const std::string& text) {
  // A page script waits for its answer in a nested event loop, and a second
  // script cannot run inside it: messages that arrive meanwhile wait for it.
  if (scriptDepth_ > 0) {
    deferred_.push_back(text);
    return;
  }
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

bool CHtmlDialog::RunPageScript(const std::string& code, std::string* value) {
  if (!loaded_ || !web_) return false;
  wxString out;
  ++scriptDepth_;
  bool ok = web_->RunScript(FromUtf8(code), &out);
  --scriptDepth_;
  if (scriptDepth_ == 0 && !deferred_.empty()) {
    std::vector<std::string> waiting;
    waiting.swap(deferred_);
    CallAfter([this, waiting] {
      for (const auto& text : waiting) DispatchPageMessage(text);
    });
  }
  if (!ok) return false;
  if (value) *value = Utf8(out);
  return true;
}

std::optional<ValueMap> CHtmlDialog::ReadPageValues(const std::vector<std::string>& ids) {
  std::string json;
  if (!RunPageScript(ReadValuesScript(ids), &json)) return std::nullopt;
  return DecodeValueMap(json);
}

bool CHtmlDialog::WritePageValues(const ValueMap& values) { return RunPageScript(WriteValuesScript(values), nullptr); }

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

std::shared_ptr<IHtmlScriptObject> CHtmlDialog::PageScriptObject() { return script_; }

void CHtmlDialog::EndDialog(int result) {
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
