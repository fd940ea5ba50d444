/*
 * Keeps node records in a map ordered by title and turns that map into the text of the encrypted
 * file and back. load() decrypts through BlowFishIO, converts from code page 932, cuts at TABs and
 * gives each piece to the record form of addNode(), which parses it and calls the field form,
 * where title and characters are checked. save() goes the other way over the same map. It writes
 * to the path the last load() remembered, so load() has to come first, even when no file exists
 * yet. saveRefused_ carries a failed move aside from load() to save().
 */
#include "shell/storage/nodes/NodeItemList.h"

#include <vector>

#include "common/Utils.h"
#include "platform/text/Text.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

namespace {

// The result is a view into the caller's characters, so that text must outlive it.
std::string_view Trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Bytes are read as unsigned char because UTF-8 bytes from 0x80 up would be negative in a signed
// char and be refused as smaller than 0x20.
bool StorableNodeField(const std::string& text) {
  // No control character: TAB ends a record, CR and LF would split one, and
  // the others cannot be shown.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return false;
  return platform::Utf8ToCp932(text).has_value();
}

CNodeItem* CNodeItemList::addNode(int nodeType, const std::string& address, const std::string& nodeName,
                                  const std::string& userName, const std::string& password,
                                  const std::string& folder, const std::string& title, int nodeKind, int sortCode,
                                  int listStyleCode) {
  // The node already in the map stays, so while a file loads the first record of a title wins.
  if (map_.count(title)) {
    LogText(SL_ERROR,
            FormatText("CNodeItemList::addNode(): CMapStringToOb::Lookup() failed with arg: \"%s\"", title.c_str()));
    return nullptr;
  }
  for (const std::string* f : {&address, &nodeName, &userName, &password, &folder, &title}) {
    if (!StorableNodeField(*f)) {
      LogText(SL_ERROR, FormatText("CNodeItemList::addNode(): a field of \"%s\" cannot be stored in the node list "
                                   "(TAB, zero, or a character outside code page 932)",
                                   title.c_str()));
      return nullptr;
    }
  }
  auto node = std::make_unique<CNodeItem>(nodeType, address, nodeName, userName, password, folder, title, nodeKind,
                                          sortCode, listStyleCode);
  // Taken before the move empties the pointer. The map owns the node; the returned pointer holds
  // until remove(), removeAll() or a successful load().
  CNodeItem* raw = node.get();
  map_.emplace(title, std::move(node));
  return raw;
}

CNodeItem* CNodeItemList::addNode(const std::string& recordLine) {
  std::vector<std::string> f;
  if (Utils::ParseCSV(recordLine, f) != 11) {
    LogText(SL_ERROR, FormatText("CNodeItemList::addNode(): ParseCSV() failed with arg: \"%s\"", recordLine.c_str()));
    return nullptr;
  }
  return addNode(NodeNumber(f[0]), f[1], f[2], f[3], f[4], f[5], f[6], NodeNumber(f[7]), NodeNumber(f[8]),
                 NodeNumber(f[9]));
}

int CNodeItemList::remove(const std::string& title) { return map_.erase(title) ? 0 : 1; }

void CNodeItemList::removeAll() { map_.clear(); }

CNodeItem* CNodeItemList::lookup(const std::string& title) const {
  auto it = map_.find(title);
  return it == map_.end() ? nullptr : it->second.get();
}

int CNodeItemList::save() {
  if (!bfio_) {
    LogText(SL_ERROR, "CNodeItemList::save(): bfio == NULL!");
    return 1;
  }
  // Set when load() met an unreadable file it could not rename; writing now would destroy the only
  // copy.
  if (saveRefused_) {
    LogText(SL_ERROR, FormatText("CNodeItemList::save(): the unreadable node list \"%s\" could not be kept aside; "
                                 "it is not overwritten",
                                 path_.c_str()));
    return 1;
  }
  std::string buffer;
  for (auto& [title, node] : map_) {
    // This order must match f[0] to f[9] in addNode(). The title written is the node's own field,
    // not the map key.
    const std::string* fields[] = {&node->nodeType, &node->address,  &node->nodeName, &node->userName,
                                   &node->password, &node->folder,   &node->title,    &node->nodeKind,
                                   &node->sortCode, &node->listStyleCode};
    node->line.clear();
    for (const std::string* field : fields) node->line += Utils::EscapeCSVField(*field) + ",";
    node->line += "/\t";
    std::optional<std::string> bytes;
    // Fields can be edited after addNode() checked them, so the record is tested again. The first
    // TAB found must be the last character, and a zero would end the text early when load() reads
    // it as a C string.
    if (node->line.find('\0') == std::string::npos && node->line.find('\t') == node->line.size() - 1)
      bytes = platform::Utf8ToCp932(node->line);
    node->line.clear();
    if (!bytes) {
      LogText(SL_ERROR, FormatText("CNodeItemList::save(): the node \"%s\" holds text that cannot be stored (TAB, "
                                   "zero, or a character outside code page 932)",
                                   title.c_str()));
      // Nothing has been written yet, so one bad node leaves the previous file whole.
      return 1;
    }
    buffer += *bytes;
  }
  // An empty map gives size 0, for which BlowFishIO::save() removes the file.
  if (bfio_->save(path_, buffer.data(), buffer.size()) != 0) {
    LogText(SL_ERROR,
            FormatText("CNodeItemList::save(): BlowFishIO->save() failed with arg: \"%s\"", path_.c_str()));
    return 1;
  }
  return 0;
}

void CNodeItemList::KeepUnreadableFile() {
  std::error_code ec;
  // A missing file is no reason to refuse saves. symlink_status() does not follow links, so a
  // dangling link still counts as present.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return;
  std::filesystem::path aside = path_.string() + ".unreadable";
  // Looks for a free name, ".unreadable", then ".unreadable.1", ".unreadable.2", because rename()
  // would replace a copy kept earlier.
  for (int i = 1; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++i)
    aside = path_.string() + ".unreadable." + std::to_string(i);
  std::filesystem::rename(path_, aside, ec);
  if (ec) {
    saveRefused_ = true;
    LogText(SL_ERROR, FormatText("CNodeItemList::load(): the unreadable node list \"%s\" could not be kept aside "
                                 "(%s); it will not be overwritten",
                                 path_.c_str(), ec.message().c_str()));
    return;
  }
  LogText(SL_ERROR, FormatText("CNodeItemList::load(): the unreadable node list was kept as \"%s\"", aside.c_str()));
}

int CNodeItemList::load(const std::filesystem::path& path) {
  path_ = path;
  saveRefused_ = false;
  if (!bfio_) {
    LogText(SL_ERROR, "CNodeItemList::load(): bfio == NULL!");
    return 1;
  }
  std::string payload;
  if (bfio_->load(path, payload) != 0) {
    LogText(SL_ERROR, FormatText("CNodeItemList::load(): BlowFishIO->load() failed with arg: \"%s\"", path.c_str()));
    KeepUnreadableFile();
    return 1;
  }
  // c_str() ends the text at the first zero, which drops the zero padding of the last cipher
  // block.
  std::optional<std::string> text = platform::Cp932ToUtf8(payload.c_str());
  if (!text) {
    LogText(SL_ERROR, FormatText("CNodeItemList::load(): the node list \"%s\" is not code page 932 text",
                                 path.c_str()));
    KeepUnreadableFile();
    return 1;
  }
  // The old list goes only now that decryption and conversion have both succeeded.
  removeAll();
  std::string_view rest = Trim(*text);
  while (!rest.empty()) {
    size_t tab = rest.find('\t');
    // Trim() took the TAB of the last record, so that piece runs to the end of the text. A piece
    // addNode() refuses is logged and dropped, and load() still returns 0.
    std::string_view piece = rest.substr(0, tab);
    if (!piece.empty()) addNode(std::string(piece));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return 0;
}

std::optional<std::string> FindNodeByName(const CNodeItemList& list, int nodeType, const std::string* nodeName,
                                          const std::string* userName, int nodeKind) {
  for (const auto& [title, node] : list.nodes()) {
    if (nodeType != 0 && NodeNumber(node->nodeType) != nodeType) continue;
    if (nodeKind != 0 && NodeNumber(node->nodeKind) != nodeKind) continue;
    // A pointer to an empty string is a real criterion: it matches only nodes without a name.
    if (nodeName && node->nodeName != *nodeName) continue;
    if (userName && node->userName != *userName) continue;
    return title;
  }
  return std::nullopt;
}
