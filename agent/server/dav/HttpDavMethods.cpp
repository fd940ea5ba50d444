// The WebDAV verbs that work on the local files directly: HEAD, DELETE,
// MKCOL, COPY, MOVE, OPTIONS, LOCK, UNLOCK, PROPFIND and PROPPATCH.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "agent/server/access/Permission.h"
#include "agent/server/core/Element.h"
#include "agent/server/core/RequestPath.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/dav/DavFileList.h"
#include "agent/server/dav/DavLocks.h"
#include "agent/server/dav/HttpMethods.h"
#include "agent/server/dav/UploadSupport.h"
#include "agent/server/http/HttpResponse.h"
#include "agent/server/http/MethodSupport.h"
#include "agent/server/http/RecvBuffer.h"
#include "platform/xml/XmlDocument.h"

namespace {

// Answers a refused change (a failed precondition, a lock held by another)
// and says so.
bool Refused(int status, HttpResponse& response) {
  if (status == 0) return false;
  response.status = status;
  response.SetStandardHeaders();
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

}  // namespace

void CHttp_HEAD::Execute(RequestPath& path) {
  if (RefusedWithHeaders(context, request, kMaskOwner, response)) return;
  if (!Exists(path.localPath)) {
    response.status = 404;
    return;
  }
  // The head of a HEAD answer is the GET answer's, written by the same code
  // (length, type, validators, conditions); only the body stays behind.
  const HttpMethodTable& table = context.methods ? *context.methods : HttpMethodTable::Default();
  HttpMethodFactory get = table.Find(HTTP_GET);
  if (!get) {
    response.status = 501;
    response.SetStandardHeaders();
    return;
  }
  response.outputStream = buffer_.socket();
  HttpMethodArgs args{request, response, context, buffer_, 0, false};
  get(args)->Execute(path);
  // An answer the dispatcher sends (an error, a redirect) keeps its
  // Content-Length but loses its body.
  if (!response.sent) response.body.clear();
}

void CHttp_DELETE::Execute(RequestPath& path) {
  if (RefusedWithHeaders(context, request, kMaskOwner, response) || RefusedAsLiveFile(path.localPath, response))
    return;
  DavConditions conditions(request, context);
  if (Refused(conditions.Preconditions(path.localPath), response) ||
      Refused(conditions.Locked(path.localPath, DavConditions::kMembers | DavConditions::kParent), response))
    return;
  const bool deleted = DeletePath(path.localPath);
  // The locks of what is gone end with it.
  if (deleted) LockTable::Global().RemoveWithin(path.localPath);
  response.status = deleted ? 204 : 501;
  response.SetStandardHeaders();
}

void CHttp_MKCOL::Execute(RequestPath& path) {
  if (RefusedWithHeaders(context, request, kMaskOwner, response)) return;
  std::string folder = path.localPath;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  DavConditions conditions(request, context);
  if (Refused(conditions.Preconditions(folder), response) ||
      Refused(conditions.Locked(folder, DavConditions::kParent), response))
    return;
  // A missing parent answers 409, which tells WebDAV clients to make the
  // parents first; a name that is already taken answers 405, so a client
  // that makes each folder before its files knows the folder is there
  // without asking again.
  if (!folder.empty() && mkdir(folder.c_str(), 0777) == 0)
    response.status = 201;
  else
    response.status = errno == ENOENT ? 409 : errno == EEXIST ? 405 : errno == ENAMETOOLONG ? 400 : 403;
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
                 (Moves() && RefusedAsLiveFile(path.localPath, response))))
    return;
  DavConditions conditions(request, context);
  const unsigned reach = DavConditions::kMembers | DavConditions::kParent;
  if (Refused(conditions.Preconditions(path.localPath), response) ||
      (mapped && Refused(conditions.Locked(target.localPath, reach), response)) ||
      (Moves() && Refused(conditions.Locked(path.localPath, reach), response)))
    return;
  const bool done = mapped && Transfer(target.localPath, path.localPath);
  // A moved resource leaves its locks behind, and they end.
  if (done && Moves()) LockTable::Global().RemoveWithin(path.localPath);
  response.status = done ? 201 : 403;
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
  response.SetHeader("Allow",
                     "GET,POST,PUT,MKCOL,DELETE,COPY,MOVE,PROPFIND,HEAD,PROPPATCH,OPTIONS,LOCK,UNLOCK");
  response.SetHeader("DAV", "1,2");
  response.SetHeader("MS-Author-Via", "DAV");
  response.SetContentType("httpd/unix-directory");
  response.SetStandardHeaders();
  response.status = 200;
}

