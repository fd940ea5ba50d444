// The sending side of drags and copies of the folder view without windows:
// the record of the selected items (with every folder and file below them),
// and the local copies handed to other programs, which can only take files
// that already exist on this machine.
//
// Staged copies: every file is read through a stream of its own and written
// beside its final name first; it takes its name only when the stream ended
// with all its bytes (the size the source announced, else the listed size).
// A stream that ends short, fails or is aborted leaves no file, and the item
// it belongs to is not offered. Toward other programs a move is a copy: the
// items on the node are never deleted for what another program did with the
// copies.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/Event.h"
#include "shell/storage/backend/CrvFile.h"
#include "shell/storage/nodes/NodeItem.h"
#include "shell/ui/browse/ViewItem.h"
#include "shell/ui/dnd/TransferFormat.h"

class CCrvComnManager;

class IRemoteLister {
 public:
  virtual ~IRemoteLister() = default;
  // The listing's status (200 success) and its entries.
  virtual int List(const CNodeItem& node, const std::string& path, std::vector<CCrvFile>& out) = 0;
};

// Lists with a file-system service of its own.
class NodeRemoteLister : public IRemoteLister {
 public:
  int List(const CNodeItem& node, const std::string& path, std::vector<CCrvFile>& out) override;
};

// The record of the selected rows (the ".." row is left out): names, then
// every folder and file below the selected folders. Nothing when the
// selection holds no item, or when any listing failed: a record never
// describes a folder partly.
std::optional<TransferRecord> CreateTransferRecord(const CNodeItem& node, const std::string& currentFolder,
                                                   const std::vector<ViewItemData>& selectedRows, int preferredEffect,
                                                   uint64_t viewId, IRemoteLister& lister, std::string* error);

// Results of one file's transfer.
constexpr int TRANSFER_NOT_STARTED = -1;
constexpr int TRANSFER_DELIVERED = 0;
constexpr int TRANSFER_FAILED = 10;
constexpr int TRANSFER_ABORTED = 100;
constexpr int TRANSFER_OPEN = 1000;

// The reader's side of one file's stream.
class IFileStream {
 public:
  virtual ~IFileStream() = default;
  // 1000 ready, 10 failed, 100 aborted; `announced` the size the source
  // gave (0 none).
  virtual int Open(uint64_t* announced) = 0;
  // 1000 more to come, 0 the end of the file, 10 failed, 100 aborted.
  virtual int Read(void* buffer, uint32_t size, uint32_t* got) = 0;
};
using FileStreamOpener =
    std::function<std::unique_ptr<IFileStream>(const CNodeItem& node, const std::string& remotePath)>;

struct StageOutcome {
  // Per record entry (folders, then files).
  std::vector<int> results;
  // The local copies of the selected names that arrived whole, in the order
  // of the names.
  std::vector<std::string> delivered;
  bool complete = false;
};

// Stages the record's items into `folder` (which must exist and be empty).
StageOutcome StageRecord(const TransferRecord& record, const CNodeItem& node, const std::filesystem::path& folder,
                         const FileStreamOpener& open);

// A fresh folder for staged copies below the private temporary folder. The
// folders made are removed with everything in them by RemoveStagedCopies,
// which runs by itself when the program ends: another program may go on
// copying out of them after the drop or the paste has been answered, so they
// stay as long as this program runs. A folder's name tells the process that
// made it and when that process started ("staged-PID-START-XXXXXX").
std::optional<std::filesystem::path> NewStageFolder();
void RemoveStagedCopies();

// Removes the stage folders that processes which no longer run left behind
// (a program that was killed never removes its own): only folders of this
// user, named as NewStageFolder names them, whose process is gone or whose
// number now belongs to a process that started at another time. The folders
// of a running program, this one's included, stay. Returns how many went.
int RemoveLeftoverStagedCopies();

// Staged copies made in the background: a thread of its own pulls each file
// through a stream of its own, so the thread that starts the job never waits
// for the peer. By default the files come from an engine of the job's own
// (its engine thread downloads), which keeps the frame's engine, and the view
// it makes busy, free for what the person does meanwhile.
class StagingJob {
 public:
  // Starts staging `record` into a new stage folder; null when no folder
  // could be made.
  static std::shared_ptr<StagingJob> Start(TransferRecord record, const CNodeItem& node);
  static std::shared_ptr<StagingJob> Start(TransferRecord record, const CNodeItem& node, FileStreamOpener open);
  // Cancels, waits for the thread, and removes the copies when they were
  // never handed out.
  ~StagingJob();
  StagingJob(const StagingJob&) = delete;
  StagingJob& operator=(const StagingJob&) = delete;

  bool Done() const { return done_.load(std::memory_order_acquire); }
  // True when the job ended within `wait`.
  bool WaitFor(std::chrono::milliseconds wait);
  // What arrived whole; only once Done().
  const StageOutcome& Outcome() const { return outcome_; }
  // The file under way is aborted (its partial copy removed) and the files
  // after it are not begun. Returns at once.
  void Cancel();
  // The copies were named to another program: they stay until this program
  // ends (it may go on copying out of them).
  void HandedOut() { handedOut_ = true; }
  size_t FilesStaged() const { return filesStaged_.load(); }
  size_t Files() const { return files_; }
  // The file under way (its path in the record; empty before the first),
  // its bytes so far and its announced size (0 until it is open).
  struct FileProgress {
    std::string path;
    uint64_t bytes = 0, size = 0;
  };
  FileProgress Current() const;
  const std::filesystem::path& Folder() const { return folder_; }

  class Stream;

 private:
  StagingJob(TransferRecord record, const CNodeItem& node, std::filesystem::path folder);
  void Run(FileStreamOpener open);

  TransferRecord record_;
  CNodeItem node_;
  std::filesystem::path folder_;
  std::unique_ptr<CCrvComnManager> engine_;
  std::thread thread_;
  StageOutcome outcome_;
  size_t files_ = 0;
  std::atomic<size_t> filesStaged_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> handedOut_{false};
  platform::Event ended_{platform::Event::Reset::Manual};
  mutable std::mutex currentMutex_;
  FileProgress current_;
};

// One file's streamed download on the frame's engine (its own action, its own
// hand-shake). The hand-shake block is shared with the action, so the reader
// may let go of the stream at any time: an unfinished stream is aborted, and
// an action the engine drops unrun answers "aborted". Waits give up after
// `stall` without an answer.
class EngineFileStream : public IFileStream {
 public:
  EngineFileStream(CCrvComnManager& engine, const CNodeItem& node, const std::string& remotePath,
                   std::chrono::milliseconds stall = std::chrono::seconds(120));
  ~EngineFileStream() override;
  int Open(uint64_t* announced) override;
  int Read(void* buffer, uint32_t size, uint32_t* got) override;

  struct Shared;

 private:
  int WaitReply();

  CCrvComnManager& engine_;
  CNodeItem node_;
  std::string path_;
  std::chrono::milliseconds stall_;
  std::shared_ptr<Shared> shared_;
  bool ended_ = false;
};
