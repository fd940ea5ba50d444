// All node records of the shell, keyed by title, kept in the encrypted node
// list file "CorvaneShellNodeConf.dat": one record per node, ten
// comma-separated fields (a "," inside a field written "%2C"), "/", TAB, the
// whole text in code page 932.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/storage/nodes/NodeItem.h"

class CNodeItemList {
 public:
  using Map = std::map<std::string, std::unique_ptr<CNodeItem>>;

  explicit CNodeItemList(const BlowFishIO* bfio = nullptr) : bfio_(bfio) {}
  ~CNodeItemList() = default;
  CNodeItemList(const CNodeItemList&) = delete;
  CNodeItemList& operator=(const CNodeItemList&) = delete;

  void SetKeyRecord(const BlowFishIO* bfio) { bfio_ = bfio; }

  // Null when the title is taken, or when a field cannot be stored (a
  // control character such as TAB, CR, LF or zero, or a character code page
  // 932 lacks).
  CNodeItem* addNode(int nodeType, const std::string& address, const std::string& nodeName,
                     const std::string& userName, const std::string& password, const std::string& folder,
                     const std::string& title, int nodeKind, int sortCode, int listStyleCode);
  // From one record of the file; null when malformed or the title is taken.
  CNodeItem* addNode(const std::string& recordLine);
  // 0 removed, 1 not found.
  int remove(const std::string& title);
  void removeAll();
  CNodeItem* lookup(const std::string& title) const;

  // 0 success, 1 failure (the file is then as it was).
  int save();
  // Remembers the path and replaces the list by the file's content. 0
  // success; 1 failure, the list unchanged. A file that exists but cannot be
  // read is moved aside (".unreadable"), so that the next save cannot
  // overwrite it; when it cannot be moved, saves are refused.
  int load(const std::filesystem::path& path);

  const Map& nodes() const { return map_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  void KeepUnreadableFile();

  Map map_;
  std::filesystem::path path_;
  const BlowFishIO* bfio_ = nullptr;
  bool saveRefused_ = false;
};

// The title of the first node (in the list's order) that passes every given
// criterion; 0 and null criteria are not tested.
std::optional<std::string> FindNodeByName(const CNodeItemList& list, int nodeType, const std::string* nodeName,
                                          const std::string* userName, int nodeKind);

// True when the text can be stored in the node list file.
bool StorableNodeField(const std::string& text);
