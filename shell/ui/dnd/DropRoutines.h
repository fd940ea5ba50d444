// The drop and paste routines of the folder view: what arrives (items of a
// view of this program, or local files) becomes actions queued on the
// frame's action engine, after the existence checks of the destinations and
// the one overwrite question.
//
// What the routines keep to:
//  - a move's source goes only through the engine's own moves, which delete
//    a file after the target confirmed all of it; moved folders are removed
//    afterwards only when they were left empty (never a delete of a whole
//    tree on the strength of a listing);
//  - a copy or move onto itself, or of a folder into itself, is refused;
//  - only "absent" (404) lets a destination count as free: a check that
//    fails otherwise counts as existing, so the question is asked;
//  - the view is busy only while something was queued: a start that queues
//    nothing, or that the engine refuses, leaves it not busy;
//  - the view the items came from is looked up weakly and may be gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/storage/engine/CrvComnAction.h"
#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/storage/nodes/NodeItem.h"
#include "shell/ui/browse/ViewItem.h"
#include "shell/ui/dnd/TransferFormat.h"
#include "shell/ui/dnd/TransferSources.h"

class CNodeItemList;

enum class Existence { kExists, kAbsent, kUnknown };

class IExistenceProbe {
 public:
  virtual ~IExistenceProbe() = default;
  virtual Existence Check(const CNodeItem& node, const std::string& path) = 0;
};

// Asks the node over HTTP: the path as given first (folders with their final
// "/"), then the other form.
class NodeExistenceProbe : public IExistenceProbe {
 public:
  Existence Check(const CNodeItem& node, const std::string& path) override;
};

// Classifies the statuses of the two checks (0 when the second was not made).
Existence ExistenceOfStatuses(int primary, int other);

// How the engine runs the batch that follows.
struct EngineSetup {
  bool silent = false;
  bool keepProgress = false;
};

class IActionQueue {
 public:
  virtual ~IActionQueue() = default;
  virtual void Setup(const EngineSetup& setup) = 0;
  // false when the engine refused it (it is deleted then).
  virtual bool Queue(std::unique_ptr<CCrvComnAction> action) = 0;
};

class CCrvComnManager;
class IComnManagerComnActionCallback;
class IComnManagerAsyncOperationCallback;

// The frame's engine with the view's two callbacks.
class EngineActionQueue : public IActionQueue {
 public:
  EngineActionQueue(CCrvComnManager& engine, IComnManagerComnActionCallback* actionCallback,
                    IComnManagerAsyncOperationCallback* asyncCallback);
  void Setup(const EngineSetup& setup) override;
  bool Queue(std::unique_ptr<CCrvComnAction> action) override;

 private:
  CCrvComnManager& engine_;
  IComnManagerComnActionCallback* actionCallback_;
  IComnManagerAsyncOperationCallback* asyncCallback_;
};

enum class OverwriteAnswer { kYes, kNo, kCancel };

// The view and its frame, as the routines see them.
class IDropHost {
 public:
  virtual ~IDropHost() = default;
  virtual const CNodeItem* FrameNode() const = 0;
  virtual std::string CurrentFolder() const = 0;
  virtual bool FolderMode() const = 0;
  virtual bool IsBusy() const = 0;
  virtual void SetBusy(bool busy) = 0;
  // String 218 with Yes/No/Cancel.
  // `path`: the first item of the drop that exists at the target.
  virtual OverwriteAnswer AskOverwrite(const std::string& path) = 0;
  // The progress window's title (301, 302, 303), put into its preparing state
  // and shown.
  virtual void ShowProgress(int titleId) = 0;
  virtual std::weak_ptr<IComnFrameWindow> FrameWindow() const = 0;
  virtual uint64_t FrameId() const = 0;
};

// What a drop or paste brings, decoded and checked.
struct LocalFiles {
  std::vector<std::string> paths;
};
using DropData = std::variant<std::monostate, TransferRecord, LocalFiles>;

// Where two paths on two nodes end up: equal texts mean the same entry.
std::string EffectiveUrl(const CNodeItem& node, const std::string& path);

class DropRoutines {
 public:
  DropRoutines(IDropHost& host, IActionQueue& queue, IExistenceProbe& probe, const CNodeItemList& nodes,
               TransferSources& sources);

  // Effect 1 copy or 2 move; the row under the drop point or null. The
  // effect performed, 0 when nothing was queued.
  int DropFilesInnerCrv(const TransferRecord& record, const TransferView& source, int effect,
                        const ViewItemData* row);
  int DropFilesCrvToCrv(const TransferRecord& record, const TransferView& source, int effect,
                        const ViewItemData* row);
  int DropFilesWinToCrv(const LocalFiles& files, int effect, const ViewItemData* row);

  // A drop of any data: private data whose source view still lives goes to
  // DropFilesInnerCrv (same node) or DropFilesCrvToCrv, local files to
  // DropFilesWinToCrv, anything else nowhere. Ends by clearing the transfer
  // source.
  int Drop(const DropData& data, int effect, const ViewItemData* row);
  // A paste: refused at a closed root and while busy; a cut (or "cut" of
  // the desktop's clipboard) moves, anything else copies.
  int Paste(const DropData& data, bool cut);

 private:
  bool Begin(const EngineSetup& setup);
  bool QueueAction(std::unique_ptr<CCrvComnAction> action);
  void QueueRefresh(std::weak_ptr<IComnFrameWindow> frame);
  void Finish();
  bool Exists(const CNodeItem& node, const std::string& path, bool* cancelled);
  bool AtClosedRoot() const;

  IDropHost& host_;
  IActionQueue& queue_;
  IExistenceProbe& probe_;
  const CNodeItemList& nodes_;
  TransferSources& sources_;
  // Per routine run.
  int answer_ = -1;  // -1 not asked, else the OverwriteAnswer
  int queued_ = 0;
  bool refused_ = false;
  std::vector<std::unique_ptr<CCrvComnAction>> pending_;
};

// A local folder listed for an upload: its folders (the folder first, then
// its subfolders in listing order) and files, as paths from the folder's own
// name on. Links, fifos, sockets and devices inside it are not followed nor
// opened: they are named in `left`, and `complete` is false. A folder that
// cannot be read (the dropped one or one below it) fails the listing, with
// the reason in `error`.
struct LocalTree {
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::vector<std::string> left;
  bool complete = true;
};
bool ListLocalDir(const std::string& localFolder, LocalTree& out, std::string* error = nullptr);
