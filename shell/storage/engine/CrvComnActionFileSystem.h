// The queued actions that change a node's folders and files in one call of
// the frame's file-system service (create a folder, delete, copy or move
// within the node, the move also being the rename), the removal of an
// emptied local folder, and the refresh of a frame after such work.
#pragma once

#include <chrono>
#include <functional>

#include "shell/storage/engine/CrvComnAction.h"

constexpr int ID_VIEW_REFRESH_FRAME = 32787;

// The frame window a refresh re-lists. The user interface queues the command
// for the window's thread and returns at once; it calls `handled` once the
// frame has handled the command. `handled` may be called from any thread and
// also after the waiting action has given up.
class IComnFrameWindow {
 public:
  virtual ~IComnFrameWindow() = default;
  // false when the window is gone.
  virtual bool PostFrameCommand(int command, std::function<void()> handled) = 0;
};

// Sends ID_VIEW_REFRESH_FRAME to the frame and waits until it was handled;
// an abort (cancel or the engine's stop) ends the wait.
class CCrvComnActionRefresh : public CCrvComnAction {
 public:
  explicit CCrvComnActionRefresh(IComnFrameWindow* frame);
  ~CCrvComnActionRefresh() override;
  int RunMainAction() override;
  void SetAbortSlice(std::chrono::milliseconds slice) { slice_ = slice; }

 private:
  IComnFrameWindow* frame_;
  std::chrono::milliseconds slice_{100};
};

class CCrvComnActionCreate : public CCrvComnAction {
 public:
  CCrvComnActionCreate(const CNodeItem* targetNode, const std::string& destinationPath);
  ~CCrvComnActionCreate() override;
  int RunMainAction() override;
};

class CCrvComnActionDelete : public CCrvComnAction {
 public:
  CCrvComnActionDelete(const CNodeItem* targetNode, const std::string& destinationPath);
  ~CCrvComnActionDelete() override;
  int RunMainAction() override;
};

// Removes the local folder only when it is empty.
class CCrvComnActionDelLocalDir : public CCrvComnAction {
 public:
  explicit CCrvComnActionDelLocalDir(const std::string& destinationPath);
  ~CCrvComnActionDelLocalDir() override;
  int RunMainAction() override;
};

class CCrvComnActionCopyWithinNode : public CCrvComnAction {
 public:
  CCrvComnActionCopyWithinNode(const CNodeItem* sourceNode, const std::string& destinationPath,
                               const std::string& sourcePath);
  ~CCrvComnActionCopyWithinNode() override;
  int RunMainAction() override;
};

// The server moves the entry itself; also used for renames.
class CCrvComnActionMoveWithinNode : public CCrvComnAction {
 public:
  CCrvComnActionMoveWithinNode(const CNodeItem* sourceNode, const std::string& destinationPath,
                               const std::string& sourcePath);
  ~CCrvComnActionMoveWithinNode() override;
  int RunMainAction() override;
};
