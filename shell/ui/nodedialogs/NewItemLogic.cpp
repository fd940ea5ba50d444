/*
 * Turns what the user enters in the node dialogs' pages into entries of the node list.
 * OnInitDialog fills the page; a click or Enter then reaches OnButtonSave, which runs the derived
 * class's Save: read and check the page's values, ask the service, change the list and store it
 * through Commit. List changes are noted in a Change, so that a failed add or save can be undone.
 * busy_ keeps a second save or a cancel out while one runs, and initialised_ tells whether OK
 * still saves or just closes the dialog.
 */
#include "shell/ui/nodedialogs/NewItemLogic.h"

#include "common/Utils.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/ui/nodedialogs/NodeDialogTexts.h"

using platform::ui::ValueMap;

namespace {

// A missing id and text that is not a number both read as 0, so an absent form_valid counts as a
// form that is not valid.
int NumberOf(const ValueMap& v, const char* id) {
  auto it = v.find(id);
  return it == v.end() ? 0 : std::atoi(it->second.c_str());
}

std::string TextOf(const ValueMap& v, const char* id) {
  auto it = v.find(id);
  return it == v.end() ? std::string() : it->second;
}

CNodeItem Fields(int nodeType, const std::string& address, const std::string& nodeName,
                 const std::string& userName, const std::string& password, const std::string& folder,
                 const std::string& title, int nodeKind, int sortCode, int listStyleCode) {
  return CNodeItem(nodeType, address, nodeName, userName, password, folder, title, nodeKind, sortCode,
                   listStyleCode);
}

// The title is passed apart from the other fields so that AddWithFreeTitle can try several titles
// with the same record. Null means that the list refused the entry.
CNodeItem* AddFields(CNodeItemList& list, const CNodeItem& f, const std::string& title) {
  return list.addNode(NodeNumber(f.nodeType), f.address, f.nodeName, f.userName, f.password, f.folder, title,
                      NodeNumber(f.nodeKind), NodeNumber(f.sortCode), NodeNumber(f.listStyleCode));
}

}  // namespace

CNewItemLogic::CNewItemLogic(INodeDialogPage& page, CNodeItemList& list, int mode, const CNodeItem* edited,
                             NodeDialogServices services, std::string language)
    : page_(page),
      list_(list),
      mode_(mode),
      services_(std::move(services)),
      language_(std::move(language)),
      startPage_(mode == 1 ? "edit" : "create") {
  // A copy, not the pointer: RemoveEdited takes the record out of the list while its values are
  // still needed for the new entry and for Undo.
  if (mode == 1 && edited) edited_ = *edited;
}

void CNewItemLogic::OnPageClick(const std::string& id) {
  if (IsSaveButton(id))
    OnButtonSave();
  else if (IsOkButton(id))
    OnOK();
  else if (IsCancelButton(id))
    OnCancel();
}

void CNewItemLogic::OnEnter() {
  if (busy_) return;
  // The same checks as a click on Save: the page's own first.
  if (initialised_) page_.CallPage("onSave", {});
  // Comes after the page's script, because ReadPage takes form_valid as it stands at this point.
  OnOK();
}

// Once the finish page or the empty page is shown, initialised_ is false and the same button or
// key closes the dialog with kDialogOk.
void CNewItemLogic::OnOK() {
  if (initialised_)
    OnButtonSave();
  else
    page_.EndWith(kDialogOk);
}

void CNewItemLogic::OnCancel() {
  // A running save goes on using the page after its nested event loops return, so the dialog must
  // not end under it.
  if (!busy_) page_.EndWith(kDialogCancel);
}

void CNewItemLogic::OnButtonSave() {
  // The web calls and message boxes run nested event loops: a second click
  // may arrive while a save runs.
  if (busy_ || !initialised_) return;
  busy_ = true;
  Save();
  // Cleared only when Save has returned, its message boxes included; clicks made until then are
  // dropped.
  busy_ = false;
}

