/*
 * Copies one file between two nodes and, for a move, deletes the source afterwards. The copy
 * action passes its two transfer services, the paths and outcome_ to CopyNodeToNodeSteps(). The
 * move action runs the same copy, then passes three gates before it deletes: a finished result, no
 * abort on the action or either service, and a copied byte count equal to the announced or listed
 * size. NodeCopyStage is a temporary file that is written, rewound and read back through a single
 * descriptor.
 */
#include "shell/storage/engine/CrvComnActionNodeToNode.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "platform/fs/Files.h"
#include "platform/fs/Locations.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileSystemService.h"

namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A listing of its own: the frame's service fills an entry array that the
// user-interface thread reads.
std::optional<uint64_t> ListedSize(CCrvFileSystemService* settings, const CNodeItem& node,
                                   const std::string& path) {
  CCrvFileSystemService lister;
  // The listing goes out with the request options of the frame's service; without a service the
  // lister keeps its own defaults.
  if (settings) lister.CCrvFsWebDav::RequestOptions() = settings->CCrvFsWebDav::RequestOptions();
  if (lister._LIST(node, path) != 200) return std::nullopt;
  std::optional<uint64_t> size;
  for (CCrvFile* f = lister.GetFirstFile(); f; f = lister.GetNextFile()) {
    // Only the end of the name has to match, so a prefix in the listing does no harm: the path
    // "/a/b.txt" matches the name "/dav/a/b.txt".
    if (f->isFolder || !EndsWith(f->name, path)) continue;
    // With two matches it is unclear which entry is meant, so the size counts as unknown and a
    // move keeps its source.
    if (size) return std::nullopt;
    size = f->size;
  }
  return size;
}

}  // namespace

NodeCopyStage::~NodeCopyStage() {
  if (fd_ >= 0) close(fd_);
}

bool NodeCopyStage::Open() {
  std::filesystem::path dir = platform::Locations::PrivateTempDir();
  if (dir.empty()) {
    error_ = "no private temporary folder";
    return false;
  }
  std::string name = (dir / "node-copy-XXXXXX").string();
  // mkostemp() writes the chosen name over the X characters, which is why it gets the string's own
  // writable buffer. O_CLOEXEC keeps programs started later from inheriting the descriptor.
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  // With the name gone, the descriptor is the only way to the data, and the system frees the space
  // when it is closed, even after a crash.
  unlink(name.c_str());
  return true;
}

bool NodeCopyStage::Write(const void* data, size_t size) {
  if (!platform::WriteAll(fd_, data, size)) {
    error_ = std::strerror(errno);
    return false;
  }
  size_ += size;
  return true;
}

bool NodeCopyStage::Rewind() {
  if (lseek(fd_, 0, SEEK_SET) == 0) return true;
  error_ = std::strerror(errno);
  return false;
}

// Loops over short and interrupted reads until the buffer is full or the file ends. With 50 bytes
// left and a size of 80 it returns 50; the next call returns 0 and sets the error text. A failed
// read gives -1, even if some bytes had already arrived.
int64_t NodeCopyStage::Read(void* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd_, static_cast<char*>(buffer) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = std::strerror(errno);
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) error_ = "the kept bytes ended early";
  return static_cast<int64_t>(got);
}

CCrvComnActionCopyNodeToNode::CCrvComnActionCopyNodeToNode(const std::string& caption,
                                                           const CNodeItem* targetNode,
                                                           const std::string& destinationPath,
                                                           const CNodeItem* sourceNode,
                                                           const std::string& sourcePath)
    : CCrvComnProgressAction(caption, targetNode, sourceNode, destinationPath, sourcePath),
      sourceService_(std::make_unique<CCrvFileTransferService>()),
      targetService_(std::make_unique<CCrvFileTransferService>()) {
  kind_ = COMN_KIND_COPY_NODE_TO_NODE;
}

CCrvComnActionCopyNodeToNode::~CCrvComnActionCopyNodeToNode() = default;

