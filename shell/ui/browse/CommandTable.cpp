/*
 * Decides whether a view command is enabled by looking its id up in a constant table of
 * predicates. The caller describes the view, selection and clipboard in a CommandContext; the
 * matching rule judges that alone, so nothing is remembered between calls. Small shared predicates
 * hold the conditions that several rules have in common, and a change to one reaches each rule
 * built on it.
 */
#include "shell/ui/browse/CommandTable.h"

#include <array>

namespace {

using C = CommandContext;

bool IsEntry(ViewItemKind kind) { return kind == ITEM_ADD_NODE || kind == ITEM_ADD_SHARED_FOLDER; }
bool NodeView(const C& c) { return c.mode == ViewMode::kNodeView; }
bool FolderView(const C& c) { return c.mode == ViewMode::kFolderView; }
bool AnyView(const C& c) { return NodeView(c) || FolderView(c); }
// Changes of the node list are allowed only with no other frame open and no
// transfer running.
bool NodeListFree(const C& c) { return c.framesOpen <= 1 && !c.transfersRunning; }
bool OneNodeRow(const C& c) { return c.selectedCount == 1 && !IsEntry(c.firstSelected); }
bool FolderRowsChangeable(const C& c) { return FolderView(c) && !c.deviceRoot; }
// Looks at the first row only: three selected rows that begin with the parent row count as no
// item.
bool ItemSelected(const C& c) { return c.selectedCount > 0 && c.firstSelected != ITEM_PARENT; }

bool Shortcut(const C& c) {
  if (NodeView(c)) return OneNodeRow(c);
  // With nothing selected, the shortcut is for the open folder itself. One selected file, or two
  // folders, disables it.
  if (FolderView(c)) return c.selectedCount == 0 || (c.selectedCount == 1 && c.firstSelected == ITEM_FOLDER);
  return false;
}

struct Rule {
  int command;
  // A plain function pointer, so the table's lambdas must not capture anything; what they need has
  // to come through the context.
  bool (*enabled)(const C&);
};

constexpr std::array kRules{
    Rule{ID_FILE_OPEN, [](const C& c) { return AnyView(c) && c.selectedCount > 0; }},
    Rule{ID_FILE_NEW_FOLDER, [](const C& c) { return FolderRowsChangeable(c); }},
    Rule{ID_FILE_NEW_SHORTCUT_DESKTOP, Shortcut},
    Rule{ID_FILE_NEW_SHORTCUT_MYDOCS, Shortcut},
    Rule{ID_FILE_NEW_SHORTCUT_CUSTOM, Shortcut},
    Rule{ID_FILE_COPY_URL,
         [](const C& c) {
           if (NodeView(c)) return c.selectedCount == 1 && c.firstSelected == ITEM_SHARED_FOLDER;
           // An empty selection is allowed here, so the first row is examined only when one is
           // selected.
           return FolderView(c) && c.nodeType == 2 && c.selectedCount <= 1 &&
                  (c.selectedCount == 0 || c.firstSelected != ITEM_PARENT);
         }},
    Rule{ID_FILE_RENAME,
         [](const C& c) {
           if (NodeView(c)) return NodeListFree(c) && OneNodeRow(c);
           return FolderRowsChangeable(c) && c.selectedCount == 1 && c.firstSelected != ITEM_PARENT;
         }},
    Rule{ID_FILE_EDIT, [](const C& c) { return NodeView(c) && NodeListFree(c) && OneNodeRow(c); }},
    Rule{ID_FILE_DELETE,
         [](const C& c) {
           if (NodeView(c)) return NodeListFree(c) && c.selectedCount > 0 && !IsEntry(c.firstSelected);
           return FolderRowsChangeable(c) && ItemSelected(c);
         }},
    Rule{ID_EDIT_CUT, [](const C& c) { return c.labelEditing || (FolderRowsChangeable(c) && ItemSelected(c)); }},
    Rule{ID_EDIT_COPY, [](const C& c) { return c.labelEditing || (FolderRowsChangeable(c) && ItemSelected(c)); }},
    Rule{ID_EDIT_PASTE,
         [](const C& c) {
           // During label editing only text counts: cut or copied items alone leave Paste
           // disabled.
           if (c.labelEditing) return c.clipboardHasText;
           return FolderRowsChangeable(c) && c.selectedCount == 0 && c.clipboardHasItems;
         }},
    Rule{ID_EDIT_UNDO, [](const C& c) { return c.labelEditing && c.editorCanUndo; }},
    Rule{ID_EDIT_SELECT_ALL, [](const C& c) { return c.labelEditing || AnyView(c); }},
    Rule{ID_VIEW_REFRESH, AnyView},
    Rule{ID_VIEW_ICON, AnyView},
    Rule{ID_VIEW_SMALL_ICON, AnyView},
    Rule{ID_VIEW_LIST, AnyView},
    Rule{ID_VIEW_DETAIL, AnyView},
    Rule{ID_VIEW_ARRANGE_BY_NAME, FolderView},
    Rule{ID_VIEW_ARRANGE_BY_SIZE, FolderView},
    Rule{ID_VIEW_ARRANGE_BY_TYPE, FolderView},
    Rule{ID_VIEW_ARRANGE_BY_DATE, FolderView},
};

}  // namespace

std::optional<bool> IsCommandEnabled(int command, const CommandContext& context) {
  for (const Rule& rule : kRules)
    if (rule.command == command) return rule.enabled(context);
  // Differs from false: testing the optional itself tells whether the command is known, not
  // whether it is enabled.
  return std::nullopt;
}
