// Virtual directories: the maps that turn the folder segment of a request
// path into a local folder. The server context holds two of them, one for
// the owner's connections and one for visitors of the public relay port.
#pragma once

#include <map>
#include <memory>
#include <string>

struct DirectoryItem {
  std::string name;
  // 0: the owner only; 1: the shared access ID may read it too.
  int kind = 0;
  std::string displayName;
  std::string localPath;
  int enabled = 1;
  std::string spare;
};

using DirectoryMap = std::map<std::string, std::unique_ptr<DirectoryItem>>;

// Updates the item stored under `name` in place, or makes a new one.
DirectoryItem& DirectoryMapSet(const std::string& displayName, const std::string& name, DirectoryMap& map,
                               int kind, const std::string& localPath);
