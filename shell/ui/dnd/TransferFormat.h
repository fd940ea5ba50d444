// What a drag or a copy of this program carries, and the file lists of the
// desktop.
//
// Items of a view travel in one private format, "CorvaneShellTransferSourceInfo"
// (the desktop's drag and drop hands over one format per drop): the node's
// title, the folder the view shows, the selected names and every folder and
// file below them as paths relative to that folder (folders first, outer
// before inner, then files with their listed sizes). It is text, one field a
// line, every value percent-encoded. A record read back is trusted only after
// its node is found in this program's node list and every path stays inside
// the node's root folder and the selection.
//
// Toward other programs the desktop's formats carry local files: "text/uri-list"
// (file URIs, one a line) and, on the clipboard, "x-special/gnome-copied-files"
// ("copy" or "cut", then the URIs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CNodeItemList;
class CNodeItem;

inline constexpr const char* kTransferFormatName = "CorvaneShellTransferSourceInfo";
inline constexpr const char* kUriListFormatName = "text/uri-list";
inline constexpr const char* kGnomeCopiedFilesFormatName = "x-special/gnome-copied-files";

// Bounds of a record read back.
inline constexpr size_t kMaxTransferRecordBytes = 16u << 20;
inline constexpr size_t kMaxTransferEntries = 100000;
inline constexpr size_t kMaxTransferPathBytes = 4096;

struct TransferEntry {
  std::string path;  // relative to the source folder; folders end in "/"
  bool folder = false;
  uint64_t size = 0;
  bool operator==(const TransferEntry&) const = default;
};

struct TransferRecord {
  std::string nodeTitle;
  std::string sourceFolder;  // absolute, ends in "/"
  // The program run and the view the items came from (see TransferSources).
  std::string instance;
  uint64_t sourceView = 0;
  // 0 none (a drag), 1 copy, 2 cut.
  int preferredEffect = 0;
  // The selected rows, "/" appended for folders.
  std::vector<std::string> names;
  std::vector<TransferEntry> entries;
  bool operator==(const TransferRecord&) const = default;
};

std::string EncodeTransferRecord(const TransferRecord& record);

// The record, or nothing with the reason in `error`.
std::optional<TransferRecord> DecodeTransferRecord(std::string_view data, const CNodeItemList& nodes,
                                                   std::string* error);

// The node a decoded record names; null when it has left the list.
CNodeItem* TransferRecordNode(const TransferRecord& record, const CNodeItemList& nodes);

// "%XX" escapes decoded; nothing for a bad escape or a NUL.
std::optional<std::string> PercentDecoded(std::string_view text);

// A relative path of plain segments (no ".", "..", empty segments, control
// characters or a leading "/"); a final "/" is allowed.
bool IsPlainRelativePath(std::string_view path);
// An absolute folder path ("/" or "/a/b/") of plain segments.
bool IsPlainFolderPath(std::string_view path);

// Local paths as "text/uri-list" (CRLF after every line).
std::string EncodeUriList(const std::vector<std::string>& localPaths);
// "copy" or "cut", then one URI a line.
std::string EncodeGnomeCopiedFiles(bool cut, const std::vector<std::string>& localPaths);
// Only file URIs of this machine (no host or "localhost") with absolute
// paths; comment lines are skipped. Nothing when any line is not such a URI.
std::optional<std::vector<std::string>> DecodeUriList(std::string_view text, std::string* error);
struct CopiedFiles {
  bool cut = false;
  std::vector<std::string> paths;
};
std::optional<CopiedFiles> DecodeGnomeCopiedFiles(std::string_view text, std::string* error);
