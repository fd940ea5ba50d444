// The rows of a remote folder listing. A server answers a listing with the
// folder's own entry and its children; only direct children that lie under
// the listed folder become rows:
//  - an entry equal to the folder's own path (with or without the final "/")
//    is the folder itself and gives the parent-folder row, never a child, so
//    a folder whose own href lacks the final "/" is not listed inside itself;
//  - an entry not under the folder, one more than one level below it, or
//    one whose path holds ".", ".." or empty segments is skipped;
//  - at the root of a device node only "MyStorage", "public_html" and
//    "sdcard" are shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/ui/browse/ViewItem.h"

class CCrvFile;

// Folder paths deeper than this are not navigated to.
inline constexpr int kMaxFolderDepth = 64;

struct ListingRow {
  ViewItemKind kind = ITEM_FILE;
  std::string leaf;
  uint64_t size = 0;
  std::string modifiedTime;
  std::string contentType;
};

enum class EntryVerdict { kOwnEntry, kChild, kSkipped };

// How the entry `name` (decoded path) relates to the listed folder whose
// own path is `ownEntry`; for a child, `leaf` receives its last segment.
EntryVerdict ClassifyEntry(const std::string& ownEntry, const std::string& name, std::string* leaf);

// The rows of a listing in listing order; the parent-folder row (when the
// folder's own entry came) first. `deviceRoot`: the root of a device node.
std::vector<ListingRow> BuildFolderRows(const std::string& ownEntry, bool deviceRoot,
                                        const std::vector<const CCrvFile*>& entries);

// The path under which a server names the listed folder: the path itself on
// the online disk (kind 9), "/" + node name + path elsewhere.
std::string OwnEntryPath(int nodeKind, const std::string& nodeName, const std::string& path);

// Folder paths: always "/" first and last ("/" is the root).
std::string ChildFolderPath(const std::string& folder, const std::string& leaf);
std::string ParentFolderPath(const std::string& folder);
int FolderDepth(const std::string& folder);

// Status-bar size text: KB, MB, GB, TB as the shell shows them.
std::string FormatSizeText(uint64_t bytes);
// Size column text: up to 1024 bytes in B, above in KB rounded up.
std::string SizeColumnText(uint64_t bytes);
// Type column text of a file without a type name of its own.
std::string FallbackTypeText(const std::string& leaf);

// 64-bit totals of the file rows (all, or those with the selected flag).
uint64_t TotalFileSize(const std::vector<ListingRow>& rows);
uint64_t TotalFileSize(const std::vector<ListingRow>& rows, const std::vector<bool>& selected);
