// The decisions of the node dialogs, apart from their window: what the page
// shows at start, what a Save adds to the node list and saves, which message
// a failure shows, and when the dialog ends. CNewNodeLogic is the face of
// CDlgNewNode (account nodes found through the node registry),
// CNewSharedFolderLogic that of CDlgNewSharedFolder (a shared folder reached
// through the redirect lookup and WebDAV).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/HtmlBridge.h"
#include "shell/storage/nodes/NodeItem.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "shell/ui/nodedialogs/NodeDialogServices.h"

// Dialog results (the values of IDOK and IDCANCEL).
constexpr int kDialogOk = 1;
constexpr int kDialogCancel = 2;

// What the logic needs of its dialog and page.
class INodeDialogPage {
 public:
  virtual ~INodeDialogPage() = default;
  virtual std::optional<platform::ui::ValueMap> ReadValues(const std::vector<std::string>& ids) = 0;
  virtual bool WriteValues(const platform::ui::ValueMap& values) = 0;
  // A page function through CHtmlScript.
  virtual bool CallPage(const std::string& name, const std::vector<std::string>& args) = 0;
  // A message box with OK and the exclamation icon.
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void SetWindowTitle(const std::string& text) = 0;
  virtual void EndWith(int result) = 0;
};

class CNewItemLogic {
 public:
  // mode 0 create, 1 edit; the edited node's fields are copied here, so the
  // caller's record may go away while the dialog runs.
  CNewItemLogic(INodeDialogPage& page, CNodeItemList& list, int mode, const CNodeItem* edited,
                NodeDialogServices services, std::string language);
  virtual ~CNewItemLogic() = default;

  // The page has loaded: fills it and sets the window title.
  virtual void OnInitDialog() = 0;
  // A click on an element of the page's event map.
  void OnPageClick(const std::string& id);
  // Enter in the page: the page's own check, then as OnOK.
  void OnEnter();
  // Enter and "ButtonOK": Save while the input is shown, else end with kDialogOk.
  void OnOK();
  void OnCancel();
  void OnButtonSave();

  // Clear once a result page was shown: a configuration was saved (or the
  // account had nothing to add).
  bool Initialised() const { return initialised_; }
  // The record added by the last successful save (null when none).
  CNodeItem* ResultNode() const { return resultNode_; }
  const std::string& Language() const { return language_; }

 protected:
  // The dialog's save; runs only while no other save runs.
  virtual void Save() = 0;
  virtual bool IsSaveButton(const std::string& id) const { return id == "ButtonSave"; }
  virtual bool IsOkButton(const std::string& id) const { return id == "ButtonOK"; }
  virtual bool IsCancelButton(const std::string& id) const { return id == "ButtonCancel"; }

  // Reads the page's values; null (after logging) when the page cannot be
  // read. form_valid goes to formValid_.
  std::optional<platform::ui::ValueMap> ReadPage(std::vector<std::string> ids);
  void WriteCommonValues(platform::ui::ValueMap values);
  void ShowString(int id);
  // Shows the completion panel (the base OnButtonSave of the dialogs).
  void ShowFinishPage();

  // Changes of one save, undone as a whole when it cannot be kept.
  struct Change {
    std::vector<std::string> added;
    std::optional<CNodeItem> removed;
  };
  // Adds under the title, or "%s (%d)" from 2 while the title is taken.
  CNodeItem* AddWithFreeTitle(Change& change, const char* who, const CNodeItem& fields);
  // Adds under exactly the title (edit mode).
  CNodeItem* AddExact(Change& change, const char* who, const CNodeItem& fields);
  void RemoveEdited(Change& change, const char* who);
  void Undo(const Change& change);
  // Saves the list; on failure undoes the change and shows the message. True
  // when saved.
  bool Commit(Change& change, const char* who, CNodeItem* result);

  INodeDialogPage& page_;
  CNodeItemList& list_;
  int mode_;
  std::optional<CNodeItem> edited_;
  NodeDialogServices services_;
  std::string language_;
  std::string startPage_;
  CNodeItem* resultNode_ = nullptr;
  int formValid_ = 0;
  bool initialised_ = true;
  bool busy_ = false;
};

class CNewNodeLogic : public CNewItemLogic {
 public:
  CNewNodeLogic(INodeDialogPage& page, CNodeItemList& list, int mode, const CNodeItem* edited,
                NodeDialogServices services, std::string language);
  void OnInitDialog() override;
  // The JSON device list of the select page.
  static std::string DeviceListJson(const std::vector<std::unique_ptr<CNodeItem>>& accounts);
  // An account's address as the node list keeps it.
  static std::string CompleteAddress(int kind, const std::string& address, const ServiceEndpoints& endpoints);

 protected:
  void Save() override;
  bool IsSaveButton(const std::string& id) const override {
    return id == "ButtonSave" || id == "ButtonSave_SelectPage";
  }
  bool IsOkButton(const std::string& id) const override { return id == "ButtonOK" || id == "ButtonOK_PageEmpty"; }
  bool IsCancelButton(const std::string& id) const override {
    return id == "ButtonCancel" || id == "ButtonCancel_SelectPage";
  }

 private:
  void SaveSelected(const std::string& selected);
  void SaveAllDevices();
  void SaveOneDevice();

  int device_ = 0;
  bool selectPass_ = false;
  std::string nodeName_, email_, password_, title_;
  std::vector<std::unique_ptr<CNodeItem>> accounts_;
};

class CNewSharedFolderLogic : public CNewItemLogic {
 public:
  CNewSharedFolderLogic(INodeDialogPage& page, CNodeItemList& list, int mode, const CNodeItem* edited,
                        NodeDialogServices services, std::string language);
  void OnInitDialog() override;
  // Node name and folder ("/f/") of an address "node/f"; false when either
  // is empty.
  static bool SplitAddress(const std::string& address, std::string& nodeName, std::string& folder);

 protected:
  void Save() override;

 private:
  std::string address_, login_, password_, nodeName_, folder_, title_;
};
