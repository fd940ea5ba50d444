/*
 * Keeps the open frames in order of creation and passes the main-window role along as they come
 * and go.
 */
#include "shell/ui/app/MultiTopApp.h"

#include <algorithm>

void CMultiTopApp::AddFrame(ITopLevelFrame* frame) {
  if (std::find(frames_.begin(), frames_.end(), frame) != frames_.end()) return;
  frames_.push_back(frame);
  if (!mainWindow_) mainWindow_ = frame;
}

void CMultiTopApp::RemoveFrame(ITopLevelFrame* frame) {
  std::erase(frames_, frame);
  if (mainWindow_ == frame) mainWindow_ = frames_.empty() ? nullptr : frames_.front();
}

// Without another frame in the list the role stays where it is.
void CMultiTopApp::PickNewMainWindow(ITopLevelFrame* frame) {
  if (frame != mainWindow_) return;
  for (ITopLevelFrame* other : frames_) {
    if (other != frame) {
      mainWindow_ = other;
      return;
    }
  }
}

void CMultiTopApp::CloseOtherFrames() {
  PumpMessages();
  // A copy: closing frames leave the list.
  auto frames = frames_;
  // Events pumped during the loop can remove frames the copy still holds, so each pointer is
  // looked up in the live list before it is used.
  for (ITopLevelFrame* frame : frames) {
    if (frame == mainWindow_ || std::find(frames_.begin(), frames_.end(), frame) == frames_.end()) continue;
    frame->PostClose();
    PumpMessages();
  }
}

void CMultiTopApp::BroadcastNodeStatus(const std::string& title) {
  for (ITopLevelFrame* frame : frames_) frame->PostNodeStatusChanged(title);
}
