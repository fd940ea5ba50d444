// The file-system operations on a node record: the service picks the
// back end by the node's kind (9 the online disk, every other kind WebDAV)
// and builds the back end's target from the node's fields. Both back ends
// fill the one entry array of the service.
#pragma once

#include <string>

#include "shell/storage/diskapi/CrvFsDiskApi.h"
#include "shell/storage/nodes/NodeItem.h"
#include "shell/storage/webdav/CrvFsWebDav.h"

class CCrvFileSystemService : public CCrvFsWebDav, public CCrvFsDiskApi {
 public:
  CCrvFileSystemService() = default;
  ~CCrvFileSystemService() override = default;

  int _LIST(const CNodeItem& node, const std::string& path);
  int _CREATE(const CNodeItem& node, const std::string& path);
  int _DELETE(const CNodeItem& node, const std::string& path);
  int _COPY(const CNodeItem& node, const std::string& sourcePath, const std::string& destinationPath);
  int _MOVE(const CNodeItem& node, const std::string& sourcePath, const std::string& destinationPath);
};

// The WebDAV URL of a path on a node: address, "/", node name, the path
// encoded by WebDavEncodedPath. Also the Destination of a copy or move.
std::string NodeWebDavUrl(const CNodeItem& node, const std::string& path);
// A path as one URL path: every byte but "/", ".", "_", digits and ASCII
// letters becomes "%XX", so that "?", "#", "%", ";", "=", ":", "@" and the
// like in a name stay part of the name (Utils::UrlEncode keeps some of them).
std::string WebDavEncodedPath(const std::string& path);
// Utils::UrlEncode of the path: the online disk's form.
std::string EncodedPath(const std::string& path);
// What the online disk is given as destination (unencoded paths): a copy
// goes into the destination's folder; a move keeps its name and goes into the
// destination's folder, or is a rename to the destination itself.
std::string DiskApiCopyDestination(const std::string& destinationPath);
std::string DiskApiMoveDestination(const std::string& sourcePath, const std::string& destinationPath);