std::optional<ValueMap> CNewItemLogic::ReadPage(std::vector<std::string> ids) {
  ids.insert(ids.end(), {"lang", "startpage", "form_valid"});
  auto values = page_.ReadValues(ids);
  if (!values) {
    LogText(SL_ERROR, "CDlgNewItem: the page's values could not be read");
    // Otherwise the result of an earlier read could still count as valid.
    formValid_ = 0;
    return std::nullopt;
  }
  formValid_ = NumberOf(*values, "form_valid");
  return values;
}

void CNewItemLogic::WriteCommonValues(ValueMap values) {
  values["lang"] = language_;
  values["startpage"] = startPage_;
  // The form counts as not valid until the page changes this value; both Save methods return at
  // once on 0.
  values["form_valid"] = "0";
  page_.WriteValues(values);
  // Called last, so that the page's script finds the values in place.
  page_.CallPage("evInit", {});
}

void CNewItemLogic::ShowString(int id) { page_.ShowMessage(LoadNodeDialogString(id, language_)); }

void CNewItemLogic::ShowFinishPage() {
  // From here on OnOK ends the dialog instead of saving a second time.
  initialised_ = false;
  page_.CallPage("gotoFinishPage", {});
}

// Adds the entry under its own title or, if that is taken, under the first free numbered one: with
// "Home" and "Home (2)" in the list, the loop tries "Home", "Home (2)" and then adds "Home (3)".
// Returns null when the list refuses a title that is not taken.
CNodeItem* CNewItemLogic::AddWithFreeTitle(Change& change, const char* who, const CNodeItem& fields) {
  std::string title = fields.title;
  for (int n = 2;; ++n) {
    if (CNodeItem* added = AddFields(list_, fields, title)) {
      // The title really used, not the one asked for: Undo removes entries by title.
      change.added.push_back(title);
      return added;
    }
    LogText(SL_WARNING, FormatText("%s::OnButtonSave(): CNodeItemList::addNode() failed with arg: \"%s\"",
                                   who, title.c_str()));
    // A free title that still cannot be added holds a field the file cannot
    // store: retrying would not help.
    if (!list_.lookup(title)) return nullptr;
    title = FormatText("%s (%d)", fields.title.c_str(), n);
  }
}

// For an edited entry, which keeps its title: a refusal is final and no number is appended.
// RemoveEdited has to run first, or the old entry would still hold the title.
CNodeItem* CNewItemLogic::AddExact(Change& change, const char* who, const CNodeItem& fields) {
  CNodeItem* added = AddFields(list_, fields, fields.title);
  if (added)
    change.added.push_back(fields.title);
  else
    LogText(SL_ERROR, FormatText("%s::OnButtonSave(): CNodeItemList::addNode() failed with arg: \"%s\"", who,
                                 fields.title.c_str()));
  return added;
}

void CNewItemLogic::RemoveEdited(Change& change, const char* who) {
  if (list_.remove(edited_->title) != 0) {
    LogText(SL_ERROR, FormatText("%s::OnButtonSave(): CNodeItemList::remove() failed with arg: \"%s\"", who,
                                 edited_->title.c_str()));
    return;  // gone already: nothing to put back
  }
  // Set only after the removal succeeded, so Undo puts back just what was taken out.
  change.removed = *edited_;
}

void CNewItemLogic::Undo(const Change& change) {
  // New entries go first: an edited entry has the same title as the one it replaced, and the old
  // one can return only when that title is free.
  for (auto it = change.added.rbegin(); it != change.added.rend(); ++it) list_.remove(*it);
  if (change.removed) AddFields(list_, *change.removed, change.removed->title);
}

// The last step of a save that changed the list. It stores the list through the owner's function
// or, if none is set, through the list itself; any result but 0 is a failure. The changes are then
// undone in memory, and the dialog stays open with initialised_ still set.
bool CNewItemLogic::Commit(Change& change, const char* who, CNodeItem* result) {
  if ((services_.saveNodeList ? services_.saveNodeList() : list_.save()) != 0) {
    LogText(SL_ERROR, FormatText("%s::OnButtonSave(): CNodeItemList::save() failed!", who));
    Undo(change);
    ShowString(IDS_MSG_SAVE_FAILED);
    return false;
  }
  // Assigned only after the list was stored: after Undo the pointer would refer to an entry that
  // has been removed.
  resultNode_ = result;
  ShowFinishPage();
  return true;
}

