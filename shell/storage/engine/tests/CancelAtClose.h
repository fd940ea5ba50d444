// A transfer service whose first giving-up close runs a cancel before it
// closes: on the source of a node-to-node copy that close is the release of
// the finished download, so the cancel lands between the last block and the
// target's finishing close.
#pragma once

#include <functional>
#include <utility>

#include "shell/storage/services/CrvFileTransferService.h"

class CancelAtClose : public CCrvFileTransferService {
 public:
  explicit CancelAtClose(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  int _SESSION_CLOSE(bool finish) override {
    if (!finish && cancel_) std::exchange(cancel_, nullptr)();
    return CCrvFileTransferService::_SESSION_CLOSE(finish);
  }

 private:
  std::function<void()> cancel_;
};
