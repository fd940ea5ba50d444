/*
 * Builds the two transfers of an edit: a download into a freshly made private copy, and an upload
 * that takes the node and both paths back from the file monitor.
 */
#include "shell/ui/desktop/EditedFiles.h"

#include "shell/ui/desktop/EditCopies.h"

namespace {

std::string Caption(const std::string& path) { return "\"" + EditCopyLeaf(path) + "\""; }

}  // namespace

EditOpening OpenForEditing(const std::string& temporaryFolder, const CNodeItem& node, const std::string& remotePath) {
  EditOpening out;
  out.localPath = CreateEditCopy(temporaryFolder, node, remotePath, &out.error);
  // No copy could be made: error holds the cause and download stays null.
  if (out.localPath.empty()) return out;
  out.download = std::make_unique<CCrvComnActionDownload>(Caption(remotePath), &node, remotePath, out.localPath);
  out.download->SetViewMode(COMN_VIEW_MONITOR);
  return out;
}

std::unique_ptr<CCrvComnActionUpload> UploadOfEdit(CCrvFileMonitor& monitor) {
  return std::make_unique<CCrvComnActionUpload>(Caption(monitor.GetRemotePath()), monitor.GetNode(),
                                                monitor.GetRemotePath(), monitor.GetLocalPath());
}
