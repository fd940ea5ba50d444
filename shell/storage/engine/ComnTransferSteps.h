// The streaming steps of the transfer actions: a node-to-node copy through one
// 20000-byte buffer, and the writer side of the streamed download's hand-shake
// with its reader. They are written against the calls of
// CCrvFileTransferService, so tests can run them on scripted services too;
// a service type provides the four helpers below (found by argument lookup).
#pragma once

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync/Event.h"
#include "shell/storage/engine/CrvComnAction.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileTransferService.h"

// Both back ends of the service (each logs its abort).
void AbortTransferService(CCrvFileTransferService& service);
bool TransferServiceAborted(const CCrvFileTransferService& service);
// The open download session's source gave its length.
bool TransferServiceSizeAnnounced(const CCrvFileTransferService& service);
void SetTransferServiceSink(CCrvFileTransferService& service, CCrvComnProgressDlg* sink);

constexpr uint32_t kNodeCopyBlock = 20000;

// What a node-to-node copy saw: the size the source announced (0 also when it
// announced none) and the bytes that went to the target.
struct NodeCopyOutcome {
  uint64_t announced = 0;
  uint64_t copied = 0;
};

// The bytes of a source that gave no length, kept until they are all in: an
// unnamed file in the private temporary folder (removed as it is made, only
// its descriptor holds it).
class NodeCopyStage {
 public:
  NodeCopyStage() = default;
  ~NodeCopyStage();
  NodeCopyStage(const NodeCopyStage&) = delete;
  NodeCopyStage& operator=(const NodeCopyStage&) = delete;

  bool Open();
  bool Write(const void* data, size_t size);
  // Back to the first byte, for reading.
  bool Rewind();
  // Fills the buffer unless the file ends; -1 on an error.
  int64_t Read(void* buffer, size_t size);
  uint64_t Size() const { return size_; }
  // What failed, for the log.
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string error_;
};

// Source service A reads, target service B writes. Returns an action result.
// With an announced size the copy streams block by block and ends when that
// size has gone over; a source that ends before it fails the copy and the
// target upload is given up, never completed. A source that announces no
// length is read whole into a stage first, and the target is opened only then
// with the size that arrived: the target's file is never replaced before all
// its bytes are there.
template <class Service>
int CopyNodeToNodeSteps(const char* who, Service& source, Service& target, const CNodeItem& sourceNode,
                        const std::string& sourcePath, const CNodeItem& targetNode,
                        const std::string& destinationPath, CCrvComnProgressDlg* sink,
                        NodeCopyOutcome& outcome) {
  SetTransferServiceSink(source, nullptr);
  SetTransferServiceSink(target, sink);

  uint64_t total = 0;
  int r = source._DOWNLOAD_SESSION_OPEN(sourceNode, sourcePath, &total);
  if (r != 200) {
    source._SESSION_CLOSE(false);
    return r == 0 ? COMN_ACTION_ABORTED : COMN_ACTION_FAILED;
  }
  outcome.announced = total;
  auto giveUp = [&](int result) {
    source._SESSION_CLOSE(false);
    target._SESSION_CLOSE(false);
    return result;
  };
  std::vector<char> buffer(kNodeCopyBlock);
  if (!TransferServiceSizeAnnounced(source)) {
    outcome.announced = 0;
    NodeCopyStage stage;
    auto stageFailed = [&] {
      LogText(SL_ERROR, FormatText("%s::RunMainAction(): the source's bytes could not be kept (%s): \"%s\"", who,
                                   stage.Error().c_str(), sourcePath.c_str()));
      return giveUp(COMN_ACTION_FAILED);
    };
    if (!stage.Open()) return stageFailed();
    for (;;) {
      uint32_t got = 0;
      r = source._DOWNLOAD_SESSION_READ(buffer.data(), kNodeCopyBlock, &got);
      if (r == 0) return giveUp(COMN_ACTION_ABORTED);
      if (r != 200) return giveUp(COMN_ACTION_FAILED);
      if (got == 0) break;
      if (!stage.Write(buffer.data(), got)) return stageFailed();
      if (TransferServiceAborted(source) || TransferServiceAborted(target)) return giveUp(COMN_ACTION_ABORTED);
    }
    source._SESSION_CLOSE(false);
    if (!stage.Rewind()) return stageFailed();
    r = target._UPLOAD_SESSION_OPEN(targetNode, destinationPath, stage.Size());
    if (r != 200) return giveUp(r == 0 ? COMN_ACTION_ABORTED : COMN_ACTION_FAILED);
    while (outcome.copied < stage.Size()) {
      int64_t got = stage.Read(buffer.data(), kNodeCopyBlock);
      if (got <= 0) return stageFailed();
      uint32_t written = 0;
      r = target._UPLOAD_SESSION_WRITE(buffer.data(), static_cast<uint32_t>(got), &written);
      if (r == 0) return giveUp(COMN_ACTION_ABORTED);
      if (r != 200) return giveUp(COMN_ACTION_FAILED);
      outcome.copied += static_cast<uint64_t>(got);
      if (TransferServiceAborted(target)) return giveUp(COMN_ACTION_ABORTED);
    }
    return ComnResultOfTransfer(target._SESSION_CLOSE(true));
  }

  r = target._UPLOAD_SESSION_OPEN(targetNode, destinationPath, total);
  if (r != 200) return giveUp(r == 0 ? COMN_ACTION_ABORTED : COMN_ACTION_FAILED);

  while (outcome.copied < total) {
    uint32_t got = 0;
    r = source._DOWNLOAD_SESSION_READ(buffer.data(), kNodeCopyBlock, &got);
    if (r == 0) return giveUp(COMN_ACTION_ABORTED);
    if (r != 200) return giveUp(COMN_ACTION_FAILED);
    if (got == 0) break;
    uint32_t written = 0;
    r = target._UPLOAD_SESSION_WRITE(buffer.data(), got, &written);
    if (r == 0) return giveUp(COMN_ACTION_ABORTED);
    if (r != 200) return giveUp(COMN_ACTION_FAILED);
    outcome.copied += got;
    if (TransferServiceAborted(source) || TransferServiceAborted(target)) return giveUp(COMN_ACTION_ABORTED);
  }
  if (outcome.copied != total) {
    LogText(SL_ERROR,
            FormatText("%s::RunMainAction(): the source sent %" PRIu64 " of %" PRIu64 " bytes: \"%s\"", who,
                       outcome.copied, total, sourcePath.c_str()));
    return giveUp(COMN_ACTION_FAILED);
  }
  source._SESSION_CLOSE(false);
  return ComnResultOfTransfer(target._SESSION_CLOSE(true));
}

