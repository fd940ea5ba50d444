// The plug-ins of a server run: action namespaces other than "qn" and the
// handlers that answer them, loaded from the plug-in folder.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/server/actions/PluginApi.h"

// One registered plug-in. A loaded library stays loaded while the entry
// lives, so a call in progress keeps its code.
struct PluginEntry {
  int enabled = 1;  // 1 = usable
  PluginHandler handler = nullptr;
  std::string file;      // where it was loaded from (empty for built-in entries)
  void* library = nullptr;  // dlopen handle
  int fd = -1;              // the checked file the library was loaded from
  PluginEntry() = default;
  PluginEntry(const PluginEntry&) = delete;
  PluginEntry& operator=(const PluginEntry&) = delete;
  ~PluginEntry();
};

class PluginTable {
 public:
  PluginTable() = default;
  PluginTable(const PluginTable&) = delete;
  PluginTable& operator=(const PluginTable&) = delete;
  ~PluginTable() = default;

  // Adds the entry under the namespace; false (nothing added) when the
  // namespace is taken.
  bool Add(const std::string& nameSpace, std::shared_ptr<PluginEntry> entry);
  std::shared_ptr<PluginEntry> Find(const std::string& nameSpace) const;
  void RemoveAll();
  size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<PluginEntry>> entries_;
};

// Loads every "*.so" of the folder into the table and gives the number
// loaded. The folder and each file must belong to the agent's user (or root)
// and must not be writable by group or others; links are not followed, and
// the library is loaded from the very file that was checked. Every refusal
// is logged and, when `refused` is given, its file and reason are added.
int LoadPluginFolder(const std::string& folder, PluginTable& table,
                     std::vector<std::string>* refused = nullptr);
