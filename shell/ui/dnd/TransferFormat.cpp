/*
 * Turns a selection of rows into a line-based text record and back, and local paths into the
 * desktop's file lists and back. Text values pass through Escape on the way out and Unescape on
 * the way in, so a space or line break inside a name can't be taken for a separator. Decoding a
 * record goes in two stages: the lines are parsed into a TransferRecord, then the whole is checked
 * against the node list, the node's root and the selected names. The URI decoders share the same
 * unescaping and segment checks. A failed decode returns nothing and gives its reason through the
 * optional error string.
 */
#include "shell/ui/dnd/TransferFormat.h"

#include <charconv>

#include "shell/storage/nodes/NodeItemList.h"
#include "shell/ui/browse/FolderListing.h"

namespace {

// The decoder compares the whole first line with this text, so changing it makes records written
// with the old text unreadable.
constexpr std::string_view kMagic = "CorvaneShellTransferSourceInfo 1";

// "/" counts as unreserved so that paths keep their shape in records and URIs. "%" does not, which
// keeps the encoding reversible.
bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Works on bytes, not characters: "a b" becomes "a%20b", and a UTF-8 character gives one escape
// per byte. The loop variable must stay unsigned, or the shift for a byte above 0x7F would index
// outside the digit table.
std::string Escape(std::string_view text, bool keepHigh) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (Unreserved(c) || (keepHigh && c >= 0x80)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strict: a bad escape, or a NUL, gives nothing.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must still be there: in "%4" the index i + 2 is already past the end.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so a literal NUL and "%00" are both refused. A NUL would cut the path
    // short in calls that take C strings.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

// A name as a server may list it: a backslash or a colon is an ordinary
// character of a name on the nodes and on this machine.
bool PlainSegment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || c == '/') return false;
  return true;
}

// Walks the path segment by segment and stops at the first bad one, or when there are more than
// kMaxFolderDepth. An empty path passes, so callers that need a name must test for that
// themselves.
bool PlainSegments(std::string_view path) {
  int depth = 0;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    if (!PlainSegment(seg) || ++depth > kMaxFolderDepth) return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// Without a "/" the find gives npos and the whole path comes back. The result is a view into the
// argument, which must outlive it.
std::string_view FirstSegment(std::string_view path) { return path.substr(0, path.find('/')); }

// The final "/" makes later prefix tests stop at a folder boundary. An empty path becomes "/".
std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

// The size limit applies before the final "/" is dropped, so that slash counts toward it.
bool IsPlainRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.size() > kMaxTransferPathBytes) return false;
  if (path.back() == '/') path.remove_suffix(1);
  return PlainSegments(path);
}

bool IsPlainFolderPath(std::string_view path) {
  if (path == "/") return true;
  // Apart from "/", the shortest folder path is "/a/", hence the minimum of 3.
  if (path.size() < 3 || path.front() != '/' || path.back() != '/' || path.size() > kMaxTransferPathBytes)
    return false;
  return PlainSegments(path.substr(1, path.size() - 2));
}

// Entries are written in the order they have, as lines such as "dir photos/" and "file 5
// photos/cover.png". The caller must put folders before files, because the decoder refuses a "dir"
// line after a "file" line.
std::string EncodeTransferRecord(const TransferRecord& r) {
  std::string out(kMagic);
  out += "\nnode " + Escape(r.nodeTitle, false);
  out += "\nfolder " + Escape(r.sourceFolder, false);
  out += "\ninstance " + Escape(r.instance, false);
  out += "\nview " + std::to_string(r.sourceView);
  out += "\neffect " + std::to_string(r.preferredEffect);
  for (const auto& n : r.names) out += "\nname " + Escape(n, false);
  for (const auto& e : r.entries) {
    if (e.folder)
      out += "\ndir " + Escape(e.path, false);
    else
      out += "\nfile " + std::to_string(e.size) + " " + Escape(e.path, false);
  }
  out += "\nend\n";
  return out;
}

// Searches by title on each call, so the record never holds a node pointer that could outlast the
// list's entry.
CNodeItem* TransferRecordNode(const TransferRecord& record, const CNodeItemList& nodes) {
  return nodes.lookup(record.nodeTitle);
}

