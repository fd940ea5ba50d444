// A served URL of the shape /node/folder/rest, parsed, and its mapping to a
// local path through a directory map. /node/_file/D/rest reaches the file
// system directly (the drive letter has no meaning here: D/rest is /rest).
#pragma once

#include <string>

#include "agent/server/core/DirectoryMap.h"

struct RequestPath {
  // 0 or 1, copied from the directory item the path was mapped through.
  int kind = 0;
  // The path names the node's root (/node/).
  bool rootFlag = false;
  // The path ends with "/".
  bool folderFlag = false;
  // The path has the form /node/_file/...
  bool driveFlag = false;
  std::string node;
  // The virtual directory name, or "/" for the root.
  std::string folder;
  // The rest after the folder, beginning with "/".
  std::string remainder;
  std::string localPath;
  // The local folder of the virtual directory the path was mapped through
  // (empty for the drive form and the action forms).
  std::string folderPath;
  // Everything after the node segment, beginning with "/".
  std::string nodeRelativePath;
  // The URL path without query.
  std::string wholePath;

  // 0, or 1 when the text is not a path.
  int Parse(const std::string& url);
  // As Parse, for a path already split from its query and decoded: a "?" in
  // it is part of a name.
  int ParseDecoded(const std::string& path);
  // 0 with localPath set (empty for the action forms "do..." and "@..." and
  // for a malformed drive form); 1 when the folder is not in the map, its
  // local folder is empty, or the result would lie outside that folder.
  int MapToLocal(const DirectoryMap& map, std::string* out = nullptr);
  // True for the folders that name actions, which are never mapped.
  bool IsActionForm() const;
  // True when a segment of the whole path is "..".
  bool HasDotDotSegment() const;
};

// Inserts "public_html/" at the position (clamped to the text).
void InsertPublicHtml(std::string& text, long position);

// For a visitor of the public relay port: a path whose first folder after
// the node is not ".auth", "public_html" or "Upload" is taken as one inside
// "public_html" (so the drive form is never reached either). The parsed path
// decides, never a word anywhere in the text; an absolute URL is cut to its
// path first. False when the path has no "/" after its node (nothing was
// inserted then).
bool ConfineToPublicFolder(std::string& url);
