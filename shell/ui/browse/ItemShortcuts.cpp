/*
 * Builds the arguments, name, description and icon of a shortcut to a node or folder, without
 * creating it. NodeShortcut and FolderShortcut choose the path and name, and Plan fills in the
 * rest from the node.
 */
#include "shell/ui/browse/ItemShortcuts.h"

#include "shell/ui/app/ShellStrings.h"

std::string FillTextFields(const std::string& format, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t at = 0; at < format.size(); ++at) {
    // Inserted values are not scanned again, so a folder named "a%s" stays as it is; fields left
    // over when the values run out are copied literally.
    if (format.compare(at, 2, "%s") == 0 && next < values.size()) {
      out += values[next++];
      ++at;
    } else {
      out += format[at];
    }
  }
  return out;
}

namespace {

std::optional<ShortcutPlan> Plan(const CNodeItem& node, const std::string& path, const std::string& name) {
  const int type = NodeNumber(node.nodeType);
  if (type != 1 && type != 2) return std::nullopt;
  const std::string nodePart = IsDiskNode(node) ? "DISK_" + node.userName : node.nodeName;
  ShortcutPlan plan;
  plan.arguments = {type == 1 ? "/crvnode" : "/shfolder", "/shortcut", nodePart + ":" + path};
  plan.name = name;
  std::string kind;
  GetNodeKindName(node, kind);
  plan.description = FillTextFields(ShellString(852), {nodePart, path, kind, node.userName});
  plan.icon = type == 2 ? "folder-remote" : IsDiskNode(node) ? "drive-harddisk" : "network-server";
  return plan;
}

}  // namespace

std::optional<ShortcutPlan> NodeShortcut(const CNodeItem& node) { return Plan(node, node.folder, node.title); }

std::optional<ShortcutPlan> FolderShortcut(const CNodeItem& node, const std::string& currentPath,
                                           const std::string* folderRow) {
  // currentPath must end with "/": "/docs/" and the row "old" give "/docs/old/".
  if (folderRow) return Plan(node, currentPath + *folderRow + "/", *folderRow + "@" + node.title);
  // The node's own folder (or a folder above it) is named by the title.
  if (node.folder.compare(0, currentPath.size(), currentPath) == 0) return Plan(node, currentPath, node.title);
  // "/a/b/" is cut to "/a/b" and then to "b". Without any slash, npos + 1 wraps to 0 and nothing
  // is erased.
  std::string leaf = currentPath;
  while (!leaf.empty() && leaf.back() == '/') leaf.pop_back();
  leaf.erase(0, leaf.rfind('/') + 1);
  return Plan(node, currentPath, leaf + "@" + node.title);
}
