/*
 * Splits a request path into node, folder and remainder, and maps these to a local path through
 * the virtual directories. Parsing comes first: the mapping and the two tests read the fields it
 * leaves behind. The int methods return 0 for success and 1 for failure. ConfineToPublicFolder
 * uses the same parser, but rewrites the URL text so that a later parse finds a public folder in
 * it.
 */
#include "agent/server/core/RequestPath.h"

#include <cctype>
#include <filesystem>
#include <string_view>

// Only the query is cut off here, nothing is decoded. Callers that hold a decoded path use
// ParseDecoded, where a "?" is part of a name.
int RequestPath::Parse(const std::string& url) { return ParseDecoded(url.substr(0, url.find('?'))); }

int RequestPath::ParseDecoded(const std::string& path) {
  // One object can parse many paths, so results of the last one are cleared before any early
  // return.
  rootFlag = folderFlag = driveFlag = false;
  node.clear();
  folder.clear();
  remainder.clear();
  localPath.clear();
  nodeRelativePath.clear();
  wholePath = path;

  if (wholePath.empty() || wholePath[0] != '/') {
    size_t slashes = wholePath.find("//");
    if (wholePath.find("http") == std::string::npos || slashes == std::string::npos) return 1;
    size_t start = wholePath.find('/', slashes + 2);
    if (start == std::string::npos) return 1;
    wholePath.erase(0, start);
  }

  size_t i = wholePath.find('/', 1);
  // "/n" without a closing slash is accepted, but unlike "/n/" it sets neither rootFlag nor
  // folderFlag.
  if (i == std::string::npos) {
    node = wholePath.substr(1);
    nodeRelativePath = "/";
    folder = "/";
    return 0;
  }
  node = wholePath.substr(1, i - 1);
  nodeRelativePath = wholePath.substr(i);
  if (nodeRelativePath == "/") {
    rootFlag = folderFlag = true;
    folder = "/";
    return 0;
  }
  // Drive paths leave `folder` and `remainder` empty; MapToLocal works from nodeRelativePath
  // instead.
  if (nodeRelativePath.starts_with("/_file/")) {
    // A drive path that ends with "/" names a folder, like any other.
    driveFlag = true;
    folderFlag = nodeRelativePath.back() == '/';
    return 0;
  }
  // For "/n/pics/a/b.jpg", nodeRelativePath is "/pics/a/b.jpg", which gives folder "pics" and
  // remainder "/a/b.jpg".
  size_t j = nodeRelativePath.find('/', 1);
  if (j != std::string::npos) {
    folder = nodeRelativePath.substr(1, j - 1);
    remainder = nodeRelativePath.substr(j);
    folderFlag = remainder.back() == '/';
  } else {
    // "/n/pics" is treated as "/n/pics/" for the mapping, yet folderFlag stays false, so callers
    // can still tell the two apart.
    nodeRelativePath += '/';
    folder = nodeRelativePath.substr(1, nodeRelativePath.size() - 2);
    remainder = "/";
  }
  return 0;
}

bool RequestPath::IsActionForm() const {
  return !driveFlag && (folder.starts_with("do") || folder.starts_with("@"));
}

bool RequestPath::HasDotDotSegment() const {
  // Compares whole segments: "/a/../b" matches, "/a..b" does not.
  size_t start = 0;
  while (start <= wholePath.size()) {
    size_t end = wholePath.find('/', start);
    if (end == std::string::npos) end = wholePath.size();
    if (wholePath.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

namespace {
// Whether lexical normalisation leaves the path as it is, but for "/" at its
// end: no empty, "." or ".." segment. Mapped paths of requests mostly are.
bool LexicallyNormal(std::string_view path) {
  size_t start = path.starts_with('/') ? 1 : 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if ((segment.empty() && end < path.size()) || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return !path.empty();
}

// The path made lexically normal: the text itself when it is already, else
// the normal form kept in `scratch`.
std::string_view Normalized(const std::string& path, std::string& scratch) {
  if (LexicallyNormal(path)) return path;
  scratch = std::filesystem::path(path).lexically_normal().string();
  return scratch;
}

// The path, made lexically normal, lies in the folder (or is the folder).
bool LiesWithin(const std::string& path, const std::string& folder) {
  // Works on the text alone, so neither path has to exist. The scratch strings must outlive the
  // views, which may point into them.
  std::string pathScratch, folderScratch;
  std::string_view p = Normalized(path, pathScratch);
  std::string_view f = Normalized(folder, folderScratch);
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  while (f.size() > 1 && f.back() == '/') f.remove_suffix(1);
  if (p == f) return true;
  if (f == "/") return p.starts_with("/");
  // The "/" after the prefix keeps "/srv/pics2" out of "/srv/pics".
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}
}  // namespace

// A result of 0 does not promise a path: actions and malformed drive paths also return 0, with
// localPath empty. On 1, `out` is not written.
int RequestPath::MapToLocal(const DirectoryMap& map, std::string* out) {
  localPath.clear();
  folderPath.clear();
  if (driveFlag) {
    // /_file/D/rest: the letter at the eighth place and a "/" after it.
    if (nodeRelativePath.size() >= 9 && std::isalpha(static_cast<unsigned char>(nodeRelativePath[7])) &&
        nodeRelativePath[8] == '/') {
      // The drive letter is dropped: "/_file/D/rest" becomes "/rest".
      localPath = nodeRelativePath.substr(8);
      if (!LiesWithin(localPath, "/")) localPath.clear();
    }
    if (out) *out = localPath;
    return 0;
  }
  if (IsActionForm()) {
    if (out) *out = localPath;
    return 0;
  }
  auto it = map.find(folder);
  if (it == map.end() || !it->second || it->second->localPath.empty()) return 1;
  kind = it->second->kind;
  std::string mapped = it->second->localPath + remainder;
  // With the folder "/srv/pics", a remainder "/../x" normalises to "/srv/x" and is refused, while
  // "/a/../b" stays inside. localPath keeps the joined text, not the normal form.
  if (!LiesWithin(mapped, it->second->localPath)) return 1;
  localPath = mapped;
  folderPath = it->second->localPath;
  if (out) *out = localPath;
  return 0;
}

void InsertPublicHtml(std::string& text, long position) {
  // Positions outside the text are clamped, since insert throws beyond the end.
  if (position < 0) position = 0;
  if (position > static_cast<long>(text.size())) position = static_cast<long>(text.size());
  text.insert(static_cast<size_t>(position), "public_html/");
}

bool ConfineToPublicFolder(std::string& url) {
  RequestPath path;
  if (path.Parse(url) != 0) return false;
  // "http://host/node/..." becomes "/node/...", the query kept.
  size_t query = url.find('?');
  // From here on the URL is changed even if false is returned below.
  url = path.wholePath + (query == std::string::npos ? std::string() : url.substr(query));
  if (!path.driveFlag && (path.folder == ".auth" || path.folder == "public_html" || path.folder == "Upload"))
    return true;
  size_t slash = url.find('/', 1);
  // A slash inside the query does not count, as in "/n?x=/a". Without a query, find gives npos,
  // the largest value, and the comparison is never true.
  if (slash == std::string::npos || slash > url.find('?')) return false;
  // "/n/pics/a.jpg?x=1" becomes "/n/public_html/pics/a.jpg?x=1". A drive path is changed too, and
  // then parses as an ordinary folder path.
  InsertPublicHtml(url, static_cast<long>(slash + 1));
  return true;
}
