// The application's list of open top-level frames and the main-window role:
// the role moves to the frame activated last, and before a frame closes to
// another frame of the list, so closing the last frame ends the program.
#pragma once

#include <string>
#include <vector>

// A top-level frame as the application sees it; the frame window implements
// it. Every call comes on the user-interface thread.
class ITopLevelFrame {
 public:
  virtual ~ITopLevelFrame() = default;
  // Asks the frame to close (posted, like WM_CLOSE).
  virtual void PostClose() = 0;
  // WM_NODE_STATUS_CHANGED (0x403), posted with its own copy of the title.
  virtual void PostNodeStatusChanged(const std::string& title) = 0;
  // ID_VIEW_REFRESH_FRAME (32787), handled before the call returns.
  virtual void SendRefresh() = 0;
};

class CMultiTopApp {
 public:
  virtual ~CMultiTopApp() = default;

  // Frames add themselves on creation and remove themselves on destruction.
  // The first frame becomes the main window; a removed main window hands the
  // role to the first frame left.
  void AddFrame(ITopLevelFrame* frame);
  void RemoveFrame(ITopLevelFrame* frame);
  const std::vector<ITopLevelFrame*>& frames() const { return frames_; }

  ITopLevelFrame* GetMainWindow() const { return mainWindow_; }
  void SetMainWindow(ITopLevelFrame* frame) { mainWindow_ = frame; }

  // When `frame` is the main window and others exist, the first other frame
  // of the list becomes the main window.
  void PickNewMainWindow(ITopLevelFrame* frame);
  // Asks every frame but the main window to close.
  void CloseOtherFrames();
  void BroadcastNodeStatus(const std::string& title);

 protected:
  // Lets pending window events run (the windows side overrides it).
  virtual void PumpMessages() {}

 private:
  std::vector<ITopLevelFrame*> frames_;
  ITopLevelFrame* mainWindow_ = nullptr;
};