// ---------------------------------------------------------------------------

CNewNodeLogic::CNewNodeLogic(INodeDialogPage& page, CNodeItemList& list, int mode, const CNodeItem* edited,
                             NodeDialogServices services, std::string language)
    : CNewItemLogic(page, list, mode, edited, std::move(services), std::move(language)) {}

void CNewNodeLogic::OnInitDialog() {
  initialised_ = true;
  if (edited_) {
    page_.SetWindowTitle(LoadNodeDialogString(IDS_EDIT_NODE_TITLE, language_));
    nodeName_ = edited_->nodeName;
    email_ = edited_->userName;
    password_ = edited_->password;
    title_ = edited_->title;
    device_ = NodeNumber(edited_->nodeKind);
  } else {
    page_.SetWindowTitle(LoadNodeDialogString(IDS_ADD_NODE_TITLE, language_));
    // Only a starting value: the save methods replace it with the account's title, the node name
    // or the e-mail address.
    title_ = LoadNodeDialogString(IDS_NEW_NODE, language_);
  }
  WriteCommonValues({{"device", std::to_string(device_)},
                     {"node", nodeName_.empty() ? "(null)" : nodeName_},
                     {"email", email_},
                     {"pass", password_},
                     {"selected", ""}});
}

std::string CNewNodeLogic::CompleteAddress(int kind, const std::string& address,
                                           const ServiceEndpoints& endpoints) {
  if (address.empty()) return kind == kDiskNodeKind ? endpoints.diskApi : endpoints.nodeService;
  if (kind == kDiskNodeKind) return "https://" + address;
  return "http://" + address + (address.find(':') == std::string::npos ? ":8081" : "");
}

// The objects stand in the order of the accounts, and SaveSelected matches the page's answer to
// them by position, so neither side may sort or skip. The texts go through JsonQuote because names
// may hold quotes or backslashes.
std::string CNewNodeLogic::DeviceListJson(const std::vector<std::unique_ptr<CNodeItem>>& accounts) {
  std::string out = "[";
  for (size_t i = 0; i < accounts.size(); ++i) {
    const CNodeItem& a = *accounts[i];
    std::string kindName;
    GetNodeKindName(a, kindName);
    std::string nodeName = IsDiskNode(a) ? "Corvane Online Disk" : a.nodeName;
    out += (i ? "," : "") + std::string("{\"nodeName\":") + platform::ui::JsonQuote(nodeName) +
           ",\"deviceName\":" + platform::ui::JsonQuote(kindName) +
           ",\"deviceIdx\":" + platform::ui::JsonQuote(std::to_string(NodeNumber(a.nodeKind))) + "}";
  }
  return out + "]";
}

void CNewNodeLogic::Save() {
  auto values = ReadPage({"device", "node", "email", "pass", "selected"});
  if (!values || formValid_ == 0) return;
  // Device 0 asks for all devices of the account, so it is accepted only when adding; an edited
  // entry needs one device, from 1 to 9 but not 2.
  device_ = NumberOf(*values, "device");
  email_ = TextOf(*values, "email");
  password_ = TextOf(*values, "pass");
  // The page checked these; the dialog does not rely on it.
  if (email_.empty() || password_.empty() || device_ < 0 || device_ > 9 || device_ == 2 ||
      (edited_ && device_ == 0)) {
    LogText(SL_WARNING, "CDlgNewNode::OnButtonSave(): the page's values were refused");
    return;
  }
  // The second pass of adding all devices: the accounts are already loaded and the page holds the
  // user's choice.
  if (selectPass_)
    SaveSelected(TextOf(*values, "selected"));
  else if (!edited_ && device_ == 0)
    SaveAllDevices();
  else
    SaveOneDevice();
}

