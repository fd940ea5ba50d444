// The view's item commands beside the rows' own: a file opened for editing
// and the upload question when its editor is done, shortcut files, the node
// configurations of the node view, and the message of a failed action.
#include <glib.h>
#include <unistd.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/storage/engine/CrvFileMonitor.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileTransferService.h"
#include "shell/ui/app/ShellStrings.h"
#include "shell/ui/app/SkyfoldApp.h"
#include "shell/ui/browse/ActionFailure.h"
#include "shell/ui/browse/ItemNames.h"
#include "shell/ui/browse/ItemShortcuts.h"
#include "shell/ui/desktop/DesktopLauncher.h"
#include "shell/ui/desktop/EditedFiles.h"
#include "shell/ui/dialogs/DlgModalDialog.h"
#include "shell/ui/dialogs/DlgNotifier.h"
#include "shell/ui/dialogs/DlgProgress.h"
#include "shell/ui/frame/MainFrame.h"
#include "shell/ui/frame/NodeListEditor.h"
#include "shell/ui/frame/SkyfoldView.h"

namespace {

wxString Text(int id) { return wxString::FromUTF8(ShellString(id)); }

bool IsEntry(ViewItemKind kind) { return kind == ITEM_ADD_NODE || kind == ITEM_ADD_SHARED_FOLDER; }

// The program itself: what a shortcut starts.
std::string ProgramPath() {
  char path[4096];
  // readlink() writes no terminating zero, so one byte of the buffer is held back for it. A failed
  // or empty read gives an empty string, which NewShortcut() takes as the signal to stop.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  return path;
}

}  // namespace

void CSkyfoldView::OpenFileRow(const ViewItemData& row) {
  const CNodeItem* node = frame_->nodeState().currentNode;
  if (!node) return;
  const std::string remotePath = currentPath_ + row.name;
  // The opening carries either a download action or an error. Without the action nothing is
  // queued: the error text goes to the log, and the user sees the message for status -1.
  EditOpening opening = OpenForEditing(frame_->nodeState().temporaryFolder, *node, remotePath);
  if (!opening.download) {
    LogText(SL_ERROR,
            "CSkyfoldView::OpenItem(): no private copy for \"" + remotePath + "\": " + opening.error);
    ShowActionFailure(-1);
    return;
  }
  frame_->SetProgressTitle(300);
  std::vector<Queued> batch;
  // The download is moved into the batch, so opening.download must not be used after this line.
  batch.push_back({"CCrvComnActionDownload", std::move(opening.download)});
  QueueBatch("CSkyfoldView::OpenItem", std::move(batch), false);
}

// Ends the watch on an edited file. A null monitor is ignored, and any message other than
// WM_FILE_CLOSED_MODIFIED finishes the monitor without a question. After a modification the user
// decides about the upload, and the monitor is marked finished whatever the answer.
void CSkyfoldView::OnFileMonitorClosed(int message, CCrvFileMonitor* monitor) {
  if (!monitor) return;
  if (message != WM_FILE_CLOSED_MODIFIED) {
    monitor->MarkFinished();
    return;
  }
  const std::string question = FormatShellString(224, monitor->GetRemotePath());
  const int answer =
      wxMessageBox(wxString::FromUTF8(question), Text(800), wxYES_NO | wxICON_QUESTION, frame_);
  if (answer == wxYES) {
    frame_->SetProgressTitle(301);
    frame_->SetProgressPreparing();
    std::vector<Queued> batch;
    // The upload is built from the monitor, so this has to come before MarkFinished(). The
    // progress window appears only if QueueBatch() accepts the batch.
    batch.push_back({"CCrvComnActionUpload", UploadOfEdit(*monitor)});
    if (QueueBatch("CSkyfoldView::OnFileMonitorClosedModified", std::move(batch), false))
      frame_->progress()->ShowProgress();
  }
  monitor->MarkFinished();
}

