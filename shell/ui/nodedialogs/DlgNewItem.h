// The node dialogs of the shell: CDlgNewNode adds or edits an account node,
// CDlgNewSharedFolder a shared folder. Each is an HTML dialog (its page is a
// compiled-in resource) whose decisions live in the plain classes of
// NewItemLogic.h.
//
// Entry points for a frame or view:
//   NodeDialogResult r = RunNewNodeDialog(parent, nodeList);             // "Add Node"
//   NodeDialogResult r = RunNewNodeDialog(parent, nodeList, 1, &node);   // edit a node
//   RunNewSharedFolderDialog(parent, nodeList[, 1, &node]);              // shared folders
// They run the dialog modally and return its result (kDialogOk,
// kDialogCancel, or the value given to EndFromFrame) and whether a
// configuration was saved (then refresh every frame). The node list is saved
// by the dialog. In edit mode the edited record is replaced: the caller's
// pointer to it is not valid afterwards. A frame that must end a running
// dialog (WM_END_MODAL) calls EndFromFrame on the object it holds.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/HtmlDialog.h"
#include "platform/ui/HtmlScript.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "shell/ui/nodedialogs/NewItemLogic.h"
#include "shell/ui/nodedialogs/NodeDialogServices.h"

class CDlgNewItem : public platform::ui::CHtmlDialog, public CHtmlScript, protected INodeDialogPage {
 public:
  ~CDlgNewItem() override;

  // Loads the page; the logic fills it once it has loaded.
  void Start();
  // WM_END_MODAL: ends the dialog with the value.
  void EndFromFrame(int result) { CHtmlDialog::EndDialog(result); }

  bool Saved() const { return !logic_->Initialised(); }
  CNodeItem* ResultNode() const { return logic_->ResultNode(); }
  CNewItemLogic& Logic() { return *logic_; }
  // Replaces the message boxes of the dialog's failures (tests).
  void SetMessageSink(std::function<void(const std::string&)> sink) { messageSink_ = std::move(sink); }

 protected:
  CDlgNewItem(wxWindow* parent, int htmlResource);
  void SetLogic(std::unique_ptr<CNewItemLogic> logic) { logic_ = std::move(logic); }
  INodeDialogPage& Page() { return *this; }

  // CHtmlDialog
  void OnPageComplete() override;
  void OnPageFailed() override;
  void OnPageClick(const std::string& id) override;
  void OnPageEnter() override;
  void OnPageEscape() override;
  void OnCloseRequest() override;

  // INodeDialogPage
  std::optional<platform::ui::ValueMap> ReadValues(const std::vector<std::string>& ids) override;
  bool WriteValues(const platform::ui::ValueMap& values) override;
  bool CallPage(const std::string& name, const std::vector<std::string>& args) override;
  void ShowMessage(const std::string& text) override;
  void SetWindowTitle(const std::string& text) override;
  void EndWith(int result) override;

 private:
  int htmlResource_;
  std::unique_ptr<CNewItemLogic> logic_;
  std::function<void(const std::string&)> messageSink_;
};

class CDlgNewNode : public CDlgNewItem {
 public:
  CDlgNewNode(CNodeItemList& list, int mode, const CNodeItem* edited, wxWindow* parent,
              NodeDialogServices services = NodeDialogServices::Real());
};

class CDlgNewSharedFolder : public CDlgNewItem {
 public:
  CDlgNewSharedFolder(CNodeItemList& list, int mode, const CNodeItem* edited, wxWindow* parent,
                      NodeDialogServices services = NodeDialogServices::Real());
};

struct NodeDialogResult {
  int result = kDialogCancel;
  bool saved = false;
};
// `save` saves the changed list through its owner (unset: the list itself).
NodeDialogResult RunNewNodeDialog(wxWindow* parent, CNodeItemList& list, int mode = 0,
                                  const CNodeItem* edited = nullptr, std::function<int()> save = {});
NodeDialogResult RunNewSharedFolderDialog(wxWindow* parent, CNodeItemList& list, int mode = 0,
                                          const CNodeItem* edited = nullptr, std::function<int()> save = {});
