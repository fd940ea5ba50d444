/*
 * Turns the entries a server returns for one folder into display rows, with the path arithmetic
 * and the size and type texts that go with them. OwnEntryPath gives the name the listed folder has
 * in the answer; BuildFolderRows measures the entries against that name through ClassifyEntry and
 * keeps the direct children. The functions share no state, so the row order and the paths follow
 * from the arguments alone.
 */
#include "shell/ui/browse/FolderListing.h"

#include <cmath>

#include "shell/storage/backend/CrvFile.h"
#include "shell/ui/app/ShellStrings.h"

namespace {

std::string WithoutFinalSlash(const std::string& path) {
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

bool IsSafeSegment(const std::string& segment) { return !segment.empty() && segment != "." && segment != ".."; }

// Every segment between the slashes is a real name.
bool HasOnlySafeSegments(const std::string& path) {
  // A leading "/" is stepped over so that it does not count as an empty first segment.
  size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (!IsSafeSegment(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

bool IsDeviceRootLeaf(const std::string& leaf) {
  return leaf == "MyStorage" || leaf == "public_html" || leaf == "sdcard";
}

}  // namespace

EntryVerdict ClassifyEntry(const std::string& ownEntry, const std::string& name, std::string* leaf) {
  std::string own = WithoutFinalSlash(ownEntry);
  std::string entry = WithoutFinalSlash(name);
  if (entry == own) return EntryVerdict::kOwnEntry;
  // The "/" that ends the prefix keeps siblings out: for "/docs" the prefix is "/docs/", which
  // "/docs2" does not match. The root already ends with one.
  std::string prefix = own == "/" ? own : own + "/";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return EntryVerdict::kSkipped;
  if (!HasOnlySafeSegments(entry)) return EntryVerdict::kSkipped;
  std::string rest = entry.substr(prefix.size());
  if (rest.find('/') != std::string::npos) return EntryVerdict::kSkipped;
  if (leaf) *leaf = rest;
  return EntryVerdict::kChild;
}

std::vector<ListingRow> BuildFolderRows(const std::string& ownEntry, bool deviceRoot,
                                        const std::vector<const CCrvFile*>& entries) {
  std::vector<ListingRow> rows;
  bool parentShown = false;
  for (const CCrvFile* file : entries) {
    std::string leaf;
    switch (ClassifyEntry(ownEntry, file->name, &leaf)) {
      case EntryVerdict::kSkipped:
        continue;
      case EntryVerdict::kOwnEntry:
        // An answer may name the folder more than once, and after its children, so the parent row
        // is added once and inserted at the front.
        if (!parentShown) {
          ListingRow parent;
          parent.kind = ITEM_PARENT;
          parent.leaf = ShellString(600);
          rows.insert(rows.begin(), parent);
          parentShown = true;
        }
        continue;
      case EntryVerdict::kChild:
        break;
    }
    // The own entry has left the switch by now, so this filter does not touch the parent row.
    if (deviceRoot && !IsDeviceRootLeaf(leaf)) continue;
    ListingRow row;
    row.kind = file->isFolder ? ITEM_FOLDER : ITEM_FILE;
    row.leaf = leaf;
    row.size = file->isFolder ? 0 : file->size;
    row.modifiedTime = file->modifiedTime;
    row.contentType = file->contentType;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string OwnEntryPath(int nodeKind, const std::string& nodeName, const std::string& path) {
  if (nodeKind == 9) return path;
  return "/" + nodeName + path;
}

std::string ChildFolderPath(const std::string& folder, const std::string& leaf) {
  std::string base = folder.empty() ? "/" : folder;
  if (base.back() != '/') base += '/';
  return base + leaf + "/";
}

std::string ParentFolderPath(const std::string& folder) {
  std::string path = WithoutFinalSlash(folder);
  size_t slash = path.rfind('/');
  // "/a/b/" is cut to "/a/b" and gives "/a/"; "/a/" has its last slash at 0 and gives the root,
  // which is its own parent.
  if (path.size() <= 1 || slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash + 1);
}

int FolderDepth(const std::string& folder) {
  int depth = 0;
  std::string path = WithoutFinalSlash(folder);
  // Starts past the leading slash and counts separators, one fewer than the names: "/a/b/" has one
  // here and depth 2.
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') ++depth;
  return path.size() > 1 ? depth + 1 : 0;
}

std::string FormatSizeText(uint64_t bytes) {
  float v = static_cast<float>(bytes) / 1024.0f;
  int steps = 0;
  // The step comes above 1000, not 1024: 1536000 bytes are 1500 KB, so one step gives about 1.46
  // and text 407. Three steps at most keep the text number within 409.
  while ((v / 1024 > 1 || v > 1000) && steps < 3) {
    v /= 1024;
    ++steps;
  }
  if (steps == 0) return FormatShellStringCount(406, static_cast<uint64_t>(std::ceil(v)));
  return FormatShellString(406 + steps, static_cast<double>(v));
}

std::string SizeColumnText(uint64_t bytes) {
  // 1024 stays in bytes, while 1025 gives 2048 / 1024 = 2 KB.
  if (bytes > 1024) return FormatShellStringCount(406, (bytes + 1023) / 1024);
  return FormatShellStringCount(410, bytes);
}

std::string FallbackTypeText(const std::string& leaf) {
  size_t dot = leaf.find('.');
  // The first dot counts: "a.tar.gz" gives "TAR.GZ", and "name." has nothing after it and takes
  // text 602.
  if (dot == std::string::npos || dot + 1 >= leaf.size()) return ShellString(602);
  std::string ext = leaf.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return FormatShellString(603, ext);
}

uint64_t TotalFileSize(const std::vector<ListingRow>& rows) {
  uint64_t total = 0;
  for (const ListingRow& row : rows)
    if (row.kind == ITEM_FILE) total += row.size;
  return total;
}

uint64_t TotalFileSize(const std::vector<ListingRow>& rows, const std::vector<bool>& selected) {
  uint64_t total = 0;
  // Flags go by row index, the parent row included; rows past the end of the flags count as not
  // selected.
  for (size_t i = 0; i < rows.size() && i < selected.size(); ++i)
    if (selected[i] && rows[i].kind == ITEM_FILE) total += rows[i].size;
  return total;
}
