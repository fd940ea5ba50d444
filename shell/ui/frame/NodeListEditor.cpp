/*
 * Changes the application's node list for one frame, with titles as the keys. Delete and Rename
 * alter the list in memory first and save it afterwards; when the save fails, the failure is shown
 * and the change in memory stays. Edit and Delete begin with IsFree, while CheckConfiguration and
 * Rename do without it, so a caller that needs that test makes it first.
 */
#include "shell/ui/frame/NodeListEditor.h"

#include <wx/msgdlg.h>

#include "platform/text/Text.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/ui/app/ShellStrings.h"
#include "shell/ui/app/SkyfoldApp.h"
#include "shell/ui/browse/ItemNames.h"
#include "shell/ui/dialogs/DlgModalDialog.h"
#include "shell/ui/frame/MainFrame.h"
#include "shell/ui/frame/SkyfoldView.h"

namespace {

wxString Text(int id) { return wxString::FromUTF8(ShellString(id)); }

// What a node title may not hold besides what the node file refuses.
bool UsableNodeTitle(const std::string& title) {
  if (title.empty() || title == "." || title == "..") return false;
  return title.find_first_of("\\/:*?\"<>") == std::string::npos;
}

}  // namespace

bool CNodeListEditor::IsFree() {
  CSkyfoldApp& app = frame_.app();
  // Several open frames win over a running transfer, so at most one message is shown; 0 stands for
  // free.
  const int message = app.frames().size() > 1 ? 200 : app.IsAsyncTransferRunning() ? 211 : 0;
  if (message) wxMessageBox(Text(message), Text(800), wxOK | wxICON_INFORMATION, &frame_);
  return message == 0;
}

// A disk node needs an address, a user name and a password. Other nodes need a node name as well,
// and either a kind other than 0 or type 2. The dialog opens for types 1 and 2 alone; an
// incomplete node of another type gives false at once.
bool CNodeListEditor::CheckConfiguration(const std::string& title) {
  CNodeItem* node = frame_.app().nodeList().lookup(title);
  if (!node) return false;
  const bool secrets = !node->address.empty() && !node->userName.empty() && !node->password.empty();
  if (IsDiskNode(*node) && secrets) return true;
  if ((NodeNumber(node->nodeKind) != 0 || NodeNumber(node->nodeType) == 2) && secrets &&
      !node->nodeName.empty())
    return true;
  // Incomplete: the node's dialog in edit mode.
  const int type = NodeNumber(node->nodeType);
  if ((type != 1 && type != 2) || !CMainFrame::nodeDialogHooks().edit) return false;
  auto [result, saved] = CMainFrame::nodeDialogHooks().edit(frame_, title);
  if (result == kEndModalCloseFrameAfter) {
    // The close waits until the event in hand is done, so the frame does not go away while this
    // call still runs inside it.
    frame_.CallAfter([frame = &frame_] { frame->Close(true); });
    return false;
  }
  return (result == 1 || result == 2) && saved;
}

void CNodeListEditor::Edit(const std::string& title) {
  if (!IsFree()) return;
  if (!frame_.app().nodeList().lookup(title)) {
    LogText(SL_WARNING, "CSkyfoldView::_NodeView_OnFileEdit(): CNodeItemList::lookup() failed with arg: \"" +
                            title + "\"");
  } else if (CMainFrame::nodeDialogHooks().edit) {
    auto [result, saved] = CMainFrame::nodeDialogHooks().edit(frame_, title);
    (void)saved;
    if (result == kEndModalCloseFrameAfter) {
      frame_.CallAfter([frame = &frame_] { frame->Close(true); });
      return;
    }
  }
  frame_.ShowNodeListRoot();
}

void CNodeListEditor::Delete(const std::vector<std::string>& titles) {
  if (titles.empty() || !IsFree()) return;
  const std::string question = ShellString(213) + NamesForQuestion(titles);
  if (wxMessageBox(wxString::FromUTF8(question), Text(800), wxYES_NO | wxICON_QUESTION, &frame_) != wxYES)
    return;
  CNodeItemList& list = frame_.app().nodeList();
  // A title that cannot be removed is logged and the others still go; the list is saved once,
  // after the loop.
  for (const std::string& title : titles)
    if (list.remove(title) != 0)
      LogText(SL_ERROR,
              "CSkyfoldView::_NodeView_OnFileDelete(): CNodeItemList::remove() failed with arg: \"" + title +
                  "\"");
  if (frame_.app().SaveNodeList() != 0) {
    LogText(SL_ERROR, "CSkyfoldView::_NodeView_OnFileDelete(): CNodeItemList::save() failed!");
    frame_.view()->ShowActionFailure(-1);
  }
  frame_.ShowNodeListRoot();
}

CNodeListEditor::Renamed CNodeListEditor::Rename(const std::string& from, const std::string& to) {
  CNodeItemList& list = frame_.app().nodeList();
  // The same title in other case is no rename.
  if (platform::EqualsIgnoreCaseAscii(to, from)) return {};
  // A title already in the list is told apart from an unusable one: the first gives 227, the
  // second 225.
  if (list.lookup(to)) return {false, 227};
  if (!UsableNodeTitle(to)) return {false, 225};
  CNodeItem* node = list.lookup(from);
  if (!node) {
    LogText(SL_ERROR,
            "CSkyfoldView::RenameNode(): CNodeItemList::lookup() failed with arg: \"" + from + "\"");
    return {};
  }
  // The new record first: a title the node file cannot hold loses nothing.
  CNodeItem copy(*node);
  if (!list.addNode(NodeNumber(copy.nodeType), copy.address, copy.nodeName, copy.userName, copy.password,
                    copy.folder, to, NodeNumber(copy.nodeKind), NodeNumber(copy.sortCode),
                    NodeNumber(copy.listStyleCode)))
    return {false, 225};
  if (list.remove(from) != 0) {
    LogText(SL_ERROR,
            "CSkyfoldView::RenameNode(): CNodeItemList::remove() failed with arg: \"" + from + "\"");
    // Takes the new record back, so that the list does not keep the node under both titles.
    list.remove(to);
    return {};
  }
  if (frame_.app().SaveNodeList() != 0) {
    LogText(SL_ERROR, "CSkyfoldView::RenameNode(): CNodeItemList::save() failed!");
    frame_.view()->ShowActionFailure(-1);
  }
  frame_.UpdateWindowTitle("/");
  return {true, 0};
}
