/*
 * Walks one node's folders with at most one awaited listing. Navigate checks the path and either
 * starts it or parks it in deferred_; OnListed takes the answer, replaces the rows and the current
 * path together, reports the outcome and then starts the parked path. Tickets tie an answer to the
 * listing that asked for it.
 */
#include "shell/ui/browse/FolderNavigator.h"

namespace {

// "/" first and last; no ".", ".." or empty segments.
std::optional<std::string> CleanFolderPath(const std::string& path) {
  if (path.empty() || path == "/") return std::string("/");
  if (path[0] != '/') return std::nullopt;
  std::string body = path.back() == '/' ? path.substr(1, path.size() - 2) : path.substr(1);
  size_t start = 0;
  // The "<=" lets an empty last segment be seen: "/a//" leaves the body "a/", whose end is an
  // empty name, and is refused.
  while (start <= body.size()) {
    size_t end = body.find('/', start);
    if (end == std::string::npos) end = body.size();
    std::string segment = body.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return "/" + body + "/";
}

}  // namespace

// nextTicket_ is not reset here, so a late answer for the node before cannot match a new listing's
// ticket.
void FolderNavigator::SetNode(int nodeKind, const std::string& nodeName) {
  nodeKind_ = nodeKind;
  nodeName_ = nodeName;
  hasListing_ = false;
  current_ = "/";
  rows_.clear();
  deferred_.reset();
  // A listing of the node before is no longer awaited: its answer is dropped.
  running_.reset();
}

FolderNavigator::Start FolderNavigator::Navigate(const std::string& path) {
  std::optional<std::string> clean = CleanFolderPath(path);
  if (!clean || FolderDepth(*clean) > kMaxFolderDepth) return Start::kRefused;
  if (running_) {
    deferred_ = *clean;
    return Start::kDeferred;
  }
  StartNow(*clean);
  return Start::kStarted;
}

FolderNavigator::Start FolderNavigator::Refresh() {
  if (deferred_) return Start::kDeferred;
  // Parks the path being listed, so that folder is listed a second time after the running answer.
  if (running_) return Navigate(running_->path);
  return Navigate(hasListing_ ? current_ : std::string("/"));
}

FolderNavigator::Start FolderNavigator::OpenRow(size_t row) {
  if (row >= rows_.size()) return Start::kRefused;
  switch (rows_[row].kind) {
    case ITEM_FOLDER:
      return Navigate(ChildFolderPath(current_, rows_[row].leaf));
    case ITEM_PARENT:
      return Up();
    default:
      return Start::kRefused;
  }
}

void FolderNavigator::StartNow(const std::string& path) {
  running_ = Running{nextTicket_++, path};
  lister_.StartListing(running_->ticket, path);
}

void FolderNavigator::OnListed(uint64_t ticket, int status, const std::vector<const CCrvFile*>& entries) {
  if (!running_ || running_->ticket != ticket) return;
  Running done = *running_;
  // Cleared before the callback, so a Navigate made from it starts at once; the check on running_
  // below then leaves the deferred path for that listing's answer.
  running_.reset();
  if (status == 200) {
    bool deviceRoot = done.path == "/" && nodeKind_ != 9;
    rows_ = BuildFolderRows(OwnEntryPath(nodeKind_, nodeName_, done.path), deviceRoot, entries);
    current_ = done.path;
    hasListing_ = true;
  }
  if (onDone_) onDone_(NavigationOutcome{done.path, status});
  if (deferred_ && !running_) {
    // Copied because the reset destroys the string that deferred_ holds.
    std::string next = *deferred_;
    deferred_.reset();
    StartNow(next);
  }
}
