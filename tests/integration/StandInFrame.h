// A stand-in for a shell frame and its folder view, as the drop routines and
// the action engine see them: it refreshes at once when asked, counts
// refreshes, errors and overwrite questions, and is busy from a drop's
// start until the engine reports its end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/ui/dnd/DropRoutines.h"

namespace shelltest {

class StandInFrame : public IDropHost,
                     public IComnFrameWindow,
                     public IComnManagerComnActionCallback,
                     public IComnManagerAsyncOperationCallback {
 public:
  const CNodeItem* FrameNode() const override { return node; }
  std::string CurrentFolder() const override { return folder; }
  bool FolderMode() const override { return true; }
  bool IsBusy() const override { return busy; }
  void SetBusy(bool b) override { busy = b; }
  OverwriteAnswer AskOverwrite(const std::string&) override {
    ++questions;
    return answer;
  }
  void ShowProgress(int) override {}
  std::weak_ptr<IComnFrameWindow> FrameWindow() const override { return self; }
  uint64_t FrameId() const override { return frameId; }
  bool PostFrameCommand(int, std::function<void()> handled) override {
    ++refreshes;
    handled();
    return true;
  }
  void OnComnActionSuccess() override {}
  void OnComnActionAborted() override {}
  void OnComnActionError() override { ++errors; }
  void OnAsyncOperationStart() override {}
  void OnAsyncOperationFinish(int, int) override { busy = false; }

  const CNodeItem* node = nullptr;
  std::string folder = "/";
  uint64_t frameId = 1;
  OverwriteAnswer answer = OverwriteAnswer::kYes;
  std::atomic<bool> busy{false};
  std::atomic<int> errors{0}, refreshes{0};
  int questions = 0;
  // Set by the test: the frame as the engine holds it.
  std::shared_ptr<IComnFrameWindow> self;
};

}  // namespace shelltest
