// POST: the deletes of the agent's folder page (a form naming the files) and
// browser uploads (multipart/form-data), the latter by the owner or with an
// upload ticket. Each uploaded file takes its name only once its part has
// arrived whole; a failed upload answers with its error status itself, so the
// page that a POST is otherwise answered with does not hide the failure.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "agent/server/access/Permission.h"
#include "agent/server/access/TicketMap.h"
#include "agent/server/core/ActionResult.h"
#include "agent/server/core/LiveFiles.h"
#include "agent/server/core/RequestPath.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/dav/DavLocks.h"
#include "agent/server/dav/HttpMethods.h"
#include "agent/server/dav/ProgressTable.h"
#include "agent/server/dav/UploadSupport.h"
#include "agent/server/http/HttpResponse.h"
#include "agent/server/http/MethodSupport.h"
#include "agent/server/http/RecvBuffer.h"

namespace {

constexpr size_t kBlockSize = 256 * 1024;
// Form deletes name files; a larger form is not one of the agent's pages.
constexpr int64_t kMaxFormBytes = 1024 * 1024;
constexpr int kFormWaitMs = 1000;
constexpr size_t kMaxPartHeadBytes = 16 * 1024;
constexpr size_t kMaxBoundaryBytes = 128;

std::string FolderOf(const std::string& localPath) {
  size_t slash = localPath.rfind('/');
  return slash == std::string::npos ? std::string() : localPath.substr(0, slash);
}

// The boundary parameter of the content type, without quotes.
std::string BoundaryOf(const std::string& contentType) {
  std::string boundary = contentType.substr(contentType.find("boundary=") + 9);
  if (!boundary.empty() && boundary[0] == '"') {
    size_t close = boundary.find('"', 1);
    return close == std::string::npos ? std::string() : boundary.substr(1, close - 1);
  }
  boundary = boundary.substr(0, boundary.find(';'));
  while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) boundary.pop_back();
  return boundary;
}

// A quoted form name as browsers write it: a double quote, carriage return
// and line feed of the name as "%22", "%0D" and "%0A", and nothing else
// escaped (a "%" stands for itself).
std::string FormNameDecoded(const std::string& quoted) {
  std::string name;
  name.reserve(quoted.size());
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '%' && i + 2 < quoted.size()) {
      const char a = quoted[i + 1], b = static_cast<char>(quoted[i + 2] | 0x20);
      const char c = a == '2' && b == '2' ? '"' : a == '0' && b == 'd' ? '\r' : a == '0' && b == 'a' ? '\n' : 0;
      if (c != 0) {
        name += c;
        i += 2;
        continue;
      }
    }
    name += quoted[i];
  }
  return name;
}

// The file name of a part head: false for a malformed name or one that
// holds a control character; `name` empty when the part carries no file.
bool PartFileName(const std::string& head, std::string& name) {
  name.clear();
  size_t at = head.find("filename=");
  if (at == std::string::npos) return true;
  size_t open = head.find('"', at);
  if (open == std::string::npos) open = head.find('\'');
  if (open == std::string::npos) return false;
  size_t close = head.find(head[open], open + 1);
  if (close == std::string::npos) return false;
  name = FormNameDecoded(head.substr(open + 1, close - open - 1));
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; });
}

// The longest ending of `text` that begins `marker` (a marker that may go
// on in the next read).
size_t PartialMarkerAtEnd(const std::string& text, const std::string& marker) {
  for (size_t k = std::min(text.size(), marker.size() - 1); k > 0; --k)
    if (text.compare(text.size() - k, k, marker, 0, k) == 0) return k;
  return 0;
}

}  // namespace

void CHttp_POST::Execute(RequestPath& path) {
  const std::string* header = request.Header("content-type");
  const std::string contentType = header ? *header : std::string();

  if (contentType.find("application/x-www-form-urlencoded") != std::string::npos) {
    if (RefusedWithHeaders(context, request, kMaskOwner, response)) return;
    if (remaining > 0 || chunked) DeleteFormFiles(path.localPath);
    if (response.status != 200) {
      response.SetStandardHeaders();
      return;
    }
  }

  if (context.IntConfig("UploadPerm") == 0) {
    response.status = 401;
    response.SetStandardHeaders();
    return;
  }

  const std::string* ticketId = request.Param("ticketid");
  if (ticketId && !ticketId->empty()) {
    std::optional<AccessTicket> ticket;
    if (context.tickets) ticket = context.tickets->Find(*ticketId);
    // A ticket issued while no upload folder is shared names only "/", the
    // file system's root; it stands for no folder and admits no upload.
    int status = !ticket ? 509 : ticket->path != path.localPath || ticket->path == "/" ? 403 : 200;
    ActionResult result;
    result.SetStatus(status);
    result.SetMessage({});
    response.SetBody(result.Finish(kFormatJson));
    response.SetStandardHeaders();
    if (status != 200) return;
  } else if (RefusedWithHeaders(context, request, kMaskUpload, response)) {
    return;
  }

  if (contentType.find("multipart/form-data") != std::string::npos &&
      contentType.find("boundary=") != std::string::npos) {
    std::string boundary = BoundaryOf(contentType);
    if (chunked)
      FailUpload(411);
    else if (boundary.empty() || boundary.size() > kMaxBoundaryBytes)
      FailUpload(400);
    else
      ReceiveMultipart(boundary, path.localPath);
  }
  if (!response.sent) response.SetStandardHeaders();
}

