// The string table of the node dialogs in English, Japanese and Chinese:
// window titles and default titles (700-752) and the messages the dialogs
// show (201, 217, 223, 260).
#pragma once

#include <string>

enum NodeDialogString {
  IDS_MSG_NODE_NAME_FAILED = 201,
  IDS_MSG_SHARED_FOLDER_FAILED = 217,
  IDS_MSG_NODES_FAILED = 223,
  IDS_MSG_SAVE_FAILED = 260,
  IDS_ADD_NODE_TITLE = 700,
  IDS_EDIT_NODE_TITLE = 701,
  IDS_NEW_NODE = 702,
  IDS_ADD_SHARED_FOLDER_TITLE = 750,
  IDS_EDIT_SHARED_FOLDER_TITLE = 751,
  IDS_NEW_SHARED_FOLDER = 752,
};

// The text of the id in the language ("en", "ja", "zh"; others read as
// "en"); "" for an unknown id.
std::string LoadNodeDialogString(int id, const std::string& language);
