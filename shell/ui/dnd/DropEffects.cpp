/*
 * Turns the view's state, the dragged data and the modifier keys into one drop effect, and works
 * out the folder a drop lands in. The enter and over functions first rule out views that cannot
 * take a drop, then share helpers in which the keys override a default that depends on the source.
 * No state is kept between calls.
 */
#include "shell/ui/dnd/DropEffects.h"

#include "shell/ui/browse/FolderListing.h"

namespace {

int KeyEffect(int keys, int noKey) {
  bool shift = (keys & MK_SHIFT) != 0, ctrl = (keys & MK_CONTROL) != 0;
  // Both keys together (4 + 8 = 12) select neither copy nor move.
  if (shift && ctrl) return DROPEFFECT_NONE;
  if (shift) return DROPEFFECT_MOVE;
  if (ctrl) return DROPEFFECT_COPY;
  return noKey;
}

int PlainEffect(const DragSituation& drag) {
  switch (drag.data) {
    case DropDataKind::kLocal:
      return KeyEffect(drag.keys, DROPEFFECT_COPY);
    case DropDataKind::kPrivate:
      if (!drag.sourceViewAlive || drag.sourceIsThisView) return DROPEFFECT_NONE;
      return KeyEffect(drag.keys, drag.sameNode ? DROPEFFECT_MOVE : DROPEFFECT_COPY);
    case DropDataKind::kOther:
      break;
  }
  return DROPEFFECT_NONE;
}

int FolderRowEffect(const DragSituation& drag) {
  if (drag.data != DropDataKind::kPrivate) return PlainEffect(drag);
  if (!drag.sourceViewAlive) return DROPEFFECT_NONE;
  // Unlike in PlainEffect, the view's own items are accepted, because a folder row is another
  // place than the folder shown.
  return KeyEffect(drag.keys, drag.sourceIsThisView || drag.sameNode ? DROPEFFECT_MOVE : DROPEFFECT_COPY);
}

}  // namespace

int EffectOnEnter(const ViewState& view, const DragSituation& drag) {
  if (!view.folderMode || view.busy || view.atClosedRoot) return DROPEFFECT_NONE;
  return PlainEffect(drag);
}

int EffectOnOver(const ViewState& view, const DragSituation& drag, DragHit hit) {
  if (!view.folderMode || view.busy || drag.data == DropDataKind::kOther) return DROPEFFECT_NONE;
  if (hit == DragHit::kFolderRow) return FolderRowEffect(drag);
  if (view.atClosedRoot) return DROPEFFECT_NONE;
  return PlainEffect(drag);
}

DropTarget DropTargetFolder(const std::string& currentFolder, const ViewItemData* row, const std::string& nodeRoot,
                            bool diskNode) {
  DropTarget out{currentFolder, false};
  if (row && row->kind == ITEM_FOLDER) {
    out.folder = ChildFolderPath(currentFolder, row->name);
  } else if (row && row->kind == ITEM_PARENT) {
    std::string root = nodeRoot.empty() ? "/" : nodeRoot;
    // The comparison needs the final slash: with the root "/home" and the current folder "/home/",
    // a drop on ".." stays in "/home/".
    if (root.back() != '/') root += '/';
    if (currentFolder != root) out.folder = ParentFolderPath(currentFolder);
  }
  if (out.folder == "/" && !diskNode) {
    out.folder = currentFolder;
    out.fellBackFromRoot = true;
  }
  return out;
}
