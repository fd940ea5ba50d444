// The WebDAV verbs that work on the local files directly: HEAD, DELETE,
// MKCOL, COPY, MOVE, OPTIONS, LOCK, UNLOCK, PROPFIND and PROPPATCH.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "agent/server/access/Permission.h"
#include "agent/server/core/RequestPath.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/dav/DavFileList.h"
#include "agent/server/dav/HttpMethods.h"
#include "agent/server/http/HttpResponse.h"
#include "agent/server/http/MethodSupport.h"

void CHttp_HEAD::Execute(RequestPath& path) {
  if (RefusedWithHeaders(context, request, kMaskOwner, response)) return;
  struct stat st {};
  if (path.localPath.empty() || stat(path.localPath.c_str(), &st) != 0) {
    response.status = 404;
    return;
  }
  response.SetHeader("Last-Modified", FormatFileTimeGmt(st.st_mtime));
  response.SetStandardHeaders();
}

void CHttp_DELETE::Execute(RequestPath& path) {
  if (!RefusedWithHeaders(context, request, kMaskOwner, response) &&
      !RefusedAsLiveFile(path.localPath, response)) {
    response.status = DeletePath(path.localPath) ? 204 : 501;
    response.SetStandardHeaders();
  }
}

void CHttp_MKCOL::Execute(RequestPath& path) {
  if (RefusedWithHeaders(context, request, kMaskOwner, response)) return;
  std::string folder = path.localPath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // A missing parent answers 409, which tells WebDAV clients to make the
  // parents first; a name that is already taken answers 405, so a client
  // that makes each folder before its files knows the folder is there
  // without asking again.
  if (!folder.empty() && mkdir(folder.c_str(), 0777) == 0)
    response.status = 201;
  else
    response.status = errno == ENOENT ? 409 : errno == EEXIST ? 405 : 403;
  response.SetStandardHeaders();
}

void CHttpCopyMove::Execute(RequestPath& path) {
  if (RefusedWithHeaders(context, request, kMaskOwner, response)) return;
  std::string destination;
  if (const std::string* header = request.Header("destination")) destination = *header;
  // An absolute URL keeps only its path.
  size_t scheme = destination.find("//");
  if (scheme != std::string::npos) {
    size_t start = destination.find('/', scheme + 2);
    destination = start == std::string::npos ? std::string() : destination.substr(start);
  }
  RequestPath target;
  const DirectoryMap& map = request.relayPublic ? context.publicMap : context.ownerMap;
  bool mapped = target.ParseDecoded(destination) == 0 && !target.HasDotDotSegment() &&
                target.MapToLocal(map) == 0 && !target.localPath.empty() && !path.localPath.empty();
  // The agent's live files are neither overwritten nor moved away.
  if (mapped && (RefusedAsLiveFile(target.localPath, response) ||
                 (request.methodType == HTTP_MOVE && RefusedAsLiveFile(path.localPath, response))))
    return;
  response.status = mapped && Transfer(target.localPath, path.localPath) ? 201 : 403;
  response.SetStandardHeaders();
}

bool CHttp_COPY::Transfer(const std::string& destination, const std::string& source) {
  const std::string* depth = request.Header("depth");
  return CopyPath(!(depth && *depth == "0"), destination, source, true);
}

bool CHttp_MOVE::Transfer(const std::string& destination, const std::string& source) {
  return MovePath(destination, source);
}

void CHttp_OPTION::Execute(RequestPath&) {
  response.SetHeader("Allow", "GET,POST,PUT,MKCOL,DELETE,COPY,MOVE,PROPFIND,HEAD,PROPPATCH,OPTIONS");
  response.SetHeader("DAV", "1,2");
  response.SetHeader("MS-Author-Via", "DAV");
  response.SetContentType("httpd/unix-directory");
  response.SetStandardHeaders();
  response.status = 200;
}

void CHttp_LOCK::Execute(RequestPath&) {
  response.status = 200;
  response.SetCharset("utf-8");
  response.SetContentType("text/html");
  response.SetStandardHeaders();
}

void CHttp_PROPFIND::Execute(RequestPath& path) {
  if (request.relayPublic) {
    response.status = 404;
    return;
  }
  if (RefusedWithHeaders(context, request, kMaskPropfind, response)) return;
  const std::string* depthHeader = request.Header("depth");
  int depth = depthHeader ? static_cast<int>(std::strtol(depthHeader->c_str(), nullptr, 10)) : 0;
  if (depth < 0) depth = 0;

  DavFileList list;
  // Only a path named without its final "/" needs to know whether it is a
  // folder (listed as the name with "/").
  auto isFolder = [&path] {
    struct stat st {};
    return stat(path.localPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  // The drive form has no remainder: the path below the node stands for it.
  const std::string& base = path.driveFlag ? path.nodeRelativePath : path.remainder;
  int found = 0;
  if (path.rootFlag) {
    std::string local = path.localPath;
    if (local.empty() || local.back() != '/') local += '/';
    found = list.Fill(local, "/", path.wholePath, depth);
    if (found == 0) {
      response.status = 404;
      response.SetStandardHeaders();
      return;
    }
  } else if (path.folderFlag || !isFolder()) {
    found = path.localPath.empty() ? 0 : list.Fill(path.localPath, base, path.wholePath, depth);
    if (found == 0) {
      response.status = 404;
      return;
    }
  } else {
    // A folder named without its final "/" is listed as the folder with it
    // (its own href ends in "/"): WebDAV clients that ask this way do not
    // follow a redirect.
    if (list.Fill(path.localPath, base + "/", path.wholePath + "/", depth) == 0) {
      response.status = 404;
      return;
    }
  }
  response.status = 207;
  response.SetBody(list.TakeXml());
  response.SetContentType("text/xml");
  response.SetCharset("utf-8");
  response.SetStandardHeaders();
}

void CHttp_PROPPATCH::Execute(RequestPath& path) {
  if (RefusedWithHeaders(context, request, kMaskOwner, response)) return;
  std::string href;
  UrlEncodeHref(path.wholePath, href);
  response.SetBody(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\t\t  <D:multistatus xmlns:D=\"DAV:\" "
      "xmlns:ns1=\"urn:schemas-microsoft-com:\" xmlns:ns0=\"DAV:\">\t\t  <D:response>\t\t  <D:href>" +
      href +
      "</D:href><D:propstat><D:prop><ns1:Win32CreationTime/><ns1:Win32LastModifiedTime/></D:prop>"
      "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>");
  response.status = 207;
  response.SetCharset("utf-8");
  response.SetContentType("text/html");
  response.SetStandardHeaders();
}

REGISTER_HTTP_METHOD(HTTP_HEAD, CHttp_HEAD);
REGISTER_HTTP_METHOD(HTTP_DELETE, CHttp_DELETE);
REGISTER_HTTP_METHOD(HTTP_MKCOL, CHttp_MKCOL);
REGISTER_HTTP_METHOD(HTTP_COPY, CHttp_COPY);
REGISTER_HTTP_METHOD(HTTP_MOVE, CHttp_MOVE);
REGISTER_HTTP_METHOD(HTTP_OPTIONS, CHttp_OPTION);
REGISTER_HTTP_METHOD(HTTP_LOCK, CHttp_LOCK);
REGISTER_HTTP_METHOD(HTTP_UNLOCK, CHttp_UNLOCK);
REGISTER_HTTP_METHOD(HTTP_PROPFIND, CHttp_PROPFIND);
REGISTER_HTTP_METHOD(HTTP_PROPPATCH, CHttp_PROPPATCH);