// Reads a list such as "[true,false,true]", one word for each account in the order of
// DeviceListJson, and erases the accounts marked false. Here the first and third stay and are
// added to the node list.
void CNewNodeLogic::SaveSelected(const std::string& selectedText) {
  std::string selected = selectedText;
  if (!selected.empty() && selected.front() == '[') selected.erase(0, 1);
  if (!selected.empty() && selected.back() == ']') selected.pop_back();
  size_t pos = 0;
  for (auto it = accounts_.begin(); it != accounts_.end();) {
    size_t comma = selected.find(',', pos);
    std::string item =
        pos > selected.size()
            ? ""
            : selected.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // One past the end marks the text as used up: "true,false,true" has 15 characters, so pos
    // becomes 16 and further accounts get an empty word. They are kept, since only the word false
    // removes one.
    pos = comma == std::string::npos ? selected.size() + 1 : comma + 1;
    it = item == "false" ? accounts_.erase(it) : it + 1;
  }
  // With no account left, the node list is neither changed nor stored.
  if (accounts_.empty()) {
    ShowFinishPage();
    return;
  }
  Change change;
  CNodeItem* last = nullptr;
  for (const auto& a : accounts_) {
    int kind = NodeNumber(a->nodeKind);
    title_ = a->title;
    LogText(SL_INFO, "CDlgNewNode::OnButtonSave() saving created node...");
    CNodeItem* added = AddWithFreeTitle(
        change, "CDlgNewNode",
        Fields(NodeNumber(a->nodeType), CompleteAddress(kind, a->address, services_.endpoints), a->nodeName,
               a->userName, a->password, a->folder, title_, kind, NodeNumber(a->sortCode),
               NodeNumber(a->listStyleCode)));
    if (!added) {
      // All or nothing: the accounts added in earlier rounds are taken out again.
      Undo(change);
      ShowString(IDS_MSG_SAVE_FAILED);
      return;
    }
    last = added;
  }
  if (Commit(change, "CDlgNewNode", last)) {
    selectPass_ = false;
    accounts_.clear();
  }
}

// The first pass only fetches the accounts and shows them for selection; the node list is not
// touched until SaveSelected.
void CNewNodeLogic::SaveAllDevices() {
  if (services_.getVnAccounts(email_, password_, accounts_) != 200) {
    LogText(SL_ERROR, "CDlgNewNode::OnButtonSave(): CCorvaneApi::GetVnAccounts() failed!");
    accounts_.clear();
    ShowString(IDS_MSG_NODES_FAILED);
    return;
  }
  if (accounts_.empty()) {
    // Makes the next OK or Enter close the dialog, as there is nothing to save.
    initialised_ = false;
    page_.CallPage("gotoEmptyPage", {});
    return;
  }
  initialised_ = true;
  // Sends the next Save to SaveSelected instead of asking the service for the accounts again.
  selectPass_ = true;
  page_.CallPage("gotoSelectPage", {DeviceListJson(accounts_)});
}

// Asks the service before the list is changed, so a failed call needs no undo. The answer supplies
// the node name and perhaps a proxy, which becomes the address.
void CNewNodeLogic::SaveOneDevice() {
  std::string nodeName, proxy;
  if (services_.getVnAccount(device_, email_, password_, nodeName, proxy) != 200) {
    LogText(SL_ERROR, "CDlgNewNode::OnButtonSave(): CCorvaneApi::GetVnAccount() failed!");
    ShowString(IDS_MSG_NODE_NAME_FAILED);
    return;
  }
  // A disk entry is stored without a node name; when it is new, its title falls back to the e-mail
  // address below.
  nodeName_ = device_ == kDiskNodeKind ? std::string() : nodeName;
  std::string address;
  if (!proxy.empty()) {
    address = CompleteAddress(device_, proxy, services_.endpoints);
    LogText(SL_INFO, FormatText("CDlgNewNode::OnButtonSave(): proxy detected: \"%s\"", address.c_str()));
  } else {
    address = CompleteAddress(device_, "", services_.endpoints);
    LogText(SL_INFO, FormatText("CDlgNewNode::OnButtonSave(): using default proxy: \"%s\"", address.c_str()));
  }
  Change change;
  CNodeItem* added = nullptr;
  if (edited_) {
    LogText(SL_INFO, "CDlgNewNode::OnButtonSave() saving edited node...");
    RemoveEdited(change, "CDlgNewNode");
    // Type, folder, title and the sort and list style codes come from the old entry; only the
    // account's data and address are new.
    added =
        AddExact(change, "CDlgNewNode",
                 Fields(NodeNumber(edited_->nodeType), address, nodeName_, email_, password_, edited_->folder,
                        title_, device_, NodeNumber(edited_->sortCode), NodeNumber(edited_->listStyleCode)));
  } else {
    LogText(SL_INFO, "CDlgNewNode::OnButtonSave() saving created node...");
    title_ = nodeName_.empty() ? email_ : nodeName_;
    added = AddWithFreeTitle(change, "CDlgNewNode",
                             Fields(1, address, nodeName_, email_, password_, "/", title_, device_, 0, 0));
  }
  if (!added) {
    // The old entry stays as it was.
    Undo(change);
    ShowString(IDS_MSG_SAVE_FAILED);
    return;
  }
  Commit(change, "CDlgNewNode", added);
}

