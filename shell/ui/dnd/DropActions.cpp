/*
 * Deletes a folder on a node once a fresh listing shows it empty, and passes commands to a frame
 * only while that frame exists. The delete action lists the folder, counts what is not the folder
 * itself, then deletes and records in deleted_ whether that worked. A listing that fails or shows
 * content keeps the folder and still counts as done.
 */
#include "shell/ui/dnd/DropActions.h"

#include "shell/storage/backend/CrvFile.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "shell/ui/browse/FolderListing.h"

CCrvComnActionDeleteEmptied::CCrvComnActionDeleteEmptied(const CNodeItem* targetNode,
                                                         const std::string& destinationPath)
    : CCrvComnAction(targetNode, destinationPath, std::string(), nullptr) {
  kind_ = COMN_KIND_DELETE;
}

CCrvComnActionDeleteEmptied::~CCrvComnActionDeleteEmptied() = default;

int CCrvComnActionDeleteEmptied::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionDeleteEmptied::RunMainAction() invoked...");
  // Reset first, so a run that stops early does not report the delete of an earlier run.
  deleted_ = false;
  if (!fileSystemService_) {
    LogText(SL_ERROR, "CCrvComnActionDeleteEmptied::RunMainAction(): no file-system service");
    return COMN_ACTION_FAILED;
  }
  int status = fileSystemService_->_LIST(targetNode_, destinationPath_);
  if (status != 200) {
    LogText(SL_WARNING, FormatText("CCrvComnActionDeleteEmptied::RunMainAction(): the folder could not be listed "
                                   "(%d), it is kept: \"%s\"",
                                   status, destinationPath_.c_str()));
    return COMN_ACTION_DONE;
  }
  // The listing can name the folder itself, so its own path is needed to tell that entry from a
  // child.
  const std::string own = OwnEntryPath(NodeNumber(targetNode_.nodeKind), targetNode_.nodeName, destinationPath_);
  size_t children = 0, ownEntries = 0;
  for (CCrvFile* f = fileSystemService_->GetFirstFile(); f; f = fileSystemService_->GetNextFile()) {
    std::string leaf;
    EntryVerdict v = ClassifyEntry(own, f->name, &leaf);
    if (v == EntryVerdict::kOwnEntry) ++ownEntries;
    else ++children;  // anything else counts as content: never guess it away
  }
  // The own entry alone leads to the delete; the own entry plus one file keeps the folder, and so
  // does a listing with no entries at all.
  if (children != 0 || ownEntries == 0) {
    LogText(SL_WARNING, FormatText("CCrvComnActionDeleteEmptied::RunMainAction(): the folder still holds %zu "
                                   "entries, it is kept: \"%s\"",
                                   children, destinationPath_.c_str()));
    return COMN_ACTION_DONE;
  }
  int result = ComnResultOfStatus(fileSystemService_->_DELETE(targetNode_, destinationPath_));
  deleted_ = result == COMN_ACTION_DONE;
  return result;
}

bool WeakFrameWindow::PostFrameCommand(int command, std::function<void()> handled) {
  // The locked pointer keeps the frame alive during the call; with the frame gone the result is
  // false and `handled` is not called here.
  auto frame = frame_.lock();
  return frame && frame->PostFrameCommand(command, std::move(handled));
}
