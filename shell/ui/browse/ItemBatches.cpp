/*
 * Translates item commands on the shown folder into actions for the engine, without running them.
 * A request that fails its checks yields an empty batch.
 */
#include "shell/ui/browse/ItemBatches.h"

#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/ui/browse/ItemNames.h"

namespace {

bool IsItem(const ViewItemData& row) {
  // An empty name would turn folder + name into the folder's own path, so such a row must not
  // reach an action.
  return (row.kind == ITEM_FILE || row.kind == ITEM_FOLDER) && IsListedItemName(row.name);
}

}  // namespace

ActionBatch NewFolderBatch(const CNodeItem& node, const std::string& folder, const std::string& name) {
  ActionBatch batch;
  if (!IsUsableItemName(name)) return batch;
  batch.push_back({"CCrvComnActionCreate", std::make_unique<CCrvComnActionCreate>(&node, folder + name)});
  return batch;
}

ActionBatch RenameBatch(const CNodeItem& node, const std::string& folder, const ViewItemData& row,
                        const std::string& name) {
  ActionBatch batch;
  if (!IsItem(row) || name == row.name || !IsUsableItemName(name)) return batch;
  const std::string from = folder + row.name + (row.kind == ITEM_FOLDER ? "/" : "");
  // The destination comes before the source: renaming folder "old" to "new" in "/docs/" passes
  // "/docs/new" and then "/docs/old/". The old name passes the looser listed-name check, so a row
  // "a:b" can still be renamed.
  batch.push_back({"CCrvComnActionMoveWithinNode",
                   std::make_unique<CCrvComnActionMoveWithinNode>(&node, folder + name, from)});
  return batch;
}

ActionBatch DeleteBatch(const CNodeItem& node, const std::string& folder,
                        const std::vector<ViewItemData>& rows) {
  ActionBatch batch;
  for (const ViewItemData& row : rows) {
    if (!IsItem(row)) continue;
    const std::string path = folder + row.name + (row.kind == ITEM_FOLDER ? "/" : "");
    batch.push_back({"CCrvComnActionDelete", std::make_unique<CCrvComnActionDelete>(&node, path)});
  }
  return batch;
}