void CHttp_POST::FailUpload(int status) {
  response.status = status;
  response.keepAlive = false;
  response.SetStandardHeaders();
  std::string head = response.SerializeHead("1.1");
  if (TAsyncSocket* socket = buffer.socket()) socket->Send(head.data(), head.size());
  response.sent = true;
}

void CHttp_POST::DeleteFormFiles(const std::string& localPath) {
  const std::string folder = FolderOf(localPath);
  if (chunked || remaining > kMaxFormBytes) {
    response.status = 500;
    return;
  }
  BodyStream body(buffer, kFormWaitMs);
  std::string form(static_cast<size_t>(remaining), '\0');
  size_t got = 0;
  while (got < form.size()) {
    size_t n = body.Read(form.data() + got, form.size() - got);
    if (n == 0) {
      response.status = 500;
      return;
    }
    got += n;
  }
  remaining = 0;
  // name=value pairs first, then each piece is decoded, so an encoded "&"
  // or "=" inside a file name stays part of it.
  const DavConditions locks(request, context);
  for (const std::string& pair : SplitString(form, "&")) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos || UrlDecode(pair.substr(0, eq)) != "eid") continue;
    std::string name = UrlDecode(pair.substr(eq + 1));
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) continue;
    // A file that someone holds a WebDAV lock on stays.
    const std::string file = folder + "/" + name;
    if (locks.Locked(file, DavConditions::kParent) != 0) continue;
    if (TouchesLiveFile(file)) {
      response.status = 403;
      continue;
    }
    unlink(file.c_str());
  }
}

void CHttp_POST::ReceiveMultipart(const std::string& boundary, const std::string& localPath) {
  const std::string folder = FolderOf(localPath);
  const std::string marker = "--" + boundary;
  const std::string delimiter = "\r\n" + marker;
  const int64_t contentLength = remaining;
  BodyStream body(buffer, context.limits.bodyWaitMs);
  auto block = std::make_unique<char[]>(kBlockSize);
  std::string window;  // bytes read and not yet handled
  std::string progressKey;
  int64_t total = 0;
  UploadFile file;

  // One more read of the body into the window; false at its end.
  auto more = [&]() {
    if (remaining <= 0) {
      body.Fail(400);
      return false;
    }
    size_t n = body.Read(block.get(), static_cast<size_t>(std::min<int64_t>(remaining, kBlockSize)));
    if (n == 0) return false;
    remaining -= static_cast<int64_t>(n);
    window.append(block.get(), n);
    return true;
  };
  auto write = [&](size_t count) {
    if (count == 0 || !file.IsOpen()) return true;
    if (!file.Write(window.data(), count)) return false;
    total += static_cast<int64_t>(count);
    if (!progressKey.empty() && contentLength > 0)
      ProgressTable::Global().Set(progressKey, static_cast<int>(total * 100 / contentLength));
    return true;
  };

  for (;;) {
    // The part head, up to its empty line.
    size_t headEnd;
    while ((headEnd = window.find("\r\n\r\n")) == std::string::npos) {
      if (window.size() > kMaxPartHeadBytes) return FailUpload(500);
      if (!more()) return FailUpload(body.failure());
    }
    std::string head = window.substr(0, headEnd + 4);
    window.erase(0, headEnd + 4);
    std::string name;
    if (head.find(marker) == std::string::npos || !PartFileName(head, name)) return FailUpload(500);
    if (!name.empty()) {
      std::string target = folder + "/" + name;
      if (TouchesLiveFile(target)) return FailUpload(403);
      // The page sends no lock tokens: a locked file or folder is refused.
      struct stat st {};
      const unsigned reach =
          stat(target.c_str(), &st) == 0 ? DavConditions::kResource : DavConditions::kParent;
      if (DavConditions(request, context).Locked(target, reach) != 0) return FailUpload(423);
      if (!file.Create(target)) return FailUpload(500);
      if (progressKey.empty()) progressKey = target + ".progb";
    }

    // The part data, up to the next boundary marker.
    for (;;) {
      size_t at = window.find(delimiter);
      if (at == std::string::npos) {
        size_t keep = PartialMarkerAtEnd(window, delimiter);
        if (!write(window.size() - keep)) return FailUpload(500);
        window.erase(0, window.size() - keep);
        if (!more()) return FailUpload(body.failure());
        continue;
      }
      if (!write(at)) return FailUpload(500);
      while (window.size() < at + delimiter.size() + 2)
        if (!more()) return FailUpload(body.failure());
      if (file.IsOpen() && !file.Commit()) return FailUpload(500);
      if (window.compare(at + delimiter.size(), 2, "--") == 0) {
        if (!progressKey.empty()) ProgressTable::Global().Set(progressKey, 100);
        unlink((folder + "/_cvmn_check_.dat").c_str());
        return;
      }
      window.erase(0, at + 2);  // the next head begins with the marker
      break;
    }
  }
}

REGISTER_HTTP_METHOD(HTTP_POST, CHttp_POST);
