/*
 * Builds the flat, indented list of an address box from the node list and a path, and turns typed
 * text back into completions or into a node title and path. The record's kind ties the two halves
 * together: nodes get 1 or 2 and folders 3 or 4, and completion filters the built entries by these
 * numbers. Nothing is kept between calls, so completion of folders is only as current as the
 * entries passed in.
 */
#include "shell/ui/frame/AddressBarModel.h"

#include <algorithm>
#include <cctype>

#include "shell/ui/app/SkyfoldCommandLineInfo.h"

namespace {

std::string Cut255(const std::string& text) { return CutToUtf16Units(text, 255); }

AddressEntry NodeEntry(const CNodeItem& node) {
  AddressEntry e;
  bool account = NodeNumber(node.nodeType) == 1;
  e.data.kind = account ? 1 : 2;
  e.data.text = Cut255(node.title);
  // Account kinds 1 to 9 become images 3 to 11, so kind 4 gives 6. A sum outside 2 to 11 falls
  // back to image 0.
  e.image = account ? NodeNumber(node.nodeKind) + 2 : 2;
  if (e.image < 2 || e.image > 11) e.image = 0;
  e.indent = 1;
  return e;
}

AddressEntry FolderEntry(int kind, const std::string& path) {
  AddressEntry e;
  e.data.kind = kind;
  e.data.text = Cut255(path);
  e.image = 1;
  e.indent = 2;
  return e;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An empty prefix matches every text, which the completion relies on and the URL lookup has to
// rule out.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && Lower(text.substr(0, prefix.size())) == Lower(prefix);
}

}  // namespace

// Returns the scheme as spelled in the text, so callers fold case before comparing two of them.
std::string SchemeOf(const std::string& text) {
  for (const char* scheme : {"https://", "http://"})
    if (StartsWithNoCase(text, scheme)) return text.substr(0, std::string(scheme).size());
  return "";
}

// The selected index stays valid because later entries are only appended, never inserted before
// it.
AddressEntries BuildAddressEntries(const CNodeItemList& list, const CNodeItem* n, const std::string& rawPath) {
  AddressEntries out;
  auto& e = out.entries;
  // 2. The root.
  AddressEntry root;
  e.push_back(root);
  // 3. The node list.
  if (!n) {
    for (const auto& [title, node] : list.nodes()) e.push_back(NodeEntry(*node));
    out.selected = 0;
    return out;
  }
  // 4. The current node.
  e.push_back(NodeEntry(*n));
  out.selected = 1;
  // 5. The path made absolute within the node.
  const std::string& folder = n->folder;
  std::string path = rawPath;
  if (path.empty()) {
    path = folder;
  } else {
    if (path.front() != '/') path.insert(path.begin(), '/');
    if (path.back() != '/') path.push_back('/');
    // With folder "/a/", the raw path "b" becomes "/b/" and then "/a/b/". Dropping the first
    // character avoids a double slash, which assumes that a non-empty folder ends in one.
    if (path.compare(0, folder.size(), folder) != 0) path = folder + path.substr(1);
  }
  bool account = NodeNumber(n->nodeType) == 1;
  bool disk = IsDiskNode(*n);
  if (path == folder) {
    // 6. The node's root.
    if (account && !disk) {
      e.push_back(FolderEntry(4, "/MyStorage/"));
      e.push_back(FolderEntry(4, "/public_html/"));
    }
  } else if (!account || disk) {
    // 7. Every folder on the way below the node's folder.
    for (size_t i = folder.size(); i < path.size(); ++i) {
      if (path[i] != '/') continue;
      e.push_back(FolderEntry(3, path.substr(0, i + 1)));
      out.selected = static_cast<int>(e.size()) - 1;
    }
  } else {
    // 8. An account node below its root.
    e.push_back(FolderEntry(4, "/MyStorage/"));
    out.selected = 2;
    // The scan starts past a prefix that already has its entry, 11 or 13 characters long, so it
    // isn't listed twice. Otherwise it starts at 1, or the leading slash would add an entry "/".
    // For "/docs/x/" the selection moves from 2 to 3 to 4.
    size_t scan = path.starts_with("/MyStorage/") ? 11 : 0;
    bool publicHtml = false;
    if (path.starts_with("/public_html/")) {
      e.push_back(FolderEntry(4, "/public_html/"));
      out.selected = 3;
      scan = 13;
      publicHtml = true;
    } else if (scan == 0) {
      scan = 1;
    }
    for (size_t i = scan; i < path.size(); ++i) {
      if (path[i] != '/') continue;
      e.push_back(FolderEntry(4, path.substr(0, i + 1)));
      out.selected = static_cast<int>(e.size()) - 1;
    }
    if (!publicHtml) e.push_back(FolderEntry(4, "/public_html/"));
  }
  // 9. The other nodes.
  for (const auto& [title, node] : list.nodes())
    if (node.get() != n) e.push_back(NodeEntry(*node));
  return out;
}

