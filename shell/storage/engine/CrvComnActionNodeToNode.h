// Copy and move of one file from a node to another node, streamed through one
// 20000-byte buffer with nothing staged on the local disk: the source-side
// transfer service reads, the target-side one writes.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "shell/storage/engine/ComnTransferSteps.h"
#include "shell/storage/engine/CrvComnAction.h"
#include "shell/storage/services/CrvFileTransferService.h"

class CCrvComnActionCopyNodeToNode : public CCrvComnProgressAction {
 public:
  CCrvComnActionCopyNodeToNode(const std::string& caption, const CNodeItem* targetNode,
                               const std::string& destinationPath, const CNodeItem* sourceNode,
                               const std::string& sourcePath);
  ~CCrvComnActionCopyNodeToNode() override;

  int RunMainAction() override;
  void Abort() override;

  CCrvFileTransferService& GetSourceTransferService() { return *sourceService_; }
  CCrvFileTransferService& GetTargetTransferService() { return *targetService_; }
  // What the last run copied.
  const NodeCopyOutcome& GetOutcome() const { return outcome_; }
  // Replaces both services before the run (tests: services that act from
  // inside their calls).
  void SetTransferServices(std::unique_ptr<CCrvFileTransferService> source,
                           std::unique_ptr<CCrvFileTransferService> target);

 protected:
  int RunCopy(const char* who);
  // The action or either of its services was aborted.
  bool AnythingAborted() const;

  std::unique_ptr<CCrvFileTransferService> sourceService_;
  std::unique_ptr<CCrvFileTransferService> targetService_;
  NodeCopyOutcome outcome_;
};

// The size a listing gives for a file, none when it cannot be listed.
using SourceSizeProbe =
    std::function<std::optional<uint64_t>(const CNodeItem& node, const std::string& path)>;

// The copy, then the deletion of the source, which happens only when the copy
// is confirmed complete and nothing was cancelled: the target answered the
// finished upload with a 2xx and took exactly the size the source announced. A source that announced no
// size (or 0) is deleted only when its listing shows the size that was
// copied. An unconfirmed copy keeps the source and fails the action.
class CCrvComnActionMoveNodeToNode : public CCrvComnActionCopyNodeToNode {
 public:
  CCrvComnActionMoveNodeToNode(const std::string& caption, const CNodeItem* targetNode,
                               const std::string& destinationPath, const CNodeItem* sourceNode,
                               const std::string& sourcePath);
  ~CCrvComnActionMoveNodeToNode() override;

  int RunMainAction() override;
  // Replaces the listing of the source (tests).
  void SetSourceSizeProbe(SourceSizeProbe probe) { probe_ = std::move(probe); }

 private:
  bool CopyConfirmed();

  SourceSizeProbe probe_;
};
