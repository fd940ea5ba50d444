#include "shell/ui/browse/EngineFolderLister.h"

#include <vector>

#include "shell/storage/backend/CrvFile.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileSystemService.h"

namespace {

struct ListingAnswer {
  int status = -1;
  std::vector<std::unique_ptr<CCrvFile>> entries;
};

using Deliver = std::function<void(std::shared_ptr<ListingAnswer>)>;

// Lists one folder of a node; its answer is delivered exactly once, by the
// run or, when the engine never runs it, by its deletion.
class CCrvComnActionList : public CCrvComnAction {
 public:
  CCrvComnActionList(std::shared_ptr<const CNodeItem> node, const std::string& path, Deliver deliver)
      : CCrvComnAction(node.get(), path, std::string(), nullptr),
        node_(std::move(node)),
        deliver_(std::move(deliver)) {}
  ~CCrvComnActionList() override {
    if (deliver_) deliver_(std::make_shared<ListingAnswer>());
  }

  int RunMainAction() override {
    auto answer = std::make_shared<ListingAnswer>();
    if (!fileSystemService_) {
      LogText(SL_ERROR, "CCrvComnActionList::RunMainAction(): no file-system service!");
    } else {
      answer->status = fileSystemService_->_LIST(targetNode_, destinationPath_);
      if (answer->status == 200) {
        for (CCrvFile* file = fileSystemService_->GetFirstFile(); file;
             file = fileSystemService_->GetNextFile())
          answer->entries.push_back(std::make_unique<CCrvFile>(*file));
      }
    }
    Deliver deliver = std::move(deliver_);
    deliver_ = nullptr;
    deliver(std::move(answer));
    return IsAborted() ? COMN_ACTION_ABORTED : COMN_ACTION_DONE;
  }

 private:
  std::shared_ptr<const CNodeItem> node_;
  Deliver deliver_;
};

}  // namespace

EngineFolderLister::EngineFolderLister(CCrvComnManager& engine, Post post)
    : engine_(engine), post_(std::move(post)), alive_(std::make_shared<EngineFolderLister*>(this)) {}

EngineFolderLister::~EngineFolderLister() = default;

void EngineFolderLister::StartListing(uint64_t ticket, const std::string& path) {
  std::weak_ptr<EngineFolderLister*> alive = alive_;
  Post post = post_;
  Deliver deliver = [alive, post, ticket](std::shared_ptr<ListingAnswer> answer) {
    post([alive, ticket, answer] {
      std::shared_ptr<EngineFolderLister*> self = alive.lock();
      if (!self || !(*self)->navigator_) return;
      std::vector<const CCrvFile*> entries;
      for (const auto& file : answer->entries) entries.push_back(file.get());
      (*self)->navigator_->OnListed(ticket, answer->status, entries);
    });
  };
  // A listing shows no progress window (an idle engine only: a batch that
  // waits keeps its own choice).
  engine_.SetSilent(true);
  // When the engine refuses it, the action is deleted at once and answers.
  engine_.RegisterAction(new CCrvComnActionList(node_, path, std::move(deliver)));
}
