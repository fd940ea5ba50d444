/*
 * Stores a node's numbers as decimal text and turns its kind and status into display names. The
 * name functions choose a table row by language, read from the environment at each call, and a
 * column by the number, falling back to the unknown entry.
 */
#include "shell/storage/nodes/NodeItem.h"

#include <cstdlib>
#include <string_view>

CNodeItem::CNodeItem(int nodeType_, const std::string& address_, const std::string& nodeName_,
                     const std::string& userName_, const std::string& password_, const std::string& folder_,
                     const std::string& title_, int nodeKind_, int sortCode_, int listStyleCode_)
    : nodeType(std::to_string(nodeType_)),
      address(address_),
      nodeName(nodeName_),
      userName(userName_),
      password(password_),
      folder(folder_),
      title(title_),
      nodeKind(std::to_string(nodeKind_)),
      sortCode(std::to_string(sortCode_)),
      listStyleCode(std::to_string(listStyleCode_)) {}

// Written out because std::atomic cannot be copied; `line` starts empty in the copy.
CNodeItem::CNodeItem(const CNodeItem& o)
    : nodeType(o.nodeType),
      address(o.address),
      nodeName(o.nodeName),
      userName(o.userName),
      password(o.password),
      folder(o.folder),
      title(o.title),
      nodeKind(o.nodeKind),
      sortCode(o.sortCode),
      listStyleCode(o.listStyleCode),
      status(o.status.load()) {}

CNodeItem& CNodeItem::operator=(const CNodeItem& o) {
  if (this == &o) return *this;
  // The target's scratch text is cleared, as it belonged to the old values.
  line.clear();
  nodeType = o.nodeType;
  address = o.address;
  nodeName = o.nodeName;
  userName = o.userName;
  password = o.password;
  folder = o.folder;
  title = o.title;
  nodeKind = o.nodeKind;
  sortCode = o.sortCode;
  listStyleCode = o.listStyleCode;
  status = o.status.load();
  return *this;
}

// atoi stops at the first character that is not a digit, so "9x" reads as 9.
int NodeNumber(const std::string& field) { return std::atoi(field.c_str()); }

namespace {

enum Language { kEnglish, kJapanese, kChinese };

Language UiLanguage() {
  // The first variable that is set and not empty decides alone: with LC_ALL=fr and LANG=ja the
  // result is English.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string_view value(v);
    if (value.starts_with("ja")) return kJapanese;
    if (value.starts_with("zh")) return kChinese;
    return kEnglish;
  }
  return kEnglish;
}

// Kind names 1 to 9, then the name of an unknown kind.
const char* const kKindNames[3][10] = {
    {"Windows PC", "Mac", "Linux PC", "NAS", "Media server", "Desktop agent", "Mobile device", "Router",
     "Online disk", "Unknown"},
    {"Windows PC", "Mac", "Linux PC", "NAS", "メディアサーバー", "デスクトップエージェント", "モバイル端末",
     "ルーター", "オンラインディスク", "不明"},
    {"Windows PC", "Mac", "Linux PC", "NAS", "媒体服务器", "桌面代理", "移动设备", "路由器", "在线磁盘", "不明"},
};

// Rows follow the order of Language; columns are online, offline, unknown.
const char* const kStatusNames[3][3] = {
    {"Online", "Offline", "Unknown"},
    {"接続", "切断", "不明"},
    {"在线", "离线", "不明"},
};

}  // namespace

void GetNodeKindName(const CNodeItem& node, std::string& out) {
  int kind = NodeNumber(node.nodeKind);
  // Kind 9 takes index 8; kinds such as 0 or 12 take index 9, the unknown name.
  out = kKindNames[UiLanguage()][kind >= 1 && kind <= 9 ? kind - 1 : 9];
}

void GetNodeStatusName(const CNodeItem& node, std::string& out) {
  int s = node.status.load();
  // Status 2 maps to column 0 and 1 to column 1; any other value maps to column 2.
  out = kStatusNames[UiLanguage()][s == 2 ? 0 : s == 1 ? 1 : 2];
}
