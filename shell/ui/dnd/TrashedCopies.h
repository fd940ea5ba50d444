// Rows dragged out onto the desktop's trash. Other programs take the rows as
// local copies; a file manager that gets them dropped onto its trash moves
// the copies into a trash folder of the desktop (a "files" folder, and in
// "info" one "NAME.trashinfo" per item whose "Path=" line names where it came
// from). Finding one of the copies there is what tells this program that the
// person threw the rows away: it then asks whether to delete them on the
// node, and on Yes deletes exactly what went to the trash.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "shell/storage/engine/CrvComnAction.h"
#include "shell/storage/nodes/NodeItem.h"
#include "shell/ui/dnd/TransferFormat.h"

struct TrashFolder {
  std::string folder;  // holds "info/" and "files/"
  // The folder the info files' relative paths start from (the top of the
  // mount, for a trash folder there); empty: the user's own trash, where
  // every path is absolute.
  std::string top;
};

// The trash folders a file at `path` can go to: the user's own
// ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash) and the two of the mount
// `path` lies on (".Trash/UID" and ".Trash-UID" at its top).
std::vector<TrashFolder> TrashFoldersFor(const std::string& path);

// The ones of `copies` (absolute local paths) that an info file of one of
// `folders`, written at `notBefore` or later, names as its origin, in the
// order of `copies`. Info files that cannot be read or parsed are passed
// over.
std::vector<std::string> TrashedCopies(const std::vector<std::string>& copies, const std::vector<TrashFolder>& folders,
                                       time_t notBefore = 0);

// The record's selected names (as in `record.names`) whose staged copy is
// one of `trashed` (the copies lie in one folder, each under its own name).
std::vector<std::string> TrashedNames(const TransferRecord& record, const std::vector<std::string>& trashed);

// The deletes on `node` of the named items: each file, and for a folder
// every file of the record below it, then its folders from the innermost out,
// each removed only when it was left empty. Nothing else of the node.
std::vector<std::unique_ptr<CCrvComnAction>> DeletesOfTrashed(const TransferRecord& record, const CNodeItem& node,
                                                              const std::vector<std::string>& names);
