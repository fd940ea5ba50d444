/*
 * Routes transfers on a node to the WebDAV or the online-disk back end and returns that back end's
 * result. Calls that are given a node choose by its kind. Session reads, writes and closes have no
 * node, so they choose by sessionKind_, which the two session opens set. A session therefore runs
 * as open, then reads or writes, then close, with no other open in between.
 */
#include "shell/storage/services/CrvFileTransferService.h"

#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileSystemService.h"

// Each back end's destructor closes its own open session (one close, one
// log line); a back end without a session closes nothing.
CCrvFileTransferService::~CCrvFileTransferService() = default;

int CCrvFileTransferService::_CHECK_ONLINE(const CNodeItem& node) {
  LogText(SL_INFO, "CCrvFileTransferInterface::_CHECK_ONLINE() invoked...");
  // The check is a download call on the node's own folder, with an empty local path and a last
  // argument of true where _DOWNLOAD passes false.
  if (IsDiskNode(node))
    return CCrvFtDiskApi::_DOWNLOAD(EncodedPath(node.folder), std::string(), node.userName, node.password, true);
  return CCrvFtWebDav::_DOWNLOAD(NodeWebDavUrl(node, node.folder), std::string(), node.userName, node.password,
                                 true);
}

int CCrvFileTransferService::_EXIST(const CNodeItem& node, const std::string& remotePath) {
  if (IsDiskNode(node)) return CCrvFtDiskApi::_EXIST(EncodedPath(remotePath), node.userName, node.password);
  return CCrvFtWebDav::_EXIST(NodeWebDavUrl(node, remotePath), node.userName, node.password);
}

int CCrvFileTransferService::_DOWNLOAD(const CNodeItem& node, const std::string& remotePath,
                                       const std::string& localPath) {
  if (IsDiskNode(node))
    return CCrvFtDiskApi::_DOWNLOAD(EncodedPath(remotePath), localPath, node.userName, node.password, false);
  return CCrvFtWebDav::_DOWNLOAD(NodeWebDavUrl(node, remotePath), localPath, node.userName, node.password, false);
}

int CCrvFileTransferService::_UPLOAD(const CNodeItem& node, const std::string& localPath,
                                     const std::string& remotePath) {
  // The online disk's upload calls, here and in _UPLOAD_SESSION_OPEN, take the remote path as
  // given, whereas its download calls take it through EncodedPath.
  if (IsDiskNode(node)) return CCrvFtDiskApi::_UPLOAD(localPath, remotePath, node.userName, node.password);
  return CCrvFtWebDav::_UPLOAD(localPath, NodeWebDavUrl(node, remotePath), node.userName, node.password);
}

int CCrvFileTransferService::_DOWNLOAD_SESSION_OPEN(const CNodeItem& node, const std::string& remotePath,
                                                    uint64_t* totalSize) {
  // Set before the open, so after a failed open a close still goes to the back end that was tried.
  // The number has to agree with IsDiskNode, or the open and the later reads would reach different
  // back ends. Opening a session on the other kind turns all further session calls away from the
  // first one.
  sessionKind_ = NodeNumber(node.nodeKind);
  if (IsDiskNode(node))
    return CCrvFtDiskApi::_DOWNLOAD_SESSION_OPEN(EncodedPath(remotePath), node.userName, node.password, totalSize);
  return CCrvFtWebDav::_DOWNLOAD_SESSION_OPEN(NodeWebDavUrl(node, remotePath), node.userName, node.password,
                                              totalSize);
}

int CCrvFileTransferService::_UPLOAD_SESSION_OPEN(const CNodeItem& node, const std::string& remotePath,
                                                  uint64_t totalSize) {
  sessionKind_ = NodeNumber(node.nodeKind);
  if (IsDiskNode(node)) return CCrvFtDiskApi::_UPLOAD_SESSION_OPEN(remotePath, node.userName, node.password, totalSize);
  return CCrvFtWebDav::_UPLOAD_SESSION_OPEN(NodeWebDavUrl(node, remotePath), node.userName, node.password,
                                            totalSize);
}

int CCrvFileTransferService::_DOWNLOAD_SESSION_READ(void* buffer, uint32_t count, uint32_t* bytesRead) {
  // The class name in front of the call is needed: without it the method would call itself.
  if (sessionKind_ == kDiskNodeKind) return CCrvFtDiskApi::_DOWNLOAD_SESSION_READ(buffer, count, bytesRead);
  return CCrvFtWebDav::_DOWNLOAD_SESSION_READ(buffer, count, bytesRead);
}

int CCrvFileTransferService::_UPLOAD_SESSION_WRITE(const void* buffer, uint32_t count, uint32_t* bytesWritten) {
  if (sessionKind_ == kDiskNodeKind) return CCrvFtDiskApi::_UPLOAD_SESSION_WRITE(buffer, count, bytesWritten);
  return CCrvFtWebDav::_UPLOAD_SESSION_WRITE(buffer, count, bytesWritten);
}

int CCrvFileTransferService::_SESSION_CLOSE(bool finish) {
  // sessionKind_ is kept after the close, so late session calls still go to the same back end and
  // SessionKind() still answers for it.
  if (sessionKind_ == kDiskNodeKind) return CCrvFtDiskApi::_SESSION_CLOSE(finish);
  return CCrvFtWebDav::_SESSION_CLOSE(finish);
}
