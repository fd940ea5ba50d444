/*
 * Runs the engine's short file jobs, each as one blocking main step. The create, delete, copy and
 * move actions check that the engine has set a service, make a single call on it and pass its
 * status through ResultOfStatus, so only 200 counts as done and the status stays readable
 * afterwards. Removing a local folder and refreshing a frame use no service and leave the last
 * status at 0. The refresh is the one step here that looks at the abort flag.
 */
#include "shell/storage/engine/CrvComnActionFileSystem.h"

#include <unistd.h>

#include <memory>

#include "platform/sync/Event.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileSystemService.h"

namespace {

// Has to come before any use of the service pointer. On null it logs the calling class's name and
// the action fails without a request, so its last status stays 0.
bool HaveService(const char* who, CCrvFileSystemService* service) {
  if (service) return true;
  LogText(SL_ERROR, FormatText("%s::RunMainAction(): no file-system service!", who));
  return false;
}

}  // namespace

CCrvComnActionRefresh::CCrvComnActionRefresh(IComnFrameWindow* frame)
    : CCrvComnAction(nullptr, std::string(), std::string(), nullptr), frame_(frame) {
  kind_ = COMN_KIND_REFRESH;
}

CCrvComnActionRefresh::~CCrvComnActionRefresh() = default;

int CCrvComnActionRefresh::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionRefresh::RunMainAction() invoked...");
  // Without a frame there is nothing to refresh, which counts as done.
  if (!frame_) return COMN_ACTION_DONE;
  // Shared with the frame's handler, which may run after this action is gone.
  auto handled = std::make_shared<platform::Event>(platform::Event::Reset::Manual);
  // The frame may handle the command before the wait below begins; the manual-reset event stays
  // set, so that is not missed. A frame that is gone gives done rather than failed, because a
  // failure would make the engine drop the rest of its queue.
  if (!frame_->PostFrameCommand(ID_VIEW_REFRESH_FRAME, [handled] { handled->Set(); })) {
    LogText(SL_WARNING, "CCrvComnActionRefresh::RunMainAction(): the frame window is gone");
    return COMN_ACTION_DONE;
  }
  // Abort only sets a flag and does not wake this wait, so the wait is cut into slices, 100 ms by
  // default, with the flag read after each. If the frame finishes within a slice, the result is
  // done even when an abort came meanwhile. An abort ends only the wait; the posted command is not
  // withdrawn.
  while (!handled->WaitFor(slice_)) {
    if (IsAborted()) {
      LogText(SL_INFO, "CCrvComnActionRefresh::RunMainAction(): aborted while the frame had not refreshed");
      return COMN_ACTION_ABORTED;
    }
  }
  return COMN_ACTION_DONE;
}

CCrvComnActionCreate::CCrvComnActionCreate(const CNodeItem* targetNode, const std::string& destinationPath)
    : CCrvComnAction(targetNode, destinationPath, std::string(), nullptr) {
  kind_ = COMN_KIND_CREATE;
}

CCrvComnActionCreate::~CCrvComnActionCreate() = default;

int CCrvComnActionCreate::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionCreate::RunMainAction() invoked...");
  if (!HaveService("CCrvComnActionCreate", fileSystemService_)) return COMN_ACTION_FAILED;
  return ResultOfStatus(fileSystemService_->_CREATE(targetNode_, destinationPath_));
}

CCrvComnActionDelete::CCrvComnActionDelete(const CNodeItem* targetNode, const std::string& destinationPath)
    : CCrvComnAction(targetNode, destinationPath, std::string(), nullptr) {
  kind_ = COMN_KIND_DELETE;
}

CCrvComnActionDelete::~CCrvComnActionDelete() = default;

int CCrvComnActionDelete::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionDelete::RunMainAction() invoked...");
  if (!HaveService("CCrvComnActionDelete", fileSystemService_)) return COMN_ACTION_FAILED;
  return ResultOfStatus(fileSystemService_->_DELETE(targetNode_, destinationPath_));
}

CCrvComnActionDelLocalDir::CCrvComnActionDelLocalDir(const std::string& destinationPath)
    : CCrvComnAction(nullptr, destinationPath, std::string(), nullptr) {
  kind_ = COMN_KIND_DELETE_LOCAL_DIR;
}

CCrvComnActionDelLocalDir::~CCrvComnActionDelLocalDir() = default;

int CCrvComnActionDelLocalDir::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionDelLocalDir::RunMainAction() invoked...");
  // rmdir refuses a folder that still has entries, so nothing inside can be lost. A folder that is
  // already missing also gives a failure.
  return rmdir(destinationPath_.c_str()) == 0 ? COMN_ACTION_DONE : COMN_ACTION_FAILED;
}

CCrvComnActionCopyWithinNode::CCrvComnActionCopyWithinNode(const CNodeItem* sourceNode,
                                                           const std::string& destinationPath,
                                                           const std::string& sourcePath)
    : CCrvComnAction(nullptr, destinationPath, sourcePath, sourceNode) {
  kind_ = COMN_KIND_COPY_WITHIN_NODE;
}

CCrvComnActionCopyWithinNode::~CCrvComnActionCopyWithinNode() = default;

int CCrvComnActionCopyWithinNode::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionCopyWithinNode::RunMainAction() invoked...");
  if (!HaveService("CCrvComnActionCopyWithinNode", fileSystemService_)) return COMN_ACTION_FAILED;
  // The node is in the source record, as the constructor leaves the target record empty. The
  // service takes source before destination, the reverse of the constructor's order; both are
  // plain strings, so the compiler would not notice a swap.
  return ResultOfStatus(fileSystemService_->_COPY(sourceNode_, sourcePath_, destinationPath_));
}

CCrvComnActionMoveWithinNode::CCrvComnActionMoveWithinNode(const CNodeItem* sourceNode,
                                                           const std::string& destinationPath,
                                                           const std::string& sourcePath)
    : CCrvComnAction(nullptr, destinationPath, sourcePath, sourceNode) {
  kind_ = COMN_KIND_MOVE_WITHIN_NODE;
}

CCrvComnActionMoveWithinNode::~CCrvComnActionMoveWithinNode() = default;

int CCrvComnActionMoveWithinNode::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionMoveWithinNode::RunMainAction() invoked...");
  if (!HaveService("CCrvComnActionMoveWithinNode", fileSystemService_)) return COMN_ACTION_FAILED;
  // As with the copy, source comes first; swapped paths would ask the server to move the wrong
  // entry.
  return ResultOfStatus(fileSystemService_->_MOVE(sourceNode_, sourcePath_, destinationPath_));
}
