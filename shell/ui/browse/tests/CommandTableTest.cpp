/*
 * Checks IsCommandEnabled against a table of view states, with the expected answer and a reason
 * beside each. NodeView and FolderView build the usual contexts, and With changes single fields of
 * one, so that a case shows just what sets it apart. A single loop then runs the whole table, and
 * an id without an answer is checked at the end.
 */
#include <gtest/gtest.h>

#include "shell/ui/browse/CommandTable.h"

namespace {

// `first` is stored even when `selected` is 0, so the cases with nothing selected also show that
// the count decides and not a leftover kind. Fields not set here keep the defaults of
// CommandContext.
CommandContext NodeView(int selected, ViewItemKind first = ITEM_NODE) {
  CommandContext c;
  c.mode = ViewMode::kNodeView;
  c.selectedCount = selected;
  c.firstSelected = first;
  return c;
}

// deviceRoot is the last parameter, so a device-root case has to spell out the first kind too, as
// in FolderView(0, ITEM_FILE, true).
CommandContext FolderView(int selected, ViewItemKind first = ITEM_FILE, bool deviceRoot = false) {
  CommandContext c;
  c.mode = ViewMode::kFolderView;
  c.selectedCount = selected;
  c.firstSelected = first;
  c.deviceRoot = deviceRoot;
  return c;
}

// Takes the context by value, so the change stays in the copy that is returned. The lambda must
// take its argument by reference, or the change would be lost.
template <typename F>
CommandContext With(CommandContext c, F change) {
  change(c);
  return c;
}

// Many cases come in pairs that differ in one condition: renaming one node is enabled, and the
// same context with framesOpen at 2 or a running transfer is not. A new condition is best added as
// such a pair.
TEST(CommandTable, EnabledByStateSelectionAndNodeKind) {
  struct Case {
    int command;
    CommandContext context;
    bool enabled;
    const char* why;
  };
  // The context holds a count and the first selected kind, not the whole selection, so the cases
  // for several rows turn on that first kind: deleting two node-view rows is refused when the
  // first is ITEM_ADD_NODE.
  const Case cases[] = {
      {ID_FILE_OPEN, NodeView(0), false, "nothing selected"},
      {ID_FILE_OPEN, NodeView(1, ITEM_ADD_NODE), true, "an entry opens its dialog"},
      {ID_FILE_OPEN, CommandContext{}, false, "no view"},
      {ID_FILE_NEW_FOLDER, FolderView(0), true, "folder"},
      {ID_FILE_NEW_FOLDER, FolderView(0, ITEM_FILE, true), false, "device root"},
      {ID_FILE_NEW_FOLDER, NodeView(0), false, "node view"},
      {ID_FILE_RENAME, NodeView(1), true, "one node"},
      {ID_FILE_RENAME, NodeView(1, ITEM_ADD_SHARED_FOLDER), false, "entry"},
      {ID_FILE_RENAME, With(NodeView(1), [](auto& c) { c.framesOpen = 2; }), false, "another frame"},
      {ID_FILE_RENAME, With(NodeView(1), [](auto& c) { c.transfersRunning = true; }), false, "transfer"},
      {ID_FILE_RENAME, FolderView(1, ITEM_FOLDER), true, "folder row"},
      {ID_FILE_RENAME, FolderView(1, ITEM_PARENT), false, "parent row"},
      {ID_FILE_RENAME, FolderView(2), false, "two rows"},
      {ID_FILE_RENAME, FolderView(1, ITEM_FOLDER, true), false, "device root"},
      {ID_FILE_EDIT, NodeView(1, ITEM_SHARED_FOLDER), true, "shared folder"},
      {ID_FILE_EDIT, FolderView(1), false, "folder view"},
      {ID_FILE_DELETE, NodeView(3), true, "nodes"},
      {ID_FILE_DELETE, NodeView(2, ITEM_ADD_NODE), false, "first is an entry"},
      {ID_FILE_DELETE, FolderView(2), true, "files"},
      {ID_FILE_DELETE, FolderView(1, ITEM_PARENT), false, "parent row never deletes the folder"},
      {ID_FILE_DELETE, FolderView(0), false, "nothing selected"},
      {ID_FILE_DELETE, FolderView(1, ITEM_FILE, true), false, "device root"},
      {ID_FILE_COPY_URL, NodeView(1, ITEM_SHARED_FOLDER), true, "shared folder"},
      {ID_FILE_COPY_URL, NodeView(1, ITEM_NODE), false, "account node"},
      {ID_FILE_COPY_URL, With(FolderView(0), [](auto& c) { c.nodeType = 2; }), true, "in a shared folder"},
      {ID_FILE_COPY_URL, With(FolderView(1, ITEM_PARENT), [](auto& c) { c.nodeType = 2; }), false, "parent"},
      {ID_FILE_COPY_URL, FolderView(0), false, "account node's folder"},
      {ID_FILE_NEW_SHORTCUT_DESKTOP, FolderView(0), true, "the folder itself"},
      {ID_FILE_NEW_SHORTCUT_MYDOCS, FolderView(1, ITEM_FOLDER), true, "a folder"},
      {ID_FILE_NEW_SHORTCUT_CUSTOM, FolderView(1, ITEM_FILE), false, "a file"},
      {ID_FILE_NEW_SHORTCUT_DESKTOP, NodeView(1, ITEM_ADD_NODE), false, "entry"},
      {ID_FILE_NEW_SHORTCUT_DESKTOP, NodeView(2), false, "two nodes"},
      {ID_EDIT_CUT, FolderView(1), true, "file"},
      {ID_EDIT_COPY, FolderView(1, ITEM_PARENT), false, "parent"},
      {ID_EDIT_COPY, With(NodeView(0), [](auto& c) { c.labelEditing = true; }), true, "label edit"},
      {ID_EDIT_PASTE, With(FolderView(0), [](auto& c) { c.clipboardHasItems = true; }), true, "items"},
      {ID_EDIT_PASTE, With(FolderView(1), [](auto& c) { c.clipboardHasItems = true; }), false, "a row selected"},
      {ID_EDIT_PASTE, FolderView(0), false, "empty clipboard"},
      {ID_EDIT_PASTE, With(FolderView(0), [](auto& c) { c.labelEditing = true; }), false, "editor, no text"},
      {ID_EDIT_UNDO, With(FolderView(0), [](auto& c) { c.labelEditing = c.editorCanUndo = true; }), true, "undo"},
      {ID_EDIT_UNDO, FolderView(0), false, "no editor"},
      {ID_EDIT_SELECT_ALL, NodeView(0), true, "node view"},
      {ID_VIEW_REFRESH, CommandContext{}, false, "no view"},
      {ID_VIEW_ARRANGE_BY_SIZE, NodeView(0), false, "node view sorts by header only"},
      {ID_VIEW_ARRANGE_BY_DATE, FolderView(0), true, "folder view"},
      {ID_VIEW_DETAIL, NodeView(0), true, "node view"},
  };
  for (const Case& c : cases) {
    std::optional<bool> enabled = IsCommandEnabled(c.command, c.context);
    // ASSERT ends the test here, because the next line reads the optional's value. The expectation
    // after it lets the loop go on, so one run reports all wrong answers.
    ASSERT_TRUE(enabled.has_value()) << c.command;
    EXPECT_EQ(*enabled, c.enabled) << c.command << ": " << c.why;
  }
  // An id the table does not know must give no value, which differs from a known command that is
  // disabled.
  EXPECT_FALSE(IsCommandEnabled(1, NodeView(0)).has_value());
}

}  // namespace
