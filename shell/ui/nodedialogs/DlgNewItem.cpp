/*
 * Joins an HTML page to the logic object that decides what the dialog does. Start loads the page;
 * once it is complete, the script object is set and the logic fills the page. Clicks, keys and
 * close requests go to the logic, which comes back through the INodeDialogPage methods to read and
 * write values, call the page's script, show messages and end the dialog. The derived constructors
 * must set the logic before Start, because the event methods use it without a check.
 */
#include "shell/ui/nodedialogs/DlgNewItem.h"

#include <wx/msgdlg.h>

#include "shell/ui/nodedialogs/NodeDialogPages.h"

namespace {

// The dialogs' client area: the page's panels and their margin.
const wxSize kClientSize(440, 430);

// The deleter does nothing: NodeDialogPages() returns a reference to an object this code does not
// own, so the shared pointer must not destroy it.
std::shared_ptr<const platform::ui::EmbeddedResources> Pages() {
  return std::shared_ptr<const platform::ui::EmbeddedResources>(
      &NodeDialogPages(), [](const platform::ui::EmbeddedResources*) {});
}

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

}  // namespace

// The numbers are those the two derived constructors pass; a further dialog needs its own case
// here.
const char* NodeDialogPageFile(int htmlResource) {
  switch (htmlResource) {
    case 103:
      return "DlgNewNode.html";
    case 104:
      return "DlgNewSharedFolder.html";
    default:
      return "";
  }
}

// The logic is not created here: it needs Page(), and only the derived class knows which logic to
// build.
CDlgNewItem::CDlgNewItem(wxWindow* parent, int htmlResource)
    : CHtmlDialog(parent, wxEmptyString, kClientSize), htmlResource_(htmlResource) {
  SetErrorBox([this](const std::string& text) {
    wxMessageBox(FromUtf8(text), GetTitle(), wxOK | wxICON_ERROR, this);
  });
}

CDlgNewItem::~CDlgNewItem() = default;

void CDlgNewItem::Start() {
  ShowPage(platform::ui::PageSource::Embedded(kShellPageScheme, kShellPageHost, Pages(),
                                              NodeDialogPageFile(htmlResource_)));
}

void CDlgNewItem::OnPageComplete() {
  // Must come before OnInitDialog, which calls the page's evInit as its last step. Without a
  // script object the logic is never initialised, so a save does nothing.
  SetScriptObject(PageScriptObject());
  if (!HasScriptObject()) {
    ReportMissingScriptObject();
    return;
  }
  logic_->OnInitDialog();
}

void CDlgNewItem::OnPageFailed() {
  // Drops the object of a page that may have been loaded earlier, so no script call goes to it.
  SetScriptObject(nullptr);
  ReportMissingScriptObject();
}

void CDlgNewItem::OnPageClick(const std::string& id) { logic_->OnPageClick(id); }
void CDlgNewItem::OnPageEnter() { logic_->OnEnter(); }
void CDlgNewItem::OnPageEscape() { logic_->OnCancel(); }
// Closing the window counts as Cancel and is likewise ignored while a save runs.
void CDlgNewItem::OnCloseRequest() { logic_->OnCancel(); }

std::optional<platform::ui::ValueMap> CDlgNewItem::ReadValues(const std::vector<std::string>& ids) {
  return ReadPageValues(ids);
}

bool CDlgNewItem::WriteValues(const platform::ui::ValueMap& values) { return WritePageValues(values); }

bool CDlgNewItem::CallPage(const std::string& name, const std::vector<std::string>& args) {
  return CallScript(name, args);
}

void CDlgNewItem::ShowMessage(const std::string& text) {
  if (messageSink_)
    messageSink_(text);
  else
    wxMessageBox(FromUtf8(text), GetTitle(), wxOK | wxICON_EXCLAMATION, this);
}

void CDlgNewItem::SetWindowTitle(const std::string& text) { SetTitle(FromUtf8(text)); }
void CDlgNewItem::EndWith(int result) { CHtmlDialog::EndDialog(result); }

CDlgNewNode::CDlgNewNode(CNodeItemList& list, int mode, const CNodeItem* edited, wxWindow* parent,
                         NodeDialogServices services)
    : CDlgNewItem(parent, 103) {
  SetLogic(std::make_unique<CNewNodeLogic>(Page(), list, mode, edited, std::move(services),
                                           platform::ui::UiLanguage()));
}

CDlgNewSharedFolder::CDlgNewSharedFolder(CNodeItemList& list, int mode, const CNodeItem* edited,
                                         wxWindow* parent, NodeDialogServices services)
    : CDlgNewItem(parent, 104) {
  SetLogic(std::make_unique<CNewSharedFolderLogic>(Page(), list, mode, edited, std::move(services),
                                                   platform::ui::UiLanguage()));
}

namespace {

NodeDialogResult RunDialog(CDlgNewItem& dialog) {
  // Loading starts before ShowModal, which returns only when the dialog has ended. Saved() is read
  // afterwards, while the caller's dialog object still exists.
  dialog.Start();
  NodeDialogResult r;
  r.result = dialog.ShowModal();
  r.saved = dialog.Saved();
  return r;
}

}  // namespace

NodeDialogResult RunNewNodeDialog(wxWindow* parent, CNodeItemList& list, int mode, const CNodeItem* edited,
                                  std::function<int()> save) {
  NodeDialogServices services = NodeDialogServices::Real();
  // An empty function replaces the default too; the logic then saves through the list itself.
  services.saveNodeList = std::move(save);
  CDlgNewNode dialog(list, mode, edited, parent, std::move(services));
  return RunDialog(dialog);
}

NodeDialogResult RunNewSharedFolderDialog(wxWindow* parent, CNodeItemList& list, int mode,
                                          const CNodeItem* edited, std::function<int()> save) {
  NodeDialogServices services = NodeDialogServices::Real();
  services.saveNodeList = std::move(save);
  CDlgNewSharedFolder dialog(list, mode, edited, parent, std::move(services));
  return RunDialog(dialog);
}