int CCrvComnActionCopyNodeToNode::RunCopy(const char* who) {
  // Counts left from an earlier run could otherwise confirm a copy that did not happen.
  outcome_ = NodeCopyOutcome{};
  return CopyNodeToNodeSteps(who, *sourceService_, *targetService_, sourceNode_, sourcePath_, targetNode_,
                             destinationPath_, progressSink_, outcome_);
}

int CCrvComnActionCopyNodeToNode::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionCopyNodeToNode::RunMainAction() invoked...");
  return RunCopy("CCrvComnActionCopyNodeToNode");
}

void CCrvComnActionCopyNodeToNode::Abort() {
  LogText(SL_INFO, "CCrvComnActionCopyNodeToNode::Abort() invoked...");
  // The action's own flag first: whoever sees a service aborted also sees it.
  aborted_ = 1;
  AbortTransferService(*sourceService_);
  AbortTransferService(*targetService_);
}

// Both pointers must be set, because running, aborting and the abort check dereference them
// without a test.
void CCrvComnActionCopyNodeToNode::SetTransferServices(std::unique_ptr<CCrvFileTransferService> source,
                                                       std::unique_ptr<CCrvFileTransferService> target) {
  sourceService_ = std::move(source);
  targetService_ = std::move(target);
}

bool CCrvComnActionCopyNodeToNode::AnythingAborted() const {
  return IsAborted() || TransferServiceAborted(*sourceService_) || TransferServiceAborted(*targetService_);
}

CCrvComnActionMoveNodeToNode::CCrvComnActionMoveNodeToNode(const std::string& caption,
                                                           const CNodeItem* targetNode,
                                                           const std::string& destinationPath,
                                                           const CNodeItem* sourceNode,
                                                           const std::string& sourcePath)
    : CCrvComnActionCopyNodeToNode(caption, targetNode, destinationPath, sourceNode, sourcePath) {
  kind_ = COMN_KIND_MOVE_NODE_TO_NODE;
}

CCrvComnActionMoveNodeToNode::~CCrvComnActionMoveNodeToNode() = default;

// An announced size decides alone: 5000 announced and 4096 copied is a refusal, with no listing
// made. With 0 announced the listing decides, and an empty file still passes, since a listed size
// of 0 differs from no size.
bool CCrvComnActionMoveNodeToNode::CopyConfirmed() {
  if (outcome_.announced != 0) return outcome_.copied == outcome_.announced;
  std::optional<uint64_t> listed =
      probe_ ? probe_(sourceNode_, sourcePath_) : ListedSize(fileSystemService_, sourceNode_, sourcePath_);
  return listed && *listed == outcome_.copied;
}

int CCrvComnActionMoveNodeToNode::RunMainAction() {
  LogText(SL_INFO, "CCrvComnActionMoveNodeToNode::RunMainAction() invoked...");
  int result = RunCopy("CCrvComnActionMoveNodeToNode");
  if (result != COMN_ACTION_DONE) return result;
  // A cancel can arrive after the last byte was copied, when the copy already counts as done; this
  // is the last look before the source is at stake.
  if (AnythingAborted()) {
    LogText(SL_INFO, FormatText("CCrvComnActionMoveNodeToNode::RunMainAction(): cancelled, the source stays: \"%s\"",
                                sourcePath_.c_str()));
    return COMN_ACTION_ABORTED;
  }
  if (!CopyConfirmed()) {
    LogText(SL_ERROR, FormatText("CCrvComnActionMoveNodeToNode::RunMainAction(): the copy of %" PRIu64
                                 " bytes is not confirmed complete, the source stays: \"%s\"",
                                 outcome_.copied, sourcePath_.c_str()));
    return COMN_ACTION_FAILED;
  }
  // A source that cannot be deleted is logged only: the target is complete by now, so the action
  // still counts as done and both files remain.
  if (!fileSystemService_ || fileSystemService_->_DELETE(sourceNode_, sourcePath_) != 200) {
    LogText(SL_ERROR,
            FormatText("CCrvComnActionMoveNodeToNode::RunMainAction(): CCrvFileSystemService::_DELETE() "
                       "failed with arg: \"%s\"",
                       sourcePath_.c_str()));
  }
  return COMN_ACTION_DONE;
}