// ---------------------------------------------------------------------------

CNewSharedFolderLogic::CNewSharedFolderLogic(INodeDialogPage& page, CNodeItemList& list, int mode,
                                             const CNodeItem* edited, NodeDialogServices services,
                                             std::string language)
    : CNewItemLogic(page, list, mode, edited, std::move(services), std::move(language)) {}

void CNewSharedFolderLogic::OnInitDialog() {
  initialised_ = true;
  if (edited_) {
    page_.SetWindowTitle(LoadNodeDialogString(IDS_EDIT_SHARED_FOLDER_TITLE, language_));
    nodeName_ = edited_->nodeName;
    folder_ = edited_->folder;
    title_ = edited_->title;
    // The reverse of SplitAddress: "box" and "/docs/" give "box/docs/", which splits into the same
    // two parts on the next save.
    address_ = nodeName_ + folder_;
    login_ = edited_->userName;
    password_ = edited_->password;
  } else {
    page_.SetWindowTitle(LoadNodeDialogString(IDS_ADD_SHARED_FOLDER_TITLE, language_));
    title_ = LoadNodeDialogString(IDS_NEW_SHARED_FOLDER, language_);
  }
  WriteCommonValues({{"address", address_},
                     {"login", login_},
                     {"pass", password_},
                     {"node", nodeName_},
                     {"address_domain", services_.share.domain + "/"}});
}

// Cuts at the first slash after making sure that the text ends in one: "box/docs" gives "box" and
// "/docs/". "box" alone leaves the folder "/" and is refused, as is "/docs" with its empty node
// name. The outputs may already be written when it returns false.
bool CNewSharedFolderLogic::SplitAddress(const std::string& address, std::string& nodeName,
                                         std::string& folder) {
  std::string text = address;
  if (text.empty()) return false;
  if (text.back() != '/') text += '/';
  size_t slash = text.find('/');
  nodeName = text.substr(0, slash);
  folder = text.substr(slash);
  if (nodeName.empty() || folder.empty() || folder == "/") return false;
  if (folder.front() != '/') folder.insert(0, "/");
  if (folder.back() != '/') folder += '/';
  return true;
}

