/*
 * Carries out drops and pastes into a folder view by turning them into a batch of engine actions.
 * Drop() picks one of three routines: within one node, between two nodes, or from local files.
 * Each calls Begin(), probes the targets, asks at most one overwrite question, collects its
 * actions in pending_ and ends with refreshes and Finish(), which hands everything to the engine.
 * The members answer_, queued_, refused_ and pending_ belong to one batch and are reset by
 * Begin(). Every early return comes before Begin(), so it leaves the busy flag alone.
 */
#include "shell/ui/dnd/DropRoutines.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "shell/storage/engine/CrvComnActionNodeToNode.h"
#include "shell/storage/engine/CrvComnActionTransfer.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "shell/storage/services/CrvFileTransferService.h"
#include "shell/ui/dnd/DropActions.h"
#include "shell/ui/dnd/DropEffects.h"

namespace fs = std::filesystem;

namespace {

bool Is2xx(int status) { return status >= 200 && status < 300; }

// A lone "/" is kept: "/a//" becomes "/a", while "/" stays "/".
std::string WithoutFinalSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Compares plain characters, so callers that test for a folder end both sides with "/"; otherwise
// "/docs2" would pass as lying below "/docs".
bool StartsWith(const std::string& text, const std::string& head) {
  return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// "/a/docs/" gives "docs", a name without a slash is returned whole, and "/" gives an empty
// string.
std::string LastComponent(const std::string& path) {
  std::string p = WithoutFinalSlash(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

// Success on either spelling proves existence, but only a 404 on the primary path proves absence.
// 404 with 500 is absent; 500 with 404 is unknown.
Existence ExistenceOfStatuses(int primary, int other) {
  if (Is2xx(primary) || Is2xx(other)) return Existence::kExists;
  if (primary == 404) return Existence::kAbsent;
  return Existence::kUnknown;
}

// Asks for the path as given and, if that does not succeed, for its twin with the final slash
// added or removed, so a file named "a" is also noticed when the folder "a/" is to be created.
Existence NodeExistenceProbe::Check(const CNodeItem& node, const std::string& path) {
  CCrvFileTransferService service;
  bool slash = !path.empty() && path.back() == '/';
  std::string otherPath = slash ? path.substr(0, path.size() - 1) : path + "/";
  auto probe = [&](const std::string& p) {
    if (IsDiskNode(node))
      return service.CCrvFtDiskApi::_DOWNLOAD(EncodedPath(p), std::string(), node.userName, node.password,
                                              true);
    return service.CCrvFtWebDav::_DOWNLOAD(NodeWebDavUrl(node, p), std::string(), node.userName,
                                           node.password, true);
  };
  int primary = probe(path);
  if (Is2xx(primary)) return Existence::kExists;
  // For "/" the twin is empty and is not probed; the 0 put in its place is no success, so the
  // primary status decides alone.
  int other = otherPath.empty() ? 0 : probe(otherPath);
  Existence e = ExistenceOfStatuses(primary, other);
  if (e == Existence::kUnknown)
    LogText(SL_WARNING,
            FormatText("NodeExistenceProbe::Check(): \"%s\" answered %d and %d; it counts as existing",
                       path.c_str(), primary, other));
  return e;
}

// Builds a key for comparing two places, not an address to send requests to. Final slashes are
// dropped, so a folder gives the same key with or without one, and callers append "/" again for
// prefix tests.
std::string EffectiveUrl(const CNodeItem& node, const std::string& path) {
  std::string p = WithoutFinalSlash(path);
  // The user name is part of the key, so the same path under two accounts counts as two places.
  if (IsDiskNode(node)) return "disk:" + node.address + "|" + node.userName + "|" + p;
  std::string url = NodeWebDavUrl(node, p);
  // Scheme and host do not depend on case.
  size_t hostEnd = url.find('/', url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
  // With "://" at position 5 the search for the slash starts at 8, which skips the slashes of the
  // scheme. If no slash follows the host, find() gives npos and min() lowers the whole string. The
  // path keeps its case, so "/Docs" and "/docs" stay different.
  std::transform(url.begin(), url.begin() + static_cast<long>(std::min(hostEnd, url.size())), url.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return url;
}

DropRoutines::DropRoutines(IDropHost& host, IActionQueue& queue, IExistenceProbe& probe,
                           const CNodeItemList& nodes, TransferSources& sources)
    : host_(host), queue_(queue), probe_(probe), nodes_(nodes), sources_(sources) {}

// A frame without a node counts as closed too when its folder is "/".
bool DropRoutines::AtClosedRoot() const {
  const CNodeItem* node = host_.FrameNode();
  return host_.CurrentFolder() == "/" && !(node && IsDiskNode(*node));
}

// Must run before the first Exists() or QueueAction() of a batch, since it drops the previous
// answer and the collected actions. The view is busy from here on, so each path after this call
// has to reach Finish().
bool DropRoutines::Begin(const EngineSetup& setup) {
  // -1 means the overwrite question has not been asked in this batch.
  answer_ = -1;
  queued_ = 0;
  refused_ = false;
  pending_.clear();
  host_.SetBusy(true);
  queue_.Setup(setup);
  return true;
}

// Collected first and handed to the engine together at the end, after every
// existence check: a batch never ends half-way because the checks took longer
// than the actions queued before them.
bool DropRoutines::QueueAction(std::unique_ptr<CCrvComnAction> action) {
  pending_.push_back(std::move(action));
  return true;
}

void DropRoutines::QueueRefresh(std::weak_ptr<IComnFrameWindow> frame) {
  QueueAction(std::make_unique<CCrvComnActionRefreshWeak>(std::move(frame)));
}

// Hands the actions over in the order they were collected, which the routines rely on: creates
// before the files inside, deletes after the moves. On a refusal the actions already queued stay
// with the engine, the rest are destroyed by the clear, and the routines return 0.
void DropRoutines::Finish() {
  for (auto& action : pending_) {
    if (refused_) break;
    if (!queue_.Queue(std::move(action))) {
      LogText(SL_ERROR, "DropRoutines: the engine refused an action; nothing more is queued");
      refused_ = true;
      break;
    }
    ++queued_;
  }
  pending_.clear();
  // Nothing reached the engine: no batch will end and clear the flag.
  if (queued_ == 0) host_.SetBusy(false);
}

EngineActionQueue::EngineActionQueue(CCrvComnManager& engine, IComnManagerComnActionCallback* actionCallback,
                                     IComnManagerAsyncOperationCallback* asyncCallback)
    : engine_(engine), actionCallback_(actionCallback), asyncCallback_(asyncCallback) {}

void EngineActionQueue::Setup(const EngineSetup& setup) {
  // Taken only between batches; a running batch keeps its own.
  engine_.SetSilent(setup.silent);
  engine_.SetKeepProgressDialog(setup.keepProgress);
  engine_.SetComnActionCallback(actionCallback_);
  engine_.SetAsyncOperationCallback(asyncCallback_);
}

bool EngineActionQueue::Queue(std::unique_ptr<CCrvComnAction> action) {
  // The engine receives a raw pointer, and nothing in this class deletes the action afterwards.
  return engine_.RegisterAction(action.release());
}

// Any answer but "absent" counts as existing; asks the question the first
// time. `cancelled` is set on Cancel.
bool DropRoutines::Exists(const CNodeItem& node, const std::string& path, bool* cancelled) {
  Existence e = probe_.Check(node, path);
  if (e == Existence::kAbsent) return false;
  if (answer_ < 0) {
    // The answer is kept for the whole batch, so later hits return true without asking and the
    // callers read answer_ themselves to decide about skipping.
    answer_ = static_cast<int>(host_.AskOverwrite(path));
    if (answer_ == static_cast<int>(OverwriteAnswer::kCancel)) *cancelled = true;
  }
  return true;
}

// Handles a drop whose source and target are the same node, so one action per dragged name is
// enough, folders included. Returns the effect once a transfer has been collected, or 0 when none
// was or the engine refused an action.
int DropRoutines::DropFilesInnerCrv(const TransferRecord& record, const TransferView& source, int effect,
                                    const ViewItemData* row) {
  LogText(SL_INFO, "CSkyfoldView::DropFilesInnerCrv() invoked...");
  if (effect != DROPEFFECT_COPY && effect != DROPEFFECT_MOVE) return 0;
  const CNodeItem* frameNode = host_.FrameNode();
  if (!frameNode || record.names.empty()) return 0;
  Begin({true, false});
  // A copy, so the work below does not depend on the host's pointer staying valid through the
  // probes and the question.
  const CNodeItem node = *frameNode;
  DropTarget target = DropTargetFolder(host_.CurrentFolder(), row, node.folder, IsDiskNode(node));
  bool otherFrame = source.frameId != host_.FrameId();
  const CNodeItem* sourceNode = nodes_.lookup(record.nodeTitle);
  bool transfer = sourceNode != nullptr;
  // After a fallback the target is the current folder again. Within one frame that is no new
  // place, so nothing is transferred; items from another frame may still go there unless that
  // folder is "/" itself.
  if (target.fellBackFromRoot && (!otherFrame || host_.CurrentFolder() == "/")) transfer = false;
  int performed = 0;
  if (transfer) {
    std::vector<bool> skip(record.names.size(), false);
    bool cancelled = false;
    // All names are checked before the first action is created, so a Cancel at the third name
    // leaves nothing behind from the first two.
    for (size_t i = 0; i < record.names.size() && !cancelled; ++i) {
      const std::string& name = record.names[i];
      std::string src = record.sourceFolder + name, dst = target.folder + name;
      // Onto itself, or a folder into itself or below it.
      if (EffectiveUrl(*sourceNode, src) == EffectiveUrl(node, dst) ||
          (name.back() == '/' &&
           StartsWith(EffectiveUrl(node, target.folder) + "/", EffectiveUrl(*sourceNode, src) + "/"))) {
        // Example: "/a/docs/" dropped into "/a/docs/sub/" is refused, because the target key plus
        // "/" begins with the source key plus "/". A target of "/a/docs2/" passes, as the slash
        // ends the match.
        LogText(SL_WARNING,
                FormatText("CSkyfoldView::DropFilesInnerCrv(): \"%s\" onto itself is refused", src.c_str()));
        skip[i] = true;
        continue;
      }
      // Exists() has to come first: it may ask the question and so set the answer_ tested after
      // it.
      if (Exists(node, dst, &cancelled) && answer_ == static_cast<int>(OverwriteAnswer::kNo)) skip[i] = true;
    }
    if (cancelled) {
      // No transfer has been collected yet, so cancelling needs no undoing; performed stays 0 and
      // only the refreshes below are queued.
      host_.SetBusy(false);
    } else {
      for (size_t i = 0; i < record.names.size(); ++i) {
        if (skip[i]) continue;
        const std::string& name = record.names[i];
        std::string src = record.sourceFolder + name, dst = target.folder + name;
        std::unique_ptr<CCrvComnAction> a;
        if (effect == DROPEFFECT_MOVE)
          a = std::make_unique<CCrvComnActionMoveWithinNode>(sourceNode, dst, src);
        else
          a = std::make_unique<CCrvComnActionCopyWithinNode>(sourceNode, dst, src);
        if (QueueAction(std::move(a))) performed = effect;
      }
    }
  }
  // Queued even when nothing is transferred, so a batch still runs and its end can clear the busy
  // flag.
  QueueRefresh(host_.FrameWindow());
  // Within one frame the refresh above already covers both sides.
  if (otherFrame) QueueRefresh(source.frame);
  Finish();
  return refused_ ? 0 : performed;
}

// Handles a drop between two nodes, where the record lists every entry with a path relative to the
// source folder. Folders are created on the target, files are transferred one by one, and a move
// finally removes the source folders it has emptied.
int DropRoutines::DropFilesCrvToCrv(const TransferRecord& record, const TransferView& source, int effect,
                                    const ViewItemData* row) {
  LogText(SL_INFO, "CSkyfoldView::DropFilesCrvToCrv() invoked...");
  if (effect != DROPEFFECT_COPY && effect != DROPEFFECT_MOVE) return 0;
  const CNodeItem* frameNode = host_.FrameNode();
  if (!frameNode || record.entries.empty()) return 0;
  Begin({false, false});
  const CNodeItem node = *frameNode;
  DropTarget target = DropTargetFolder(host_.CurrentFolder(), row, node.folder, IsDiskNode(node));
  const CNodeItem* sourceNodePtr = nodes_.lookup(record.nodeTitle);
  int performed = 0;
  if (sourceNodePtr) {
    const CNodeItem sourceNode = *sourceNodePtr;
    host_.ShowProgress(effect == DROPEFFECT_MOVE ? 303 : 302);
    const size_t n = record.entries.size();
    std::vector<bool> exists(n, false), refused(n, false);
    // Top-level items that would land on themselves or inside themselves.
    const std::string targetUrl = EffectiveUrl(node, target.folder) + "/";
    for (size_t i = 0; i < n; ++i) {
      const auto& e = record.entries[i];
      // The first path component stands for the dragged item: "docs/sub/a.txt" gives "docs/", and
      // "a.txt" without a slash is taken whole because npos is left unchanged as the length.
      std::string top = e.path.substr(0, e.path.find('/') + (e.path.find('/') == std::string::npos ? 0 : 1));
      std::string srcTop = EffectiveUrl(sourceNode, record.sourceFolder + top);
      std::string dstTop = EffectiveUrl(node, target.folder + top);
      // The test uses the dragged item, not the single entry, so all entries below a refused
      // folder are refused with it. Two node entries with different titles can still lead to the
      // same place, which is why it is needed here too.
      if (srcTop == dstTop || (top.back() == '/' && StartsWith(targetUrl, srcTop + "/"))) refused[i] = true;
    }
    bool cancelled = false;
    std::vector<std::string> existingFolders;
    for (size_t i = 0; i < n && !cancelled; ++i) {
      // Refused entries are not probed, so they cannot bring up the overwrite question.
      if (refused[i]) continue;
      const auto& e = record.entries[i];
      if (Exists(node, target.folder + e.path, &cancelled)) {
        exists[i] = true;
        // Remembered so that a No also covers the contents of this folder, including entries that
        // do not exist on the target themselves.
        if (e.folder) existingFolders.push_back(e.path);
      }
    }
    for (size_t i = 0; i < n; ++i)
      if (refused[i])
        LogText(SL_WARNING, FormatText("CSkyfoldView::DropFilesCrvToCrv(): \"%s\" onto itself is refused",
                                       record.entries[i].path.c_str()));
    if (cancelled) {
      host_.SetBusy(false);
    } else {
      const bool no = answer_ == static_cast<int>(OverwriteAnswer::kNo);
      // Decides for both loops below, so a source folder is removed only if it was not left out of
      // the move. Example: after No with "docs/" existing, "docs/new.txt" is skipped although the
      // target has no such file.
      auto skipped = [&](size_t i) {
        if (refused[i]) return true;
        if (!no) return false;
        if (exists[i]) return true;
        for (const auto& f : existingFolders)
          if (StartsWith(record.entries[i].path, f)) return true;
        return false;
      };
      // Actions follow the order of the record, so a folder must be listed before its contents for
      // its create to be queued first.
      for (size_t i = 0; i < n; ++i) {
        if (skipped(i)) continue;
        const auto& e = record.entries[i];
        std::string src = record.sourceFolder + e.path, dst = target.folder + e.path;
        if (e.folder) {
          // With a Yes an existing folder is kept and filled, and its files are transferred into
          // it.
          if (!exists[i]) QueueAction(std::make_unique<CCrvComnActionCreate>(&node, dst));
          continue;
        }
        std::unique_ptr<CCrvComnAction> a;
        if (effect == DROPEFFECT_MOVE)
          a = std::make_unique<CCrvComnActionMoveNodeToNode>(Quoted(e.path), &node, dst, &sourceNode, src);
        else
          a = std::make_unique<CCrvComnActionCopyNodeToNode>(Quoted(e.path), &node, dst, &sourceNode, src);
        // Only file transfers set the result; a drop that merely creates folders returns 0.
        if (QueueAction(std::move(a))) performed = effect;
      }
      // Runs backwards, so with parents listed first "docs/sub/" is removed before "docs/". These
      // actions are queued behind the moves and list each folder when they run, so a file that
      // failed to move keeps its folder.
      if (effect == DROPEFFECT_MOVE)
        for (size_t i = n; i-- > 0;)
          if (record.entries[i].folder && !skipped(i))
            QueueAction(std::make_unique<CCrvComnActionDeleteEmptied>(
                &sourceNode, record.sourceFolder + record.entries[i].path));
    }
  }
  QueueRefresh(host_.FrameWindow());
  QueueRefresh(source.frame);
  Finish();
  return refused_ ? 0 : performed;
}

// Fills `out` with paths that start at the dropped folder's own name: "docs", then "docs/sub" and
// "docs/sub/a.txt". It appends without clearing, so `out` must come in empty, and after a failure
// it may hold part of the tree.
bool ListLocalDir(const std::string& localFolder, LocalTree& out, std::string* error) {
  auto fail = [&](const fs::path& dir, const std::error_code& ec) {
    if (error) *error = "\"" + dir.string() + "\": " + ec.message();
    return false;
  };
  std::error_code ec;
  fs::path root(WithoutFinalSlash(localFolder));
  // The folder dropped is taken where it leads; inside it nothing is
  // followed out through a link.
  if (!fs::is_directory(fs::status(root, ec))) {
    // A path that is a plain file gives a status without an error, so one is supplied for the
    // message.
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return fail(root, ec);
  }
  const std::string name = root.filename().string();
  out.folders.push_back(name);
  // Depth first, each folder's entries sorted. Only folders are opened (as
  // folders), so a fifo or a device is never read; a folder that cannot be
  // read fails the whole listing instead of passing for empty.
  auto walk = [&](auto&& self, const fs::path& dir, const std::string& rel) -> bool {
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return fail(dir, ec);
    for (; it != end; it.increment(ec)) {
      if (ec) return fail(dir, ec);
      entries.push_back(*it);
    }
    // A failing increment turns the iterator into the end, so the loop stops before its own check;
    // without this one a half-read folder would pass as complete.
    if (ec) return fail(dir, ec);
    // The directory iterator promises no order; sorting makes the listing repeatable.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
      std::string childRel = rel + "/" + e.path().filename().string();
      // Looks at the entry itself, not at what a link points to, so a link to a parent folder
      // cannot send the walk round in circles.
      fs::file_status own = e.symlink_status(ec);
      if (ec) return fail(e.path(), ec);
      if (fs::is_directory(own)) {
        // Added before its contents, so parents stand ahead of children; creating folders uses
        // this order and removing them uses the reverse.
        out.folders.push_back(childRel);
        if (!self(self, e.path(), childRel)) return false;
      } else if (fs::is_regular_file(own)) {
        out.files.push_back(childRel);
      } else {
        // A link, a fifo, a socket or a device stays behind.
        out.left.push_back(childRel);
        // A move reads this flag to leave the local folders in place.
        out.complete = false;
      }
    }
    return true;
  };
  return walk(walk, root, name);
}

// Handles local files and folders. Only the dropped top-level paths can raise the overwrite
// question; the answer then holds for everything below them.
int DropRoutines::DropFilesWinToCrv(const LocalFiles& files, int effect, const ViewItemData* row) {
  LogText(SL_INFO, "CSkyfoldView::DropFilesWinToCrv() invoked...");
  if (effect != DROPEFFECT_COPY && effect != DROPEFFECT_MOVE) return 0;
  const CNodeItem* frameNode = host_.FrameNode();
  if (!frameNode || files.paths.empty()) return 0;
  Begin({false, false});
  const CNodeItem node = *frameNode;
  DropTarget target = DropTargetFolder(host_.CurrentFolder(), row, node.folder, IsDiskNode(node));
  int performed = 0;
  if (!(target.fellBackFromRoot && host_.CurrentFolder() == "/")) {
    host_.ShowProgress(301);
    const size_t n = files.paths.size();
    std::vector<bool> isDir(n, false), skip(n, false);
    bool cancelled = false;
    for (size_t i = 0; i < n && !cancelled; ++i) {
      std::error_code ec;
      // Follows links, so a dropped link to a folder counts as a folder. An error gives false, and
      // the path is then tested as a plain file further down.
      isDir[i] = fs::is_directory(files.paths[i], ec);
      // A folder's target gets a final slash: "/x/docs" dropped on "/a/" is probed as "/a/docs/".
      std::string dst = target.folder + LastComponent(files.paths[i]) + (isDir[i] ? "/" : "");
      if (Exists(node, dst, &cancelled) && answer_ == static_cast<int>(OverwriteAnswer::kNo)) skip[i] = true;
    }
    if (cancelled) {
      host_.SetBusy(false);
    } else {
      // Takes the local path to read and the path relative to the target folder; the latter also
      // serves as the quoted label of the action.
      auto upload = [&](const std::string& local, const std::string& rel) {
        std::string dst = target.folder + rel;
        std::unique_ptr<CCrvComnAction> a;
        if (effect == DROPEFFECT_MOVE)
          a = std::make_unique<CCrvComnActionUpldLocalDel>(Quoted(rel), &node, dst, local);
        else
          a = std::make_unique<CCrvComnActionUpload>(Quoted(rel), &node, dst, local);
        if (QueueAction(std::move(a))) performed = effect;
      };
      for (size_t i = 0; i < n; ++i) {
        if (skip[i]) continue;
        const std::string& path = files.paths[i];
        if (!isDir[i]) {
          // Only a plain file is read: a fifo would keep the upload waiting
          // for a writer, a device would never end.
          std::error_code ec;
          if (fs::is_regular_file(fs::status(path, ec))) {
            upload(path, LastComponent(path));
          } else {
            LogText(SL_WARNING,
                    FormatText("CSkyfoldView::DropFilesWinToCrv(): \"%s\" is not a plain file or folder "
                               "and is left out",
                               path.c_str()));
          }
          continue;
        }
        LocalTree tree;
        std::string error;
        if (!ListLocalDir(path, tree, &error)) {
          LogText(SL_ERROR,
                  FormatText("CSkyfoldView::DropFilesWinToCrv(): ListLocalDir() failed with arg: \"%s\" (%s)",
                             path.c_str(), error.c_str()));
          // Only this folder is given up: nothing of it has been queued, and the other dropped
          // paths go on.
          continue;
        }
        for (const auto& left : tree.left)
          LogText(SL_WARNING,
                  FormatText("CSkyfoldView::DropFilesWinToCrv(): \"%s\" is not a plain file or folder "
                             "and is left out",
                             left.c_str()));
        // The listed paths begin with the folder's own name, so they are joined to its parent:
        // "/x" and "docs/a.txt" give "/x/docs/a.txt".
        fs::path parent = fs::path(WithoutFinalSlash(path)).parent_path();
        for (const auto& f : tree.folders) {
          std::string dst = target.folder + f + "/";
          // Asks the probe directly, since the question was settled for the top-level folder. An
          // unknown answer counts as existing and creates nothing.
          if (probe_.Check(node, dst) == Existence::kAbsent)
            QueueAction(std::make_unique<CCrvComnActionCreate>(&node, dst));
        }
        for (const auto& f : tree.files) upload((parent / f).string(), f);
        if (effect != DROPEFFECT_MOVE) continue;
        // An entry left behind means its folder is not empty, so none of the tree's folders is
        // queued for removal, though its plain files are still moved.
        if (!tree.complete) {
          LogText(SL_WARNING,
                  FormatText("CSkyfoldView::DropFilesWinToCrv(): \"%s\" holds entries that were not "
                             "moved; its folders stay",
                             path.c_str()));
          continue;
        }
        // Parents were listed first, so the reverse order removes "docs/sub" before "docs", behind
        // the uploads of their files.
        for (auto it = tree.folders.rbegin(); it != tree.folders.rend(); ++it)
          QueueAction(std::make_unique<CCrvComnActionDelLocalDir>((parent / *it).string()));
      }
    }
  }
  QueueRefresh(host_.FrameWindow());
  Finish();
  return refused_ ? 0 : performed;
}

// The entry point for drops and pastes, which checks the view's state again before any routine
// starts. The result is the effect performed, or 0 if nothing was.
int DropRoutines::Drop(const DropData& data, int effect, const ViewItemData* row) {
  int result = 0;
  if (!host_.FolderMode() || host_.IsBusy() || AtClosedRoot()) {
    // No drop here.
  } else if (const auto* record = std::get_if<TransferRecord>(&data)) {
    auto source = sources_.Find(*record);
    const CNodeItem* node = host_.FrameNode();
    if (source && node) {
      // The node titles decide the route, so two frames showing the same node also use the inner
      // routine.
      if (record->nodeTitle == node->title)
        result = DropFilesInnerCrv(*record, *source, effect, row);
      else
        result = DropFilesCrvToCrv(*record, *source, effect, row);
    } else {
      LogText(SL_WARNING, "CSkyfoldView::OnDropEx(): the view the items came from is gone");
    }
  } else if (const auto* local = std::get_if<LocalFiles>(&data)) {
    result = DropFilesWinToCrv(*local, effect, row);
  }
  // Reached on every outcome, refused drops included, so the recorded sources serve one drop or
  // paste only.
  sources_.Clear();
  return result;
}

int DropRoutines::Paste(const DropData& data, bool cut) {
  // Without a row the target is the current folder.
  return Drop(data, cut ? DROPEFFECT_MOVE : DROPEFFECT_COPY, nullptr);
}
