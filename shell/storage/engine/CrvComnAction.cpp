/*
 * Holds the shared base of the queued actions: it copies the node records and paths an action will
 * need, and turns transfer and file-system statuses into the engine's results.
 */
#include "shell/storage/engine/CrvComnAction.h"

int ComnResultOfTransfer(int transferResult) {
  if (transferResult == 0) return COMN_ACTION_ABORTED;
  return transferResult == 200 ? COMN_ACTION_DONE : COMN_ACTION_FAILED;
}

// Unlike a transfer result, a status of 0 is a failure here, not an abort.
int ComnResultOfStatus(int status) { return status == 200 ? COMN_ACTION_DONE : COMN_ACTION_FAILED; }

CCrvComnAction::CCrvComnAction(const CNodeItem* targetNode, const std::string& destinationPath,
                               const std::string& sourcePath, const CNodeItem* sourceNode)
    : destinationPath_(destinationPath), sourcePath_(sourcePath) {
  // A null node leaves the default record in place.
  if (targetNode) targetNode_ = *targetNode;
  if (sourceNode) sourceNode_ = *sourceNode;
}

CCrvComnAction::~CCrvComnAction() = default;

// An action without view steps fails if one is run.
int CCrvComnAction::RunViewAction() { return COMN_ACTION_FAILED; }
int CCrvComnAction::RunViewReadonlyAction() { return COMN_ACTION_FAILED; }
int CCrvComnAction::RunViewMonitorAction() { return COMN_ACTION_FAILED; }

// The requested mode is dropped, so no view step follows unless a subclass overrides this.
void CCrvComnAction::SetViewMode(int) { viewMode_ = COMN_VIEW_NONE; }

void CCrvComnAction::Abort() { aborted_ = 1; }

CCrvComnProgressAction::CCrvComnProgressAction(const std::string& caption, const CNodeItem* targetNode,
                                               const CNodeItem* sourceNode,
                                               const std::string& destinationPath,
                                               const std::string& sourcePath)
    : CCrvComnAction(targetNode, destinationPath, sourcePath, sourceNode), caption_(caption) {}

CCrvComnProgressAction::~CCrvComnProgressAction() = default;
