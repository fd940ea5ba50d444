// PUT: stores the request body as the file at the local path. A whole-file
// upload is written under a temporary name and replaces the old file only
// once every byte arrived; a ranged upload ("content-range") writes into the
// existing file in place.
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "agent/server/access/Permission.h"
#include "agent/server/core/RequestPath.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/dav/DavLocks.h"
#include "agent/server/dav/HttpMethods.h"
#include "agent/server/dav/UploadSupport.h"
#include "agent/server/http/HttpResponse.h"
#include "agent/server/http/MethodSupport.h"
#include "agent/server/http/RecvBuffer.h"

namespace {

constexpr size_t kBlockSize = 256 * 1024;

// The start offset of "bytes 100-199/1000", or -1 when the header does not
// name one.
int64_t ContentRangeStart(const std::string* header) {
  if (!header) return -1;
  std::vector<std::string> parts = SplitString(*header, " ");
  if (parts.size() != 2) return -1;
  const std::string& range = parts[1];
  if (range.substr(0, range.find('/')).empty()) return -1;
  return std::strtoll(range.substr(0, range.find('-')).c_str(), nullptr, 10);
}

// Reads the size line's hexadecimal digits (extensions after ";" ignored).
bool ParseChunkSize(const char* line, int length, int64_t& size) {
  size = 0;
  int digits = 0;
  for (int i = 0; i < length; ++i) {
    char c = line[i];
    int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (value < 0) {
      if (c == ';' || c == ' ' || c == '\t') break;
      return false;
    }
    if (++digits > 15) return false;
    size = size * 16 + value;
  }
  return digits > 0;
}

}  // namespace

void CHttp_PUT::Execute(RequestPath& path) {
  if (RefusedWithHeaders(context, request, kMaskOwner, response) ||
      RefusedAsLiveFile(path.localPath, response))
    return;
  std::string name = path.remainder.substr(path.remainder.rfind('/') + 1);
  int status = 200;
  DavConditions conditions(request, context);
  struct stat st {};
  const bool exists = stat(path.localPath.c_str(), &st) == 0;
  if (int refused = conditions.Preconditions(path.localPath)) {
    status = refused;
  } else if (int locked = conditions.Locked(path.localPath,
                                            exists ? DavConditions::kResource : DavConditions::kParent)) {
    status = locked;
  } else if (name.size() > NAME_MAX) {
    // A name the file system cannot hold is refused as the client's.
    status = 400;
  } else if (IsDesktopMetadataName(name)) {
    // Nothing is stored under the names desktop systems leave beside files.
  } else if (remaining < 0) {
    status = 400;
  } else {
    UploadFile file;
    int64_t start = ContentRangeStart(request.Header("content-range"));
    bool opened = start >= 0 ? file.OpenInPlace(path.localPath, start) : file.Create(path.localPath);
    if (!opened) {
      status = 500;
    } else if (remaining == 0 && !chunked) {
      status = file.Commit() ? 201 : 500;
    } else {
      status = ReceiveBody(file);
      if (status == 200 && !file.Commit()) status = 500;
    }
  }
  response.status = status;
  // After a body that was not read to its end the connection cannot go on.
  if (status >= 400) response.keepAlive = false;
  response.SetStandardHeaders();
}

int CHttp_PUT::ReceiveBody(UploadFile& file) {
  BodyStream body(buffer, context.limits.bodyWaitMs);
  stream_ = &body;
  auto block = std::make_unique<char[]>(kBlockSize);
  // Copies `count` bytes of the body to the file.
  auto copy = [&](int64_t count) {
    while (count > 0) {
      size_t n = body.Read(block.get(), static_cast<size_t>(std::min<int64_t>(count, kBlockSize)));
      if (n == 0) return body.failure();
      if (!file.Write(block.get(), n)) return 500;
      count -= static_cast<int64_t>(n);
    }
    return 0;
  };
  if (!chunked) {
    int failed = copy(remaining);
    stream_ = nullptr;
    remaining = 0;
    return failed ? failed : 200;
  }
  for (;;) {
    int64_t size = 0;
    if (!ReadChunkSize(size)) break;
    if (size == 0) {
      // Trailer lines up to the empty line.
      for (;;) {
        int end = body.FindLineEnd();
        if (end < 0) break;
        buffer.Consume(end + 2);
        if (end == 0) {
          stream_ = nullptr;
          return 200;
        }
      }
      break;
    }
    if (int failed = copy(size)) {
      stream_ = nullptr;
      return failed;
    }
    // The data ends with CR LF.
    int end = body.FindLineEnd();
    if (end != 0) {
      if (end > 0) body.Fail(400);
      break;
    }
    buffer.Consume(2);
  }
  stream_ = nullptr;
  return body.failure() ? body.failure() : 400;
}

bool CHttp_PUT::ReadChunkSize(int64_t& size) {
  if (!stream_) return false;
  int end = stream_->FindLineEnd();
  if (end < 0) return false;
  bool ok = ParseChunkSize(buffer.data(), end, size);
  buffer.Consume(end + 2);
  if (!ok) stream_->Fail(400);
  return ok;
}

REGISTER_HTTP_METHOD(HTTP_PUT, CHttp_PUT);
