// Private local copies of remote files opened for editing. Every open gets
// a folder of its own below the frame's private temporary folder, named by
// the node and the remote path and made unique (mkdtemp), with the file
// created there exclusively under the remote file's own name. Two files of
// the same name in different folders or nodes, or two opens of one file,
// therefore never share a copy, and no file placed there beforehand (a link
// or another user's file) is ever written through.
#pragma once

#include <string>
#include <vector>

#include "shell/storage/nodes/NodeItem.h"

// The folder name's stable part for a node's remote path: "edit-" and 16
// hex digits of a hash of the node's address, node name, user name and
// the path (the same within a run of the program).
std::string EditCopyKey(const CNodeItem& node, const std::string& remotePath);

// The copy's file name: the last segment of the remote path, or "file"
// when that segment cannot name a local file ("", ".", "..").
std::string EditCopyLeaf(const std::string& remotePath);

// Creates <temporaryFolder>/<key>-XXXXXX/ (mode 0700) and in it the empty
// file EditCopyLeaf (mode 0600, created exclusively). The file's path, or ""
// with the cause in *error. `temporaryFolder` must exist and end with "/".
std::string CreateEditCopy(const std::string& temporaryFolder, const CNodeItem& node,
                           const std::string& remotePath, std::string* error);

// At exit: removes the copy folders below `temporaryFolder` that this
// process made (real folders, never through a link), except those holding
// a file that a process still has open (an editor) or a path of `keep` (an
// edit whose end was not handled yet). Other shells' copies stay. The number
// removed.
int RemoveEditCopies(const std::string& temporaryFolder, const std::vector<std::string>& keep);
