// Which drop effect a drag over a folder view gets, from what is dragged,
// where it came from, where the pointer is and the modifier keys; and the
// folder a drop or paste goes into.
#pragma once

#include <string>

#include "shell/ui/browse/ViewItem.h"

constexpr int DROPEFFECT_NONE = 0;
constexpr int DROPEFFECT_COPY = 1;
constexpr int DROPEFFECT_MOVE = 2;
constexpr int MK_SHIFT = 4;
constexpr int MK_CONTROL = 8;

// What a drop or paste brings: items of a view of this program, files of
// the local file system, or anything else (not accepted).
enum class DropDataKind { kPrivate, kLocal, kOther };

struct DragSituation {
  DropDataKind data = DropDataKind::kOther;
  // Private data: the view the items came from is still open.
  bool sourceViewAlive = false;
  // Private data: they came from this very view.
  bool sourceIsThisView = false;
  // Private data: the source view's frame shows the same node as this one.
  bool sameNode = false;
  int keys = 0;
};

// The view can take a drop at all: it shows a folder and is not busy.
struct ViewState {
  bool folderMode = false;
  bool busy = false;
  // The view shows "/" of a node whose kind is not 9.
  bool atClosedRoot = false;
};

// Where the pointer is during a drag-over.
enum class DragHit {
  kNoRow,
  // A folder or ".." row that is one of the dragged (selected or focused) rows.
  kDraggedFolderRow,
  kFolderRow,
  // Over a row but outside its item parts, or over a file row.
  kOtherRow,
};

// The effect of entering the view (also of a drop onto no row).
int EffectOnEnter(const ViewState& view, const DragSituation& drag);
// The effect while the pointer moves over the view.
int EffectOnOver(const ViewState& view, const DragSituation& drag, DragHit hit);

// The target folder of a drop or paste: the current folder, a folder row's
// child, or the parent for the ".." row (never above the node's root
// folder). A target of "/" on a node whose kind is not 9 falls back to the
// current folder and sets `fellBackFromRoot`.
struct DropTarget {
  std::string folder;
  bool fellBackFromRoot = false;
};
DropTarget DropTargetFolder(const std::string& currentFolder, const ViewItemData* row, const std::string& nodeRoot,
                            bool diskNode);