namespace {

constexpr size_t kLockBodyLimit = 64 * 1024;

// What a LOCK body asks for.
struct LockRequest {
  bool exclusive = true;
  std::string owner;
};

// The XML content of the owner element as sent, when it is text or its
// elements use the prefix "D" for DAV: as the answer does; else its text,
// escaped.
std::string OwnerContent(const std::string& body, const platform::XmlNode& owner) {
  // The first start tag whose local name is "owner", and its end tag.
  for (size_t lt = body.find('<'); lt != std::string::npos; lt = body.find('<', lt + 1)) {
    size_t nameEnd = body.find_first_of(" \t\r\n/>", lt + 1);
    if (nameEnd == std::string::npos) break;
    std::string name = body.substr(lt + 1, nameEnd - lt - 1);
    if (name != "owner" && !name.ends_with(":owner")) continue;
    size_t open = body.find('>', nameEnd);
    if (open == std::string::npos || body[open - 1] == '/') break;
    size_t close = body.find("</" + name, open);
    if (close == std::string::npos) break;
    std::string inner = body.substr(open + 1, close - open - 1);
    bool plain = true;
    for (size_t at = inner.find('<'); at != std::string::npos && plain; at = inner.find('<', at + 1)) {
      size_t start = at + 1 < inner.size() && inner[at + 1] == '/' ? at + 2 : at + 1;
      plain = inner.compare(start, 2, "D:") == 0;
    }
    if (plain) return inner;
    break;
  }
  std::string text;
  AppendXmlEscaped(text, owner.Text());
  return text;
}

// False when the body is not a lockinfo of a write lock.
bool ParseLockBody(const std::string& body, LockRequest& out) {
  auto document = platform::XmlDocument::Parse(body);
  if (!document || !document->AddNamespace("D", "DAV:")) return false;
  if (document->Select("/D:lockinfo/D:locktype/D:write").empty()) return false;
  if (!document->Select("/D:lockinfo/D:lockscope/D:shared").empty())
    out.exclusive = false;
  else if (document->Select("/D:lockinfo/D:lockscope/D:exclusive").empty())
    return false;
  platform::XmlNode owner = document->SelectOne(document->Root(), "/D:lockinfo/D:owner");
  if (owner) out.owner = OwnerContent(body, owner);
  return true;
}

void AnswerLock(HttpResponse& response, int status, const DavLock& lock, bool withToken) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery>";
  AppendActiveLock(body, lock);
  body += "</D:lockdiscovery></D:prop>\n";
  if (withToken) response.SetHeader("Lock-Token", "<" + lock.token + ">");
  response.status = status;
  response.SetBody(std::move(body));
  response.SetContentType("text/xml");
  response.SetCharset("utf-8");
  response.SetStandardHeaders();
}

}  // namespace

bool CHttp_LOCK::ReadBody(std::string& body) {
  if (chunked || remaining < 0 || remaining > static_cast<int64_t>(kLockBodyLimit)) return false;
  BodyStream stream(buffer, context.limits.bodyWaitMs);
  body.resize(static_cast<size_t>(remaining));
  size_t got = 0;
  while (got < body.size()) {
    size_t n = stream.Read(body.data() + got, body.size() - got);
    if (n == 0) return false;
    got += n;
  }
  remaining = 0;
  return true;
}

void CHttp_LOCK::Execute(RequestPath& path) {
  // A lock keeps others from writing, and LOCK of a new name makes a file:
  // it needs the rights of a write.
  if (RefusedWithHeaders(context, request, kMaskOwner, response)) return;
  std::string body;
  if (!ReadBody(body)) {
    response.keepAlive = false;
    Refused(chunked || remaining > static_cast<int64_t>(kLockBodyLimit) ? 413 : 400, response);
    return;
  }
  const std::string local = path.localPath;
  DavConditions conditions(request, context);
  const int64_t timeout = LockTable::GrantedTimeout(request.Header("timeout"));

  // No body: the refresh of a lock whose token the If header names.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) {
    if (Refused(conditions.Preconditions(local), response)) return;
    for (const std::string& token : conditions.SubmittedTokens()) {
      if (auto lock = LockTable::Global().Refresh(token, local, timeout)) {
        AnswerLock(response, 200, *lock, false);
        return;
      }
    }
    Refused(412, response);
    return;
  }

  LockRequest wanted;
  if (!ParseLockBody(body, wanted)) {
    Refused(400, response);
    return;
  }
  DavLock lock;
  const std::string* depth = request.Header("depth");
  if (depth && *depth != "0" && *depth != "infinity" && *depth != "Infinity") {
    Refused(400, response);
    return;
  }
  lock.infinite = !(depth && *depth == "0");
  lock.exclusive = wanted.exclusive;
  lock.owner = wanted.owner;
  lock.timeoutSeconds = timeout;
  lock.root = local;
  std::string href = path.wholePath;
  if (path.folderFlag && href.size() > 1 && href.back() == '/') href.pop_back();
  lock.href = href;
  if (Refused(conditions.Preconditions(local), response)) return;

  // A lock on a name that is not there yet makes an empty file.
  int status = 200;
  if (!Exists(local)) {
    if (Refused(conditions.Locked(local, DavConditions::kParent), response)) return;
    int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      Refused(errno == ENOENT || errno == ENOTDIR ? 409 : 403, response);
      return;
    }
    ::close(fd);
    status = 201;
  }
  if (!LockTable::Global().Add(lock)) {
    Refused(423, response);
    return;
  }
  AnswerLock(response, status, lock, true);
}

void CHttp_UNLOCK::Execute(RequestPath& path) {
  if (RefusedWithHeaders(context, request, kMaskOwner, response)) return;
  std::string token;
  if (const std::string* header = request.Header("lock-token")) {
    size_t open = header->find('<'), close = header->rfind('>');
    token = open != std::string::npos && close != std::string::npos && close > open
                ? header->substr(open + 1, close - open - 1)
                : *header;
  }
  if (token.empty()) {
    Refused(400, response);
    return;
  }
  if (Refused(DavConditions(request, context).Preconditions(path.localPath), response)) return;
  // A token that names no lock reaching this resource is a conflict.
  Refused(LockTable::Global().Remove(token, path.localPath) ? 204 : 409, response);
}

void CHttp_PROPFIND::Execute(RequestPath& path) {
  if (request.relayPublic) {
    response.status = 404;
    return;
  }
  if (RefusedWithHeaders(context, request, kMaskPropfind, response)) return;
  if (Refused(DavConditions(request, context).Preconditions(path.localPath), response)) return;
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
  DavConditions conditions(request, context);
  if (Refused(conditions.Preconditions(path.localPath), response) ||
      Refused(conditions.Locked(path.localPath, DavConditions::kResource), response))
    return;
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
