// The actions the view's item commands queue on the frame's engine, built
// from the folder shown and its rows: a new folder, a rename, a delete. The
// view adds the batch's final refresh.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/storage/engine/CrvComnAction.h"
#include "shell/storage/nodes/NodeItem.h"
#include "shell/ui/browse/ViewItem.h"

struct QueuedAction {
  std::string className;  // for the log line "routine(): registered className()"
  std::unique_ptr<CCrvComnAction> action;
};
using ActionBatch = std::vector<QueuedAction>;

// The folder `name` in `folder` (a path ending with "/"); nothing for a name
// that cannot name an item.
ActionBatch NewFolderBatch(const CNodeItem& node, const std::string& folder, const std::string& name);
// `row` renamed to `name`: a move to folder + name (a folder row's source
// ends with "/"); nothing for the same or an unusable name, or a row that is
// neither a file nor a folder.
ActionBatch RenameBatch(const CNodeItem& node, const std::string& folder, const ViewItemData& row,
                        const std::string& name);
// Every file and folder row (folders with their "/"); never the parent row
// or a row whose name cannot name an item, so the folder itself is never
// deleted.
ActionBatch DeleteBatch(const CNodeItem& node, const std::string& folder, const std::vector<ViewItemData>& rows);
