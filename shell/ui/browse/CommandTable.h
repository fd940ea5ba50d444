// The enabled state of the view's commands, one table the menus, the popup
// menus and the toolbar read. A condition that names a row names the first
// selected row; "entries" are the "Add Node" and "Add Shared Folder" rows.
#pragma once

#include <optional>

#include "shell/ui/browse/ViewItem.h"

enum ViewCommand {
  ID_EDIT_CUT = 32909,
  ID_EDIT_COPY = 32910,
  ID_EDIT_PASTE = 32911,
  ID_EDIT_UNDO = 32914,
  ID_FILE_OPEN = 32920,
  ID_FILE_NEW_FOLDER = 32923,
  ID_FILE_NEW_SHORTCUT_DESKTOP = 32928,
  ID_FILE_NEW_SHORTCUT_MYDOCS = 32929,
  ID_FILE_NEW_SHORTCUT_CUSTOM = 32930,
  ID_FILE_COPY_URL = 32932,
  ID_FILE_RENAME = 32934,
  ID_FILE_EDIT = 32936,
  ID_FILE_DELETE = 32938,
  ID_EDIT_SELECT_ALL = 32959,
  ID_VIEW_REFRESH = 32975,
  // The View menu's style and order commands.
  ID_VIEW_ICON = 32800,
  ID_VIEW_SMALL_ICON = 32801,
  ID_VIEW_LIST = 32802,
  ID_VIEW_DETAIL = 32803,
  ID_VIEW_ARRANGE_BY_NAME = 32971,
  ID_VIEW_ARRANGE_BY_SIZE = 32972,
  ID_VIEW_ARRANGE_BY_TYPE = 32973,
  ID_VIEW_ARRANGE_BY_DATE = 32974,
};

enum class ViewMode { kNone = 0, kNodeView = 1, kFolderView = 2 };

// Command ids above the toolkit's limit of window ids (32767) are shifted
// down by this on menus and toolbars.
inline constexpr int kMenuIdOffset = 12000;
inline constexpr int MenuId(int command) { return command - kMenuIdOffset; }
inline constexpr int CommandOfMenuId(int menuId) { return menuId + kMenuIdOffset; }

struct CommandContext {
  ViewMode mode = ViewMode::kNone;
  bool deviceRoot = false;  // folder "/" of a node not of kind 9
  int nodeType = 1;         // of the frame's node: 1 account, 2 shared folder
  int selectedCount = 0;
  ViewItemKind firstSelected = ITEM_FILE;  // read only when selectedCount > 0
  int framesOpen = 1;
  bool transfersRunning = false;
  bool labelEditing = false;
  bool editorCanUndo = false;
  bool clipboardHasText = false;   // text, for the in-place editor
  bool clipboardHasItems = false;  // cut or copied items of this program
};

// Whether `command` is enabled; nullopt for a command the table does not hold.
std::optional<bool> IsCommandEnabled(int command, const CommandContext& context);