std::vector<std::string> CompleteAddress(const CNodeItemList& list, const AddressEntries& shown,
                                         const std::string& typed, size_t limit) {
  std::vector<std::string> out;
  auto add = [&](const std::string& s) {
    if (out.size() < limit && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  if (typed.empty()) return out;
  std::string scheme = SchemeOf(typed);
  // Handled before the colon search, which would otherwise take "https" for a node title. It
  // returns even without a match.
  if (!scheme.empty()) {
    // The scheme once: matched without it, given back with the user's own.
    std::string rest = typed.substr(scheme.size());
    for (const auto& [title, node] : list.nodes()) {
      std::string nodeScheme = SchemeOf(node->address);
      if (Lower(nodeScheme) != Lower(scheme)) continue;
      std::string nodeRest = node->address.substr(nodeScheme.size());
      if (StartsWithNoCase(nodeRest, rest)) add(scheme + nodeRest);
    }
    return out;
  }
  size_t colon = typed.find(':');
  if (colon == std::string::npos) {
    for (const auto& [title, node] : list.nodes())
      if (StartsWithNoCase(title, typed)) add(title);
    for (const auto& entry : shown.entries)
      if (entry.data.kind >= 3 && StartsWithNoCase(entry.data.text, typed)) add(entry.data.text);
    return out;
  }
  // "title:path": folders shown for the node named before the colon.
  std::string title = typed.substr(0, colon);
  std::string path = typed.substr(colon + 1);
  bool shownNode = false;
  for (const auto& entry : shown.entries) {
    if (entry.data.kind == 1 || entry.data.kind == 2) shownNode = shownNode || entry.data.text == title;
  }
  // The title must equal a shown node's text exactly, case included, while the path after the
  // colon ignores case.
  if (!shownNode || !list.lookup(title)) return out;
  for (const auto& entry : shown.entries)
    if (entry.data.kind >= 3 && StartsWithNoCase(entry.data.text, path)) add(title + ":" + entry.data.text);
  return out;
}

// The first node in list order that fits wins; without one the result stays as constructed.
TypedUrl ResolveTypedUrl(const CNodeItemList& list, const std::string& typed) {
  TypedUrl out;
  std::string scheme = SchemeOf(typed);
  if (scheme.empty()) return out;
  std::string rest = typed.substr(scheme.size());
  for (const auto& [title, node] : list.nodes()) {
    std::string nodeScheme = SchemeOf(node->address);
    if (Lower(nodeScheme) != Lower(scheme)) continue;
    std::string nodeRest = node->address.substr(nodeScheme.size());
    while (!nodeRest.empty() && nodeRest.back() == '/') nodeRest.pop_back();
    // An address with nothing after its scheme would be a prefix of every URL, so it is skipped.
    if (nodeRest.empty() || !StartsWithNoCase(rest, nodeRest)) continue;
    std::string tail = rest.substr(nodeRest.size());
    if (!tail.empty() && tail.front() != '/') continue;  // another host that begins the same
    std::string prefix = node->nodeName.empty() ? "" : "/" + node->nodeName;
    // For node name "bob", the tail "/bob/docs" becomes "/docs", but "/bobby" stays whole because
    // the name must end at a slash or at the end of the text.
    if (!prefix.empty() && (tail == prefix || tail.starts_with(prefix + "/"))) tail = tail.substr(prefix.size());
    out.title = title;
    out.path = tail.empty() ? "/" : tail;
    return out;
  }
  return out;
}
