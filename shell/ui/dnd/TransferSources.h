// The view the items of the last drag, copy or cut came from. The application
// keeps it weakly: the view owns its handle, so a view that has closed is
// simply not found, and a drop never reaches a view that is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "shell/storage/engine/CrvComnActionFileSystem.h"

struct TransferView {
  uint64_t viewId = 0;
  uint64_t frameId = 0;
  // The title of the node its frame shows.
  std::string nodeTitle;
  // The frame the view belongs to, for its refresh after a transfer.
  std::weak_ptr<IComnFrameWindow> frame;
};

struct TransferRecord;

class TransferSources {
 public:
  // A token of this program run; records of other runs name no view here.
  static const std::string& Instance();
  // A fresh view id (never 0).
  static uint64_t NextViewId();

  void Set(const std::shared_ptr<TransferView>& view);
  void Clear();
  // The living view the record came from: this run's, and the one that was
  // last made the transfer source.
  std::shared_ptr<TransferView> Find(const TransferRecord& record) const;
  std::shared_ptr<TransferView> Current() const;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<TransferView> view_;
};