void CSkyfoldView::TellRenameRefused(int stringId, const std::string& name) {
  LogText(SL_WARNING, "CSkyfoldView::OnLvnEndlabeledit(): refused \"" + name + "\"");
  // After the editor has gone.
  CallAfter([this, alive = std::weak_ptr<bool>(alive_), text = FormatShellString(stringId, name)] {
    if (alive.lock()) wxMessageBox(wxString::FromUTF8(text), Text(800), wxOK | wxICON_EXCLAMATION, frame_);
  });
}

void CSkyfoldView::ShowActionFailure(int status) {
  const ActionFailureMessage message = ActionFailureMessageOf(status);
  // Of the message strings, only 207 is formatted with the status number; the others are shown as
  // they are. If there is a current node, its title, address and the current path are put in
  // front.
  std::string text =
      message.stringId == 207 ? FormatShellString(207, message.status) : ShellString(message.stringId);
  if (const CNodeItem* node = CurrentNode())
    text = "\"" + node->title + "\" (" + node->address + ")\n" + currentPath_ + "\n\n" + text;
  wxMessageBox(wxString::FromUTF8(text), Text(800), wxOK | wxICON_EXCLAMATION, frame_);
}

// Works in three steps: find the target folder, plan the shortcut from the selection, then write
// the launcher. Each step can end the command early, so no launcher is written unless both a
// folder and a plan exist. The routine name only serves the log lines.
void CSkyfoldView::NewShortcut(int command) {
  const char* routine = command == ID_FILE_NEW_SHORTCUT_DESKTOP  ? "CSkyfoldView::OnFileNewShortcutDesktop"
                        : command == ID_FILE_NEW_SHORTCUT_MYDOCS ? "CSkyfoldView::OnFileNewShortcutMyDocs"
                                                                 : "CSkyfoldView::OnFileNewShortcutCustom";
  std::string folder;
  if (command == ID_FILE_NEW_SHORTCUT_CUSTOM) {
    wxDirDialog dialog(frame_, Text(216), wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) {
      LogText(SL_WARNING, std::string(routine) + "(): SHBrowseForFolder() returned NULL!");
      return;
    }
    folder = std::string(dialog.GetPath().utf8_str());
  } else {
    const char* special = g_get_user_special_dir(
        command == ID_FILE_NEW_SHORTCUT_DESKTOP ? G_USER_DIRECTORY_DESKTOP : G_USER_DIRECTORY_DOCUMENTS);
    if (!special) {
      LogText(SL_ERROR, std::string(routine) + "(): SHGetSpecialFolderLocation() failed!");
      return;
    }
    folder = special;
    // The configured desktop or documents folder need not exist yet, so it is created with its
    // parents, open to the owner only.
    g_mkdir_with_parents(special, 0700);
  }
  std::optional<ShortcutPlan> plan;
  std::vector<long> selected = SelectedRowIndexes();
  if (frame_->frameMode() == ViewMode::kNodeView) {
    // Only the first selected row counts in the node view. The two "add" entries stand for no
    // node, so they end the command, as does an empty selection.
    const ViewItemData* data = selected.empty() ? nullptr : RowData(selected[0]);
    if (!data || IsEntry(data->kind)) return;
    CNodeItem* node = frame_->app().nodeList().lookup(data->name);
    if (!node) {
      LogText(SL_ERROR,
              "CSkyfoldView::_NodeView_OnFileNewShortcut(): CNodeItemList::lookup() failed with arg: \"" +
                  data->name + "\"");
      return;
    }
    plan = NodeShortcut(*node);
  } else if (const CNodeItem* node = CurrentNode()) {
    const ViewItemData* data = selected.empty() ? nullptr : RowData(selected[0]);
    // A selected row must be a folder. With nothing selected the name is passed as null, and the
    // plan is made from the current path alone.
    if (data && data->kind != ITEM_FOLDER) return;
    plan = FolderShortcut(*node, currentPath_, data ? &data->name : nullptr);
  }
  // The plan is still empty here when the view is outside the node view and has no current node.
  if (!plan) return;
  const std::string program = ProgramPath();
  if (program.empty()) {
    LogText(SL_ERROR, "CSkyfoldView::CreateShortcut(): GetModuleFileName() failed!");
    return;
  }
  // The fifth value is the program's directory with its closing slash: "/opt/shell/app" gives
  // "/opt/shell/".
  LauncherEntry entry{
      plan->name, plan->description, program, plan->arguments, program.substr(0, program.rfind('/') + 1),
      plan->icon};
  std::string error;
  const std::string written = WriteLauncher(folder, plan->name, entry, &error);
  if (written.empty())
    LogText(SL_ERROR, "CSkyfoldView::CreateShellLink(): " + error);
  else
    LogText(SL_INFO, "CSkyfoldView::CreateShortcut(): \"" + written + "\"");
}

