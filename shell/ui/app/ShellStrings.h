// The shell's string table: every text the shell's windows show, by the id
// the program gives it, in English, Japanese and Simplified Chinese. The
// language comes from LC_ALL, LC_MESSAGES and LANG (the first one set).
#pragma once

#include <cstdint>
#include <string>

enum class ShellLanguage { English, Japanese, Chinese };

// The language of the environment, read at each call.
ShellLanguage CurrentShellLanguage();

// The text of `id` in the given language (English where the table has no
// text of its own for it); "" for an id the table does not hold.
const char* ShellString(int id, ShellLanguage language);
inline const char* ShellString(int id) { return ShellString(id, CurrentShellLanguage()); }

// printf-style formatting of a table text with text and number arguments.
std::string FormatShellString(int id, const std::string& arg);
std::string FormatShellString(int id, int number);
std::string FormatShellString(int id, const std::string& first, const std::string& second);
std::string FormatShellString(int id, const std::string& first, const std::string& second, const std::string& third);
std::string FormatShellString(int id, double value);
// A text whose "%d" is a 64-bit count (sizes beyond what an int holds).
std::string FormatShellStringCount(int id, uint64_t count);

// String ids that have no number of their own in the resources: menus and
// small texts of the windows.
enum ShellTextId {
  IDS_MENU_FILE = 9001,
  IDS_MENU_VIEW,
  IDS_MENU_TOOLS,
  IDS_MENU_HELP,
  IDS_MENU_NEW_WINDOW,
  IDS_MENU_EXIT,
  IDS_MENU_REFRESH,
  IDS_MENU_NODE_CONFIGURATION,
  IDS_MENU_CHECK_UPDATES,
  IDS_MENU_ABOUT,
  IDS_MENU_ADD_NODE,
  IDS_MENU_ADD_SHARED_FOLDER,
  IDS_MENU_EDIT,
  IDS_MENU_OPEN,
  IDS_MENU_NEW_FOLDER,
  IDS_MENU_COPY_URL,
  IDS_MENU_RENAME,
  IDS_MENU_DELETE,
  IDS_MENU_CUT,
  IDS_MENU_COPY,
  IDS_MENU_PASTE,
  IDS_MENU_SELECT_ALL,
  IDS_MENU_ICON,
  IDS_MENU_SMALL_ICON,
  IDS_MENU_LIST,
  IDS_MENU_DETAIL,
  IDS_MENU_ARRANGE_BY,
  IDS_MENU_BY_NAME,
  IDS_MENU_BY_SIZE,
  IDS_MENU_BY_TYPE,
  IDS_MENU_BY_DATE,
  IDS_ABOUT_RIGHTS,
  IDS_OK,
  IDS_MENU_MOVE,
  IDS_MENU_CANCEL,
  IDS_MENU_CREATE_SHORTCUT,
  IDS_MENU_SHORTCUT_DESKTOP,
  IDS_MENU_SHORTCUT_MYDOCS,
  IDS_MENU_SHORTCUT_CUSTOM,
  IDS_MENU_EDIT_NODE,
};
