// The two actions the drop routines add to the engine's own: the removal of
// a moved folder that deletes it only when nothing is left in it (a folder's
// delete on a node takes everything below it with it), and the refresh of a
// frame that may have closed meanwhile.
#pragma once

#include <memory>

#include "shell/storage/engine/CrvComnActionFileSystem.h"

// Lists the folder first; deletes it only when the listing answered and
// showed no child. A folder that is not empty is kept (logged, not an error).
class CCrvComnActionDeleteEmptied : public CCrvComnAction {
 public:
  CCrvComnActionDeleteEmptied(const CNodeItem* targetNode, const std::string& destinationPath);
  ~CCrvComnActionDeleteEmptied() override;
  int RunMainAction() override;
  // What the last run did.
  bool Deleted() const { return deleted_; }

 private:
  bool deleted_ = false;
};

// The frame is held weakly: a frame that closed before the refresh runs is
// simply not refreshed.
class WeakFrameWindow : public IComnFrameWindow {
 public:
  explicit WeakFrameWindow(std::weak_ptr<IComnFrameWindow> frame) : frame_(std::move(frame)) {}
  bool PostFrameCommand(int command, std::function<void()> handled) override;

 private:
  std::weak_ptr<IComnFrameWindow> frame_;
};

namespace dnd_detail {
struct WeakFrameHolder {
  explicit WeakFrameHolder(std::weak_ptr<IComnFrameWindow> frame) : weakFrame(std::move(frame)) {}
  WeakFrameWindow weakFrame;
};
}  // namespace dnd_detail

class CCrvComnActionRefreshWeak : private dnd_detail::WeakFrameHolder, public CCrvComnActionRefresh {
 public:
  explicit CCrvComnActionRefreshWeak(std::weak_ptr<IComnFrameWindow> frame)
      : dnd_detail::WeakFrameHolder(std::move(frame)), CCrvComnActionRefresh(&weakFrame) {}
};
