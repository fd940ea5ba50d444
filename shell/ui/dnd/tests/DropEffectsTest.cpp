// The drop effect of every kind of data, source and key state, and the
// folder a drop goes into.
#include <gtest/gtest.h>

#include "shell/ui/dnd/DropEffects.h"

namespace {

constexpr int N = DROPEFFECT_NONE, C = DROPEFFECT_COPY, M = DROPEFFECT_MOVE;
constexpr int SC = MK_SHIFT | MK_CONTROL;

// One row of the effect table. The three arrays are the answers on entering the view, over a
// folder row and over a row that is itself being dragged.
struct EffectCase {
  const char* what;
  DragSituation drag;
  // No key, Shift, Ctrl, Shift+Ctrl.
  int enter[4];
  int overFolder[4];
  int overDraggedFolder[4];
};

// The trailing 0 is the key state, which the table loop replaces for each column.
DragSituation Private(bool alive, bool thisView, bool sameNode) {
  return {DropDataKind::kPrivate, alive, thisView, sameNode, 0};
}

// Runs every source through all four key states. Within the same view the row decides: entering
// gives nothing, another folder row moves or, with Ctrl, copies, and a dragged folder row gives
// nothing, as a folder cannot go into itself.
TEST(DropEffects, EachSourceAndKeyGivesTheEffectOfItsTable) {
  const EffectCase cases[] = {
      {"local files", {DropDataKind::kLocal}, {C, M, C, N}, {C, M, C, N}, {C, M, C, N}},
      {"another frame, same node", Private(true, false, true), {M, M, C, N}, {M, M, C, N}, {M, M, C, N}},
      {"a frame of another node", Private(true, false, false), {C, M, C, N}, {C, M, C, N}, {C, M, C, N}},
      {"this very view", Private(true, true, true), {N, N, N, N}, {M, M, C, N}, {N, N, N, N}},
      {"a source view that closed", Private(false, false, true), {N, N, N, N}, {N, N, N, N}, {N, N, N, N}},
      {"other data", {DropDataKind::kOther}, {N, N, N, N}, {N, N, N, N}, {N, N, N, N}},
  };
  // Same order as the columns of EffectCase; changing one without the other would compare the
  // wrong cells.
  const int keys[4] = {0, MK_SHIFT, MK_CONTROL, SC};
  ViewState view{true, false, false};
  for (const auto& c : cases) {
    for (int k = 0; k < 4; ++k) {
      DragSituation drag = c.drag;
      drag.keys = keys[k];
      EXPECT_EQ(EffectOnEnter(view, drag), c.enter[k]) << c.what << " keys " << keys[k];
      EXPECT_EQ(EffectOnOver(view, drag, DragHit::kFolderRow), c.overFolder[k]) << c.what << " keys " << keys[k];
      EXPECT_EQ(EffectOnOver(view, drag, DragHit::kDraggedFolderRow), c.overDraggedFolder[k])
          << c.what << " keys " << keys[k];
      // Without a row under the pointer the effect must equal the one on entering, so the enter
      // column serves both.
      EXPECT_EQ(EffectOnOver(view, drag, DragHit::kNoRow), c.enter[k]) << c.what << " keys " << keys[k];
    }
  }
}

TEST(DropEffects, AViewThatCannotTakeADropGivesNone) {
  DragSituation local{DropDataKind::kLocal};
  // Each state differs from the usable {true, false, false} in one flag, so either flag alone must
  // block the drop.
  for (ViewState view : {ViewState{false, false, false}, ViewState{true, true, false}}) {
    EXPECT_EQ(EffectOnEnter(view, local), N);
    EXPECT_EQ(EffectOnOver(view, local, DragHit::kFolderRow), N);
  }
  // "/" of a node that is not the online disk: only its folder rows take a drop.
  ViewState root{true, false, true};
  EXPECT_EQ(EffectOnEnter(root, local), N);
  EXPECT_EQ(EffectOnOver(root, local, DragHit::kNoRow), N);
  EXPECT_EQ(EffectOnOver(root, local, DragHit::kOtherRow), N);
  EXPECT_EQ(EffectOnOver(root, local, DragHit::kFolderRow), C);
}

// Checks the folder and the fallback flag together, because "/a/" as a result can mean a normal
// drop or a refused step up to "/".
TEST(DropEffects, TheTargetFolderFollowsTheRowAndNeverLandsOnAClosedRoot) {
  ViewItemData folder{ITEM_FOLDER, 0, "sub"}, parent{ITEM_PARENT, 0, ".."}, file{ITEM_FILE, 9, "a.txt"};
  struct Case {
    const char* current;
    const ViewItemData* row;
    const char* root;
    bool disk;
    const char* folder;
    bool fellBack;
  } cases[] = {
      {"/a/b/", nullptr, "/", false, "/a/b/", false},
      {"/a/b/", &file, "/", false, "/a/b/", false},
      {"/a/b/", &folder, "/", false, "/a/b/sub/", false},
      {"/a/b/", &parent, "/", false, "/a/", false},
      // Directly below "/" of a kind-1 node: into the current folder.
      {"/a/", &parent, "/", false, "/a/", true},
      {"/a/", &parent, "/", true, "/", false},
      // Never above the node's root folder.
      {"/home/", &parent, "/home/", false, "/home/", false},
      {"/home/x/", &parent, "/home", false, "/home/", false},
  };
  for (const auto& c : cases) {
    // A root without a closing slash counts the same as one with it: from "/home/x/" the parent
    // row with root "/home" gives "/home/". Staying at the node's root does not set the fallback
    // flag; only the closed "/" does.
    DropTarget t = DropTargetFolder(c.current, c.row, c.root, c.disk);
    EXPECT_EQ(t.folder, c.folder) << c.current;
    EXPECT_EQ(t.fellBackFromRoot, c.fellBack) << c.current;
  }
}

}  // namespace