std::optional<TransferRecord> DecodeTransferRecord(std::string_view data, const CNodeItemList& nodes,
                                                   std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<TransferRecord> {
    Fail(error, why);
    return std::nullopt;
  };
  // Checked before any parsing, so an oversized record costs no work.
  if (data.size() > kMaxTransferRecordBytes) return fail("the record is too large");
  TransferRecord r;
  bool ended = false, sawNode = false, sawFolder = false, sawFile = false;
  size_t lineNo = 0;
  // Every line, the last included, must end in a line break, so a record cut off in the middle is
  // refused instead of being read as a shorter one.
  while (!data.empty()) {
    size_t nl = data.find('\n');
    if (nl == std::string_view::npos) return fail("the record ends inside a line");
    std::string_view line = data.substr(0, nl);
    data.remove_prefix(nl + 1);
    if (ended) return fail("data after the end");
    if (lineNo++ == 0) {
      if (line != kMagic) return fail("not a transfer record");
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return fail("a line without a value");
    std::string_view key = line.substr(0, space), value = line.substr(space + 1);
    // Accepts only a complete decimal number: "12a" stops before the end of the text, and a value
    // beyond 64 bits sets the error code. Both fail.
    auto number = [&](std::string_view text, uint64_t& out) {
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
      return ec == std::errc() && p == text.data() + text.size() && !text.empty();
    };
    // "node" and "folder" must appear exactly once, since all other paths depend on them.
    // "instance", "view" and "effect" may be absent and then keep their defaults.
    if (key == "node" || key == "folder" || key == "instance" || key == "name" || key == "dir") {
      auto text = Unescape(value);
      if (!text) return fail("a badly encoded value");
      if (key == "node") {
        if (sawNode) return fail("two nodes");
        sawNode = true;
        r.nodeTitle = *text;
      } else if (key == "folder") {
        if (sawFolder) return fail("two folders");
        sawFolder = true;
        r.sourceFolder = *text;
      } else if (key == "instance") {
        r.instance = *text;
      } else if (key == "name") {
        r.names.push_back(*text);
      } else {
        if (sawFile) return fail("a folder after the files");
        r.entries.push_back({*text, true, 0});
      }
    } else if (key == "file") {
      // Only the first space separates size from path; spaces within the path arrive as "%20".
      size_t sp = value.find(' ');
      uint64_t size = 0;
      if (sp == std::string_view::npos || !number(value.substr(0, sp), size))
        return fail("a file without a size");
      auto text = Unescape(value.substr(sp + 1));
      if (!text) return fail("a badly encoded value");
      sawFile = true;
      r.entries.push_back({*text, false, size});
    } else if (key == "view" || key == "effect") {
      uint64_t n = 0;
      if (!number(value, n)) return fail("a bad number");
      if (key == "view")
        r.sourceView = n;
      else if (n > 2)
        return fail("an unknown effect");
      else
        r.preferredEffect = static_cast<int>(n);
    } else {
      return fail("an unknown field");
    }
    // Tested after each line, so the lists can't grow far past the limit before the record is
    // refused.
    if (r.entries.size() > kMaxTransferEntries || r.names.size() > kMaxTransferEntries)
      return fail("too many items");
  }
  if (!ended) return fail("the record has no end");
  if (!sawNode || !sawFolder) return fail("the node or the folder is missing");
  if (r.names.empty()) return fail("no items");

  // From here on the fields are checked against each other and the node list, which needs the
  // complete record.
  const CNodeItem* node = nodes.lookup(r.nodeTitle);
  if (!node) return fail("the node is not in the node list");
  if (!IsPlainFolderPath(r.sourceFolder)) return fail("the folder is not a plain absolute folder path");
  // With a root of "/docs" the prefix becomes "/docs/", so "/docs2/" is refused while "/docs/" and
  // "/docs/a/" pass.
  std::string root = WithSlash(node->folder.empty() ? "/" : node->folder);
  if (r.sourceFolder.compare(0, root.size(), root) != 0)
    return fail("the folder lies outside the node's root");

  // These views point into the strings of r.names, which must not change while they are in use.
  std::vector<std::string_view> folderNames, fileNames;
  for (const auto& n : r.names) {
    // "photos/" passes as 6 + 1 = 7 bytes; "a/b" fails because its first segment has 1 byte of 3.
    if (!IsPlainRelativePath(n) || FirstSegment(n).size() + (n.back() == '/' ? 1 : 0) != n.size())
      return fail("a name that is not one plain segment");
    (n.back() == '/' ? folderNames : fileNames).push_back(FirstSegment(n));
  }
  for (const auto& e : r.entries) {
    if (!IsPlainRelativePath(e.path)) return fail("a path that leaves the folder");
    // The record states an entry's kind twice, by its key and by the final "/"; the two have to
    // agree.
    if (e.folder != (e.path.back() == '/')) return fail("a folder entry without its final \"/\"");
    std::string_view top = FirstSegment(e.path);
    // The final "/" of a folder is not counted: "photos/" is a top entry (6 = 7 - 1),
    // "photos/2009/" is nested (6 against 11). Nested entries and folders must lie under a
    // selected folder; only a top-level file may match a selected file name.
    bool nested = top.size() != e.path.size() - (e.folder ? 1 : 0);
    bool inSelection = false;
    for (auto f : folderNames) inSelection |= f == top;
    if (!nested && !e.folder)
      for (auto f : fileNames) inSelection |= f == top;
    if (!inSelection) return fail("a path outside the selection");
  }
  return r;
}

std::string EncodeUriList(const std::vector<std::string>& localPaths) {
  std::string out;
  for (const auto& p : localPaths) out += "file://" + Escape(p, false) + "\r\n";
  return out;
}

// No line break follows the last URI, unlike in the URI list.
std::string EncodeGnomeCopiedFiles(bool cut, const std::vector<std::string>& localPaths) {
  std::string out = cut ? "cut" : "copy";
  for (const auto& p : localPaths) out += "\nfile://" + Escape(p, false);
  return out;
}

// One bad line discards the whole list, so a drop is never carried out in part. The last line may
// lack its line break, which the clipboard format relies on.
std::optional<std::vector<std::string>> DecodeUriList(std::string_view text, std::string* error) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string_view rest;
    if (line.substr(0, 8) == "file:///")
      rest = line.substr(7);
    else if (line.substr(0, 17) == "file://localhost/")
      rest = line.substr(16);
    else {
      Fail(error, "not a local file URI");
      return std::nullopt;
    }
    auto path = Unescape(rest);
    if (!path || path->empty() || path->front() != '/') {
      Fail(error, "a badly encoded file URI");
      return std::nullopt;
    }
    // The segments are checked after unescaping, so "%2E%2E" is caught like "..". The path "/" has
    // no segments and passes, and a final "/" stays in the returned path.
    std::string_view inner(*path);
    inner.remove_prefix(1);
    if (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
    if (!inner.empty() && !PlainSegments(inner)) {
      Fail(error, "a file path with \".\" or \"..\" segments");
      return std::nullopt;
    }
    out.push_back(*path);
    if (out.size() > kMaxTransferEntries) {
      Fail(error, "too many files");
      return std::nullopt;
    }
  }
  if (out.empty()) {
    Fail(error, "no files");
    return std::nullopt;
  }
  return out;
}

// Only the first line differs from a URI list, so the remainder goes to DecodeUriList, with its
// rules for comments, CR and limits.
std::optional<CopiedFiles> DecodeGnomeCopiedFiles(std::string_view text, std::string* error) {
  size_t nl = text.find('\n');
  std::string_view verb = text.substr(0, nl);
  if (!verb.empty() && verb.back() == '\r') verb.remove_suffix(1);
  if (verb != "copy" && verb != "cut") {
    Fail(error, "neither \"copy\" nor \"cut\"");
    return std::nullopt;
  }
  if (nl == std::string_view::npos) {
    Fail(error, "no files");
    return std::nullopt;
  }
  auto paths = DecodeUriList(text.substr(nl + 1), error);
  if (!paths) return std::nullopt;
  return CopiedFiles{verb == "cut", std::move(*paths)};
}

std::optional<std::string> PercentDecoded(std::string_view text) { return Unescape(text); }
