// The record of one node (a device of the user's account, the online disk, or
// a shared folder): connection data, display title and per-node view
// settings. Numbers are kept as their decimal text, as the node list file
// stores them.
#pragma once

#include <atomic>
#include <string>

class CNodeItem {
 public:
  CNodeItem() = default;
  CNodeItem(int nodeType, const std::string& address, const std::string& nodeName, const std::string& userName,
            const std::string& password, const std::string& folder, const std::string& title, int nodeKind,
            int sortCode, int listStyleCode);
  // Copies every field but `line`.
  CNodeItem(const CNodeItem& other);
  CNodeItem& operator=(const CNodeItem& other);
  virtual ~CNodeItem() = default;

  std::string line;      // scratch of CNodeItemList::save
  std::string nodeType;  // "1" account node, "2" shared folder
  std::string address;   // scheme, host and optional port; no trailing "/"
  std::string nodeName;  // first path segment of the node's WebDAV URLs
  std::string userName;
  std::string password;
  std::string folder;  // root folder on the node
  std::string title;   // unique display title
  std::string nodeKind;
  std::string sortCode;       // 2 x column + 1 when descending
  std::string listStyleCode;  // 0 icon, 1 small icon, 2 list, 3 detail
  // 2 online, 1 offline, else unknown; written by the node-status thread.
  std::atomic<int> status{0};
};

// The decimal value of a numeric field ("9" -> 9); a non-number reads as 0.
int NodeNumber(const std::string& field);

// The kind of the online-disk node, reached through its own web API; every
// other kind is reached over WebDAV.
constexpr int kDiskNodeKind = 9;
inline bool IsDiskNode(const CNodeItem& node) { return NodeNumber(node.nodeKind) == kDiskNodeKind; }

// Display names in the user interface's language (English, Japanese or
// Simplified Chinese, from LC_ALL / LC_MESSAGES / LANG).
void GetNodeKindName(const CNodeItem& node, std::string& out);
void GetNodeStatusName(const CNodeItem& node, std::string& out);
