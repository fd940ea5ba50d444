// The node state of a main frame: the node it shows, whether that node's view
// settings changed (the frame then saves the node list), and the private
// temporary folder where it downloads files to open them.
#pragma once

#include <string>

#include "shell/storage/nodes/NodeItem.h"

// List styles of the folder view.
enum ListStyle { LVS_ICON = 0, LVS_SMALLICON = 1, LVS_LIST = 2, LVS_REPORT = 3 };

class CFrameNodeState {
 public:
  // The temporary folder is the user's private temporary folder (mode 0700),
  // ending with "/"; empty when none can be made safely.
  CFrameNodeState();

  // Column 0 name, 1 size, 2 type, 3 date; -1 for a code outside 0..7 (or
  // without a current node).
  int GetSortColumn() const;
  bool IsSortAscending() const;
  // Columns 0 to 3; any other column writes 0. Sets the changed flag.
  void SetSort(int column, bool ascending);
  // -1 for a code outside 0..3.
  int GetListStyle() const;
  // Sets the changed flag.
  void SetListStyle(int style);

  int changed = 0;
  CNodeItem* currentNode = nullptr;  // not owned
  std::string temporaryFolder;
};
