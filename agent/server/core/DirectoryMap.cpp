/*
 * Fills the map's item for a name; an existing item keeps its address, its `enabled` and its
 * `spare`.
 */
#include "agent/server/core/DirectoryMap.h"

DirectoryItem& DirectoryMapSet(const std::string& displayName, const std::string& name, DirectoryMap& map,
                               int kind, const std::string& localPath) {
  auto& slot = map[name];
  if (!slot) slot = std::make_unique<DirectoryItem>();
  slot->kind = kind;
  slot->name = name;
  slot->displayName = displayName;
  slot->localPath = localPath;
  return *slot;
}
