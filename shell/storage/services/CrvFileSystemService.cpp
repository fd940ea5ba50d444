/*
 * Turns a file operation on a node into a call of one of two back ends, chosen afresh by
 * IsDiskNode on each call. A WebDAV target is a full URL made of address, node name and encoded
 * path, while the online disk gets just the encoded path. Copy and move also adapt the destination
 * for the online disk, which takes a folder where WebDAV takes the full new URL. The back end's
 * result is returned unchanged.
 */
#include "shell/storage/services/CrvFileSystemService.h"

#include "common/Utils.h"
#include "shell/storage/log/LogFormat.h"

namespace {

std::string WithoutTrailingSlash(const std::string& path) {
  return !path.empty() && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
}

// The parent folder with its closing slash. One trailing slash is dropped first, so "/a/b/" gives
// "/a/" like "/a/b" does; "/" and a bare name give an empty string.
std::string FolderOf(const std::string& path) {
  std::string p = WithoutTrailingSlash(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

std::string LastName(const std::string& path) {
  std::string p = WithoutTrailingSlash(path);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

std::string EncodedPath(const std::string& path) {
  std::string out;
  Utils::UrlEncode(path, out);
  return out;
}

std::string WebDavEncodedPath(const std::string& path) {
  std::string out;
  // The path has to be unencoded: "%" is not kept, so "%20" would become "%2520".
  Utils::PercentEncodeAppend(path, out, [](unsigned char b) {
    return b == '/' || b == '.' || b == '_' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') ||
           (b >= 'a' && b <= 'z');
  });
  return out;
}

std::string NodeWebDavUrl(const CNodeItem& node, const std::string& path) {
  // No slash is put between node name and path, so the path has to begin with one. The node name
  // is not encoded, which lets "node/MyStorage" span two URL segments.
  return node.address + "/" + node.nodeName + WebDavEncodedPath(path);
}

std::string DiskApiCopyDestination(const std::string& destinationPath) { return FolderOf(destinationPath); }

std::string DiskApiMoveDestination(const std::string& sourcePath, const std::string& destinationPath) {
  // Moving "/a/x" to "/b/x" gives "/b/", while moving it to "/b/y" gives "/b/y". A trailing slash
  // on either path does not affect the comparison of names.
  return LastName(sourcePath) == LastName(destinationPath) ? FolderOf(destinationPath) : destinationPath;
}

int CCrvFileSystemService::_LIST(const CNodeItem& node, const std::string& path) {
  if (IsDiskNode(node)) return CCrvFsDiskApi::_LIST(EncodedPath(path), node.userName, node.password);
  return CCrvFsWebDav::_LIST(NodeWebDavUrl(node, path), node.userName, node.password);
}

int CCrvFileSystemService::_CREATE(const CNodeItem& node, const std::string& path) {
  if (IsDiskNode(node)) return CCrvFsDiskApi::_CREATE(EncodedPath(path), node.userName, node.password);
  return CCrvFsWebDav::_CREATE(NodeWebDavUrl(node, path), node.userName, node.password);
}

int CCrvFileSystemService::_DELETE(const CNodeItem& node, const std::string& path) {
  if (IsDiskNode(node)) return CCrvFsDiskApi::_DELETE(EncodedPath(path), node.userName, node.password);
  return CCrvFsWebDav::_DELETE(NodeWebDavUrl(node, path), node.userName, node.password);
}

int CCrvFileSystemService::_COPY(const CNodeItem& node, const std::string& sourcePath,
                                 const std::string& destinationPath) {
  // The destination is cut down while still unencoded, as the helper expects, and encoded
  // afterwards.
  if (IsDiskNode(node))
    return CCrvFsDiskApi::_COPY(EncodedPath(sourcePath), EncodedPath(DiskApiCopyDestination(destinationPath)),
                                node.userName, node.password);
  return CCrvFsWebDav::_COPY(NodeWebDavUrl(node, sourcePath), NodeWebDavUrl(node, destinationPath), node.userName,
                             node.password);
}

int CCrvFileSystemService::_MOVE(const CNodeItem& node, const std::string& sourcePath,
                                 const std::string& destinationPath) {
  if (IsDiskNode(node))
    return CCrvFsDiskApi::_MOVE(EncodedPath(sourcePath),
                                EncodedPath(DiskApiMoveDestination(sourcePath, destinationPath)), node.userName,
                                node.password);
  return CCrvFsWebDav::_MOVE(NodeWebDavUrl(node, sourcePath), NodeWebDavUrl(node, destinationPath), node.userName,
                             node.password);
}
