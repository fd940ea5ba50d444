// The queued actions that move file contents between a node and the local
// disk or a reader: download (then open, open read-only, or open and watch),
// the streamed download a reader pulls buffer by buffer, upload, and upload
// followed by deleting the local file. Each owns its transfer service.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/sync/Event.h"
#include "shell/storage/engine/ComnTransferSteps.h"
#include "shell/storage/engine/CrvComnAction.h"
#include "shell/storage/services/CrvFileTransferService.h"

// How the view steps of a download open the downloaded file; *process gets
// the started program (0: none to watch). The program sets the desktop's
// handler for the file's type; unset, the opener command of
// Utils::OpenDocument. Neither ever runs the file itself.
using DownloadedFileOpener = std::function<bool(const std::string& path, pid_t* process)>;
void SetDownloadedFileOpener(DownloadedFileOpener opener);

class CCrvComnActionDownload : public CCrvComnProgressAction {
 public:
  CCrvComnActionDownload(const std::string& caption, const CNodeItem* sourceNode,
                         const std::string& sourcePath, const std::string& destinationPath);
  ~CCrvComnActionDownload() override;

  int RunMainAction() override;
  // Opens the downloaded file with the desktop's default application.
  int RunViewAction() override;
  // Makes the downloaded file read-only first.
  int RunViewReadonlyAction() override;
  // Makes it writable, opens it and hands the opened program's process to
  // the file monitor, which reports when the editing ends.
  int RunViewMonitorAction() override;
  // Keeps 1, 2 or 3; any other mode gives 0.
  void SetViewMode(int mode) override;
  void Abort() override;

  // Time-outs and trust of the transfers, set before queueing.
  CCrvFileTransferService& GetTransferService() { return *transferService_; }

 private:
  std::unique_ptr<CCrvFileTransferService> transferService_;
};

// The writer side of a streamed download; its reader (the drag source) owns
// the two automatic-reset events and the reply code, which outlive the action.
// The action replies exactly once after the open (1000 ready, 10 failed,
// 100 aborted) and once per request (1000 more to come, or the end: 0 all
// delivered, 10 failed, 100 aborted); after the end reply it no longer
// touches anything of the reader's.
class CCrvComnActionSessionDownload : public CCrvComnProgressAction {
 public:
  CCrvComnActionSessionDownload(const std::string& caption, const std::string& sourcePath,
                                const CNodeItem* sourceNode, platform::Event* requestEvent,
                                platform::Event* replyEvent, int* replyCode);
  ~CCrvComnActionSessionDownload() override;

  int RunMainAction() override;
  void Abort() override;

  // Reader side, after construction and before queueing: where the total
  // size goes (0 when the source announces none).
  void SetTotalSizeAddress(uint64_t* totalSize) { shake_->totalSize = totalSize; }
  // Reader side, taken before queueing: the block through which it asks for
  // each buffer. It outlives the action.
  std::shared_ptr<SessionDownloadShake> GetStreamRequest() const { return shake_; }
  // Interval at which a wait for the next request looks for an abort.
  void SetRequestWaitSlice(std::chrono::milliseconds slice) { slice_ = slice; }

  CCrvFileTransferService& GetTransferService() { return *transferService_; }

 private:
  std::unique_ptr<CCrvFileTransferService> transferService_;
  std::shared_ptr<SessionDownloadShake> shake_ = std::make_shared<SessionDownloadShake>();
  std::chrono::milliseconds slice_{100};
};

class CCrvComnActionUpload : public CCrvComnProgressAction {
 public:
  CCrvComnActionUpload(const std::string& caption, const CNodeItem* targetNode,
                       const std::string& destinationPath, const std::string& sourcePath);
  ~CCrvComnActionUpload() override;

  int RunMainAction() override;
  void Abort() override;

  CCrvFileTransferService& GetTransferService() { return *transferService_; }

 protected:
  std::unique_ptr<CCrvFileTransferService> transferService_;
};

// Upload, then delete the local file: only after the server confirmed the
// whole upload with a 2xx answer (the upload's 200). A failed deletion is
// logged and the action still counts as done.
class CCrvComnActionUpldLocalDel : public CCrvComnActionUpload {
 public:
  CCrvComnActionUpldLocalDel(const std::string& caption, const CNodeItem* targetNode,
                             const std::string& destinationPath, const std::string& sourcePath);
  ~CCrvComnActionUpldLocalDel() override;

  int RunMainAction() override;
};