// Finds the server for the shared folder, checks with the login that the folder exists there, and
// only then changes the list. A failed lookup falls back to the default server, but a failed check
// ends the save.
void CNewSharedFolderLogic::Save() {
  auto values = ReadPage({"address", "login", "pass", "node"});
  if (!values || formValid_ == 0) return;
  address_ = TextOf(*values, "address");
  login_ = TextOf(*values, "login");
  password_ = TextOf(*values, "pass");
  if (address_.empty() || login_.empty() || password_.empty()) {
    LogText(SL_WARNING, "CDlgNewSharedFolder::OnButtonSave(): the page's values were refused");
    return;
  }
  // 2-3: node name and folder.
  std::string nodeName, folder;
  if (!SplitAddress(address_, nodeName, folder)) {
    LogText(SL_ERROR,
            FormatText("CDlgNewSharedFolder::OnButtonSave(): invalid address: \"%s\"", address_.c_str()));
    ShowString(IDS_MSG_SHARED_FOLDER_FAILED);
    return;
  }
  std::string encodedFolder;
  // The encoded form serves the URLs only; the entry itself stores the plain folder.
  Utils::UrlEncode(folder, encodedFolder);
  // 4: the redirect lookup, over https, trusted only within the service's
  // domain: the answer decides where the credentials go.
  std::string lookup = services_.share.lookupUrl + "/" + nodeName + encodedFolder;
  std::string base;
  // A lookup address that is not https is never called; -1 leads to the default server, as a
  // failed call does.
  int status = lookup.starts_with("https://") ? services_.getVnRedirect(lookup, base) : -1;
  if (status == 200 && !HostWithinDomain(base, services_.share.domain)) {
    LogText(SL_ERROR,
            FormatText("CDlgNewSharedFolder::OnButtonSave(): redirect outside the service refused: \"%s\"",
                       base.c_str()));
    status = -1;
  }
  if (status == 200) {
    LogText(SL_INFO, FormatText("CDlgNewSharedFolder::OnButtonSave(): proxy detected: \"%s\"", base.c_str()));
  } else {
    LogText(SL_ERROR,
            FormatText("CDlgNewSharedFolder::OnButtonSave(): CCorvaneApi::GetVnRedirect() failed with "
                       "arg: \"%s\"",
                       lookup.c_str()));
    base = services_.share.defaultWeb;
    LogText(SL_INFO,
            FormatText("CDlgNewSharedFolder::OnButtonSave(): using default proxy: \"%s\"", base.c_str()));
  }
  // 5: the probe; a base without a port tries 80, then 8081.
  size_t prefix = base.starts_with("https:") ? 6 : base.starts_with("http:") ? 5 : 0;
  bool hasPort = base.find(':', prefix) != std::string::npos;
  std::string url;
  bool found = false;
  if (hasPort) {
    url = base + "/" + nodeName + encodedFolder;
    found = services_.exist(url, login_, password_) == 200;
  } else {
    url = base + ":80/" + nodeName + encodedFolder;
    found = services_.exist(url, login_, password_) == 200;
    if (!found) {
      url = base + ":8081/" + nodeName + encodedFolder;
      found = services_.exist(url, login_, password_) == 200;
      // The entry must keep the port that answered; a success on 80 leaves base without one.
      if (found) base += ":8081";
    }
  }
  if (!found) {
    LogText(SL_ERROR,
            FormatText("CDlgNewSharedFolder::OnButtonSave(): CCrvFtWebDav::_EXIST() failed with arg: \"%s\"",
                       url.c_str()));
    ShowString(IDS_MSG_SHARED_FOLDER_FAILED);
    return;
  }
  base = base.substr(0, 259);
  LogText(SL_INFO, FormatText("CDlgNewSharedFolder::OnButtonSave(): proxy verified: \"%s\"", base.c_str()));
  // Taken over only after the check, so a failed attempt leaves the former node name and folder in
  // place.
  nodeName_ = nodeName;
  folder_ = folder;
  Change change;
  CNodeItem* added = nullptr;
  if (edited_) {
    LogText(SL_INFO, "CDlgNewSharedFolder::OnButtonSave() saving edited shfolder...");
    RemoveEdited(change, "CDlgNewSharedFolder");
    added = AddExact(change, "CDlgNewSharedFolder",
                     Fields(NodeNumber(edited_->nodeType), base, nodeName_, login_, password_, folder_,
                            title_, NodeNumber(edited_->nodeKind), NodeNumber(edited_->sortCode),
                            NodeNumber(edited_->listStyleCode)));
  } else {
    LogText(SL_INFO, "CDlgNewSharedFolder::OnButtonSave() saving created shfolder...");
    // title_ holds the same general text for each new folder in a language, so AddWithFreeTitle
    // numbers the second and later ones.
    added = AddWithFreeTitle(change, "CDlgNewSharedFolder",
                             Fields(2, base, nodeName_, login_, password_, folder_, title_, 0, 0, 0));
  }
  if (!added) {
    // Also brings back the edited entry if RemoveEdited had taken it out.
    Undo(change);
    ShowString(IDS_MSG_SAVE_FAILED);
    return;
  }
  Commit(change, "CDlgNewSharedFolder", added);
}