void CSkyfoldView::OpenNodeRow(const ViewItemData& row, bool newFrame) {
  // The order matters: the configuration is checked first, and a node that fails this is never
  // probed. Either refusal leaves the frame where it is.
  if (!CheckNodeConfiguration(row.name) || !EnsureNodeOnline(row.name)) return;
  if (newFrame) {
    const std::string title = row.name;
    frame_->app().OpenNodeInNewFrame(&title, "/");
  } else {
    frame_->OpenTitle(row.name, "/");
  }
}

bool CSkyfoldView::CheckNodeConfiguration(const std::string& title) {
  return CNodeListEditor(*frame_).CheckConfiguration(title);
}

// Returns whether opening may go on. An unknown title is refused, and a node whose kind number is
// not 1 passes without a probe. For the rest a 200 from the probe is enough; any other status
// hands the decision to the wake-up dialog.
bool CSkyfoldView::EnsureNodeOnline(const std::string& title) {
  CNodeItem* node = frame_->app().nodeList().lookup(title);
  if (!node) return false;
  if (NodeNumber(node->nodeKind) != 1) return true;
  CCrvFileTransferService probe;
  if (probe._CHECK_ONLINE(*node) == 200) return true;
  // Asleep: the wake-up dialog.
  CDlgNotifier notifier(*node, frame_);
  const int result = notifier.ShowModal();
  if (result == kEndModalCloseFrameAfter) {
    // The close is deferred so that this call and its callers can return before the frame goes.
    // Returning false keeps OpenNodeRow() from navigating in a frame that is about to close.
    frame_->CallAfter([frame = frame_] { frame->Close(true); });
    return false;
  }
  // Results 3 and -1 stop the opening; every other result that reaches this line lets it continue.
  return result != 3 && result != -1;
}

void CSkyfoldView::EditNodeConfiguration() {
  std::vector<long> selected = SelectedRowIndexes();
  // Editing needs exactly one selected row. With none or several the pointer stays null and the
  // command does nothing.
  const ViewItemData* data = selected.size() == 1 ? RowData(selected[0]) : nullptr;
  if (!data || IsEntry(data->kind)) return;
  CNodeListEditor(*frame_).Edit(data->name);
}

void CSkyfoldView::DeleteNodeConfigurations() {
  std::vector<std::string> titles;
  // The "add" entries are left out of a mixed selection, and the titles are copied before the
  // editor runs, so it does not depend on the rows.
  for (const ViewItemData& row : SelectedRows())
    if (!IsEntry(row.kind)) titles.push_back(row.name);
  CNodeListEditor(*frame_).Delete(titles);
}

bool CSkyfoldView::RenameNode(const std::string& from, const std::string& to) {
  const CNodeListEditor::Renamed renamed = CNodeListEditor(*frame_).Rename(from, to);
  // A refusal of 0 means there is nothing to tell; any other value is the id of the string to
  // show. The caller learns from the result whether the rename took place.
  if (renamed.refusal) TellRenameRefused(renamed.refusal, to);
  return renamed.done;
}