// The streamed download's shared fields. The reader owns the events, the
// reply code and the total size; it asks for each buffer with Request and
// then waits for the reply event. The block is shared, so a reader that asks
// after the action has ended (stopped by an abort) touches nothing freed.
struct SessionDownloadShake {
  // Reader side: hands over the next buffer and signals the request event.
  void Request(void* to, uint32_t size, uint32_t* got) {
    buffer = to;
    count = size;
    bytesRead = got;
    if (requestEvent) requestEvent->Set();
  }

  platform::Event* requestEvent = nullptr;
  platform::Event* replyEvent = nullptr;
  int* replyCode = nullptr;
  void* buffer = nullptr;
  uint32_t count = 0;
  uint32_t* bytesRead = nullptr;
  uint64_t runningTotal = 0;
  uint64_t* totalSize = nullptr;
};

// The writer side of the hand-shake. The reader gets exactly one final reply
// (0 all delivered, 10 failed, 100 aborted); after it nothing of the reader's
// is touched again. With an announced size the stream ends when it is reached
// and an empty read before that fails it; with none it ends at the first
// empty read.
template <class Service>
int SessionDownloadSteps(const char* who, Service& service, const CNodeItem& node, const std::string& path,
                         CCrvComnProgressDlg* sink, SessionDownloadShake& shake,
                         const std::atomic<int>& aborted,
                         std::chrono::milliseconds slice = std::chrono::milliseconds(100)) {
  if (!shake.requestEvent || !shake.replyEvent || !shake.replyCode) {
    LogText(SL_ERROR, FormatText("%s::RunMainAction(): no reader to hand the stream to", who));
    return COMN_ACTION_FAILED;
  }
  auto reply = [&shake](int code) {
    *shake.replyCode = code;
    shake.replyEvent->Set();
  };
  auto isAborted = [&] { return aborted.load() != 0 || TransferServiceAborted(service); };
  auto end = [&](int code, int result) {
    service._SESSION_CLOSE(false);
    reply(code);
    return result;
  };

  SetTransferServiceSink(service, sink);
  uint64_t ownTotal = 0;
  uint64_t* totalAt = shake.totalSize ? shake.totalSize : &ownTotal;
  *totalAt = 0;
  int r = service._DOWNLOAD_SESSION_OPEN(node, path, totalAt);
  const uint64_t total = *totalAt;
  if (r == 0) return end(COMN_ACTION_ABORTED, COMN_ACTION_ABORTED);
  if (r != 200) return end(COMN_ACTION_FAILED, COMN_ACTION_FAILED);
  reply(COMN_REPLY_MORE);

  for (;;) {
    while (!shake.requestEvent->WaitFor(slice))
      if (isAborted()) return end(COMN_ACTION_ABORTED, COMN_ACTION_ABORTED);
    uint32_t* bytesRead = shake.bytesRead;
    void* buffer = shake.buffer;
    uint32_t count = shake.count;
    shake.buffer = nullptr;
    shake.bytesRead = nullptr;
    if (bytesRead) *bytesRead = 0;
    if (isAborted()) return end(COMN_ACTION_ABORTED, COMN_ACTION_ABORTED);
    if (!buffer || count == 0) {
      // Nothing asked for: the stream goes on.
      reply(COMN_REPLY_MORE);
      continue;
    }
    uint32_t got = 0;
    r = service._DOWNLOAD_SESSION_READ(buffer, count, &got);
    if (got > count) got = count;
    shake.runningTotal += got;
    if (bytesRead) *bytesRead = got;
    if (r == 0) return end(COMN_ACTION_ABORTED, COMN_ACTION_ABORTED);
    if (r != 200) return end(COMN_ACTION_FAILED, COMN_ACTION_FAILED);
    bool finished = total != 0 ? shake.runningTotal >= total : got == 0;
    if (finished) break;
    if (got == 0) {
      LogText(SL_ERROR, FormatText("%s::RunMainAction(): the source ended after %" PRIu64 " of %" PRIu64
                                   " bytes: \"%s\"",
                                   who, shake.runningTotal, total, path.c_str()));
      return end(COMN_ACTION_FAILED, COMN_ACTION_FAILED);
    }
    reply(COMN_REPLY_MORE);
  }
  return end(COMN_ACTION_DONE, isAborted() ? COMN_ACTION_ABORTED : COMN_ACTION_DONE);
}
