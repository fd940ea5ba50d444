// Transfers on a node record: the service builds the back end's target from
// the node's fields (a WebDAV URL, or an online-disk path for kind 9) and
// calls the back end of the node's kind. Session reads, writes and closes go
// to the back end of the last session open. One session at a time.
#pragma once

#include <string>

#include "shell/storage/diskapi/CrvFtDiskApi.h"
#include "shell/storage/nodes/NodeItem.h"
#include "shell/storage/webdav/CrvFtWebDav.h"

class CCrvFileTransferService : public CCrvFtWebDav, public CCrvFtDiskApi {
 public:
  CCrvFileTransferService() = default;
  ~CCrvFileTransferService() override;

  int _CHECK_ONLINE(const CNodeItem& node);
  int _EXIST(const CNodeItem& node, const std::string& remotePath);
  int _DOWNLOAD(const CNodeItem& node, const std::string& remotePath, const std::string& localPath);
  int _UPLOAD(const CNodeItem& node, const std::string& localPath, const std::string& remotePath);
  int _DOWNLOAD_SESSION_OPEN(const CNodeItem& node, const std::string& remotePath, uint64_t* totalSize);
  int _UPLOAD_SESSION_OPEN(const CNodeItem& node, const std::string& remotePath, uint64_t totalSize);

  int _DOWNLOAD_SESSION_READ(void* buffer, uint32_t count, uint32_t* bytesRead) override;
  int _UPLOAD_SESSION_WRITE(const void* buffer, uint32_t count, uint32_t* bytesWritten) override;
  int _SESSION_CLOSE(bool finish) override;

  // The node kind of the last session open (0 before any: WebDAV).
  int SessionKind() const { return sessionKind_; }
  // The open download session's source gave its length.
  bool SessionSizeAnnounced() const {
    return sessionKind_ == kDiskNodeKind ? DiskApiSizeAnnounced() : SizeAnnounced();
  }

 private:
  int sessionKind_ = 0;
};
