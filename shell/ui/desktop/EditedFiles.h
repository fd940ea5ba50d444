// Editing a remote file: the download into a private copy that the engine
// then opens with the desktop's handler and hands to the file monitor, and,
// once the editor is done and the copy changed, the upload of the copy back
// to the file it came from.
#pragma once

#include <memory>
#include <string>

#include "shell/storage/engine/CrvComnActionTransfer.h"
#include "shell/storage/engine/CrvFileMonitor.h"

struct EditOpening {
  std::string localPath;  // the private copy
  std::unique_ptr<CCrvComnActionDownload> download;  // null on failure
  std::string error;
};

// The download of `remotePath` of `node` into a fresh private copy below
// `temporaryFolder` (see EditCopies.h), opened and watched after it ran.
EditOpening OpenForEditing(const std::string& temporaryFolder, const CNodeItem& node, const std::string& remotePath);

// The upload of a watched copy to the remote file it was downloaded from.
std::unique_ptr<CCrvComnActionUpload> UploadOfEdit(CCrvFileMonitor& monitor);
