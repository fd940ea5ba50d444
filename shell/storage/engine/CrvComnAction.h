// One queued piece of work of a frame's action engine: an action carries
// copies of everything it needs (node records, paths, a caption) and runs
// itself on the engine thread. The user interface creates it and hands it to
// the engine, which owns it from then on. Results: 0 done, 10 failed (the
// engine drops the rest of its queue), 100 aborted.
#pragma once

#include <atomic>
#include <string>

#include "shell/storage/backend/CrvComnProgressDlg.h"
#include "shell/storage/nodes/NodeItem.h"

class CCrvFileSystemService;
class CCrvFileMonitorManager;

constexpr int COMN_ACTION_DONE = 0;
constexpr int COMN_ACTION_FAILED = 10;
constexpr int COMN_ACTION_ABORTED = 100;
// The streamed download's reply to its reader: ready, or more bytes to come.
constexpr int COMN_REPLY_MORE = 1000;

// What the engine runs after a successful main step.
enum ComnViewMode { COMN_VIEW_NONE = 0, COMN_VIEW_OPEN = 1, COMN_VIEW_READONLY = 2, COMN_VIEW_MONITOR = 3 };

enum ComnActionKind {
  COMN_KIND_DOWNLOAD = 1,
  COMN_KIND_SESSION_DOWNLOAD = 3,
  COMN_KIND_UPLOAD = 4,
  COMN_KIND_UPLOAD_LOCAL_DELETE = 5,
  COMN_KIND_CREATE = 6,
  COMN_KIND_DELETE = 7,
  COMN_KIND_DELETE_LOCAL_DIR = 8,
  COMN_KIND_COPY_WITHIN_NODE = 9,
  COMN_KIND_MOVE_WITHIN_NODE = 10,
  COMN_KIND_COPY_NODE_TO_NODE = 11,
  COMN_KIND_MOVE_NODE_TO_NODE = 12,
  COMN_KIND_REFRESH = 101,
};

// A transfer result (200 done, 0 aborted, anything else failed) as an action result.
int ComnResultOfTransfer(int transferResult);
// A file-system status (200 done, anything else failed) as an action result.
int ComnResultOfStatus(int status);

class CCrvComnAction {
 public:
  // Null nodes give empty records.
  CCrvComnAction(const CNodeItem* targetNode, const std::string& destinationPath,
                 const std::string& sourcePath, const CNodeItem* sourceNode);
  virtual ~CCrvComnAction();
  CCrvComnAction(const CCrvComnAction&) = delete;
  CCrvComnAction& operator=(const CCrvComnAction&) = delete;

  // Engine thread only.
  virtual int RunMainAction() = 0;
  virtual int RunViewAction();
  virtual int RunViewReadonlyAction();
  virtual int RunViewMonitorAction();
  // Before queueing. Only actions that have view steps keep a mode.
  virtual void SetViewMode(int mode);
  // From any thread: only sets flags, which the running step reads after its
  // current block.
  virtual void Abort();

  int IsAborted() const { return aborted_.load(); }
  int GetKind() const { return kind_; }
  int GetViewMode() const { return viewMode_.load(); }

  // Set by the engine before each run; not owned.
  void SetFileSystemService(CCrvFileSystemService* service) { fileSystemService_ = service; }
  void SetMonitorManager(CCrvFileMonitorManager* manager) { monitorManager_ = manager; }

  const CNodeItem& GetTargetNode() const { return targetNode_; }
  const CNodeItem& GetSourceNode() const { return sourceNode_; }
  const std::string& GetDestinationPath() const { return destinationPath_; }
  const std::string& GetSourcePath() const { return sourcePath_; }
  // The server's or the transfer's status of the last request (200 done,
  // an HTTP status, -1 local, -2 transport, 408 time-out); 0 when none ran.
  int GetLastStatus() const { return lastStatus_.load(); }

 protected:
  // Remembers the status and turns it into an action result.
  int ResultOfStatus(int status) {
    lastStatus_ = status;
    return ComnResultOfStatus(status);
  }
  int ResultOfTransfer(int transferResult) {
    lastStatus_ = transferResult;
    return ComnResultOfTransfer(transferResult);
  }

  std::atomic<int> aborted_{0};
  std::atomic<int> lastStatus_{0};
  int kind_ = 0;
  std::atomic<int> viewMode_{COMN_VIEW_NONE};
  CCrvFileSystemService* fileSystemService_ = nullptr;
  CCrvFileMonitorManager* monitorManager_ = nullptr;
  CNodeItem targetNode_;
  CNodeItem sourceNode_;
  std::string destinationPath_;
  std::string sourcePath_;
};

// An action the progress window counts and shows by its caption.
class CCrvComnProgressAction : public CCrvComnAction {
 public:
  CCrvComnProgressAction(const std::string& caption, const CNodeItem* targetNode, const CNodeItem* sourceNode,
                         const std::string& destinationPath, const std::string& sourcePath);
  ~CCrvComnProgressAction() override;

  const std::string& GetCaption() const { return caption_; }
  // Set by the engine before the run when it shows progress; null otherwise.
  void SetProgressSink(CCrvComnProgressDlg* sink) { progressSink_ = sink; }
  CCrvComnProgressDlg* GetProgressSink() const { return progressSink_; }

 protected:
  std::string caption_;
  CCrvComnProgressDlg* progressSink_ = nullptr;
};
