// What a shortcut of the view starts: the shell's switches and the node part
// of its address, the launcher's name and description, for a node row of
// the node view or for the folder view (its folder, or a selected folder).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/storage/nodes/NodeItem.h"

// A text with its "%s" fields filled in order (the values are not formats).
std::string FillTextFields(const std::string& format, const std::vector<std::string>& values);

struct ShortcutPlan {
  // "/crvnode" (account node) or "/shfolder" (shared folder), "/shortcut"
  // and "N:path" with N the node name ("DISK_" + user name on the disk node).
  std::vector<std::string> arguments;
  std::string name;
  std::string description;  // text 852
  std::string icon;         // theme icon name of the node's kind
};

// The node view's shortcut to a node; nullopt for a node type other than 1
// and 2.
std::optional<ShortcutPlan> NodeShortcut(const CNodeItem& node);
// The folder view's shortcut: to the selected folder row `folderRow`, or to
// the current folder when there is none.
std::optional<ShortcutPlan> FolderShortcut(const CNodeItem& node, const std::string& currentPath,
                                           const std::string* folderRow);
