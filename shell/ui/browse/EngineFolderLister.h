// Remote listings through a frame's action engine: each listing is one
// action on the engine thread (never the user-interface thread); its answer
// is handed to the user-interface thread by the frame's `post` function and
// given to the navigator there. A listing the engine drops unrun (stopped,
// cancelled, a batch that failed before it) still answers, with -1, so the
// navigator never waits for ever.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/storage/nodes/NodeItem.h"
#include "shell/ui/browse/FolderNavigator.h"

class CCrvComnManager;

class EngineFolderLister : public IFolderLister {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // Neither the engine nor the navigator is owned; answers arriving after
  // this lister is gone are dropped.
  EngineFolderLister(CCrvComnManager& engine, Post post);
  ~EngineFolderLister() override;

  void SetNavigator(FolderNavigator* navigator) { navigator_ = navigator; }
  // Each listing keeps its own copy of the node, so a node set while a
  // listing runs on the engine thread never changes the node it reads.
  void SetNode(const CNodeItem& node) { node_ = std::make_shared<const CNodeItem>(node); }
  const CNodeItem& Node() const { return *node_; }

  void StartListing(uint64_t ticket, const std::string& path) override;

 private:
  CCrvComnManager& engine_;
  Post post_;
  FolderNavigator* navigator_ = nullptr;
  std::shared_ptr<const CNodeItem> node_ = std::make_shared<const CNodeItem>();
  std::shared_ptr<EngineFolderLister*> alive_;
};
