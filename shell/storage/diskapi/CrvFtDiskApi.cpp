/*
 * Carries file contents to and from the disk service over the shared transfer core. Downloads and
 * probes build a GET URL; uploads first choose a multipart boundary, then set up the request that
 * names it, then send head, data and tail. A whole-file upload scans the file for the boundary
 * beforehand. An upload session can check only as the data arrives, so it keeps the delimiter and
 * the last bytes between writes and gives up on a match.
 */
#include "shell/storage/diskapi/CrvFtDiskApi.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/ServiceEndpoints.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

namespace {

constexpr int kServiceFolderStatus = 500;

// Other bytes, UTF-8 included, pass unchanged: a"b.txt becomes a%22b.txt.
std::string QuotedName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// Whether the needle occurs in the file; false also when it cannot be read
// (the upload then reports the file itself).
bool FileContains(const std::string& path, const std::string& needle) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buffer(TransferCore::kBlockSize + needle.size());
  size_t kept = 0;
  bool found = false;
  for (;;) {
    ssize_t n = read(fd, buffer.data() + kept, TransferCore::kBlockSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t have = kept + static_cast<size_t>(n);
    if (std::search(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(have), needle.begin(),
                    needle.end()) != buffer.begin() + static_cast<std::ptrdiff_t>(have)) {
      found = true;
      break;
    }
    // A match can straddle two reads, so the last needle.size() - 1 bytes move to the front. The
    // usual delimiter has 21 characters, so 20 are kept; fewer could miss a match.
    kept = std::min(have, needle.size() - 1);
    // memmove is needed because the ranges overlap after a short read: with 30 bytes there and 20
    // kept, the copy goes from offset 10 to 0.
    std::memmove(buffer.data(), buffer.data() + have - kept, kept);
  }
  close(fd);
  return found;
}

std::string RandomSuffix() {
  unsigned char bytes[12] = {};
  // A failed or short draw gives the fixed text "0". Otherwise 12 bytes become 24 hex digits, high
  // half first, so 0xa7 adds "a7".
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "0";
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool Holds(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// The form for a destination; the usual boundary unless the destination's
// own texts hold it.
DiskApiUploadForm FormFor(const std::string& destination) {
  // The folder goes into the head unchanged, so a delimiter inside the destination would end that
  // field early.
  DiskApiUploadForm form = MakeDiskApiUploadForm(destination);
  while (Holds(destination, form.Delimiter()))
    form = MakeDiskApiUploadForm(destination, std::string(DiskApiUploadForm::kBoundary) + RandomSuffix());
  return form;
}

}  // namespace

// "/a/b.txt" splits into folder "/a/" and name "b.txt". With no slash the folder is empty, and
// with a slash at the end the name is.
DiskApiUploadForm MakeDiskApiUploadForm(const std::string& destination, const std::string& boundary) {
  size_t slash = destination.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  DiskApiUploadForm form;
  form.boundary = boundary;
  const std::string line = "--" + boundary + "\r\n";
  form.head = line + "Content-Disposition: form-data; name=\"path\"\r\n\r\n" + folder + "\r\n" + line +
              "Content-Disposition: form-data; name=\"file\"; filename=\"" + QuotedName(name) + "\"\r\n\r\n";
  // The CRLF in front belongs to the closing delimiter, not to the file; without it the delimiter
  // would not start a line.
  form.tail = "\r\n--" + boundary + "--\r\n";
  return form;
}

CCrvFtDiskApi::CCrvFtDiskApi() : core_("CCrvFtDiskApi", *this), endpoint_(CurrentServiceEndpoints().diskApi) {}

CCrvFtDiskApi::~CCrvFtDiskApi() {
  if (core_.SessionOpen()) CCrvFtDiskApi::_SESSION_CLOSE(false);
}

int CCrvFtDiskApi::_EXIST(const std::string& path, const std::string& userName, const std::string& password) {
  LogText(SL_INFO, FormatText("CCrvFtDiskApi::_EXIST() with arg: \"%s\" invoked...", path.c_str()));
  // Each form is probed with an empty local path. Only 200 counts as there, so finding a folder
  // depends on _DOWNLOAD turning its 500 into 200.
  return TransferCore::ExistsInEitherForm(path, [&](const std::string& form) {
    return CCrvFtDiskApi::_DOWNLOAD(form, std::string(), userName, password, true);
  });
}

int CCrvFtDiskApi::_DOWNLOAD(const std::string& path, const std::string& localPath, const std::string& userName,
                             const std::string& password, bool checkOnly) {
  const std::string url = endpoint_ + "/cvapi/get/?path=" + path;
  LogText(SL_INFO, FormatText("CCrvFtDiskApi::_DOWNLOAD() with src arg: \"%s\", with dst arg: \"%s\" invoked...",
                              url.c_str(), localPath.c_str()));
  auto request = core_.SetUp("_DOWNLOAD", url, "GET", userName, password, checkOnly);
  if (!request) return 400;
  // A real download returns before the folder mapping, so 500 becomes 200 only for a check.
  if (!checkOnly) return core_.Download("_DOWNLOAD", *request, localPath);
  int status = core_.Probe("_DOWNLOAD", *request);
  return status == kServiceFolderStatus ? 200 : status;
}

// The header must name the same boundary as head and tail, so callers settle the form before they
// come here.
std::unique_ptr<platform::HttpTransfer> CCrvFtDiskApi::SetUpUpload(const char* op, const DiskApiUploadForm& form,
                                                                   const std::string& userName,
                                                                   const std::string& password) {
  auto request = core_.SetUp(op, endpoint_ + "/cvapi/upLoad/", "POST", userName, password, false);
  if (request && !request->HasHeader("Content-Type")) request->AddHeader("Content-Type", form.ContentType());
  return request;
}

int CCrvFtDiskApi::_UPLOAD(const std::string& localPath, const std::string& path, const std::string& userName,
                           const std::string& password) {
  LogText(SL_INFO, FormatText("CCrvFtDiskApi::_UPLOAD() with src arg: \"%s\", with dst arg: \"%s\" invoked...",
                              localPath.c_str(), path.c_str()));
  // The boundary must not occur in the bytes it frames: a file that holds
  // the usual one goes out under a boundary it does not hold.
  DiskApiUploadForm form = FormFor(path);
  // A new boundary changes the head, the tail and the header, so this loop must end before the
  // request is set up. Each round reads the file from the start.
  while (FileContains(localPath, form.Delimiter()))
    form = MakeDiskApiUploadForm(path, std::string(DiskApiUploadForm::kBoundary) + RandomSuffix());
  auto request = SetUpUpload("_UPLOAD", form, userName, password);
  if (!request) return 400;
  return core_.Upload("_UPLOAD", *request, localPath, form.head, form.tail);
}

int CCrvFtDiskApi::_DOWNLOAD_SESSION_OPEN(const std::string& path, const std::string& userName,
                                          const std::string& password, uint64_t* totalSize) {
  const std::string url = endpoint_ + "/cvapi/get/?path=" + path;
  LogText(SL_INFO,
          FormatText("CCrvFtDiskApi::_DOWNLOAD_SESSION_OPEN() with src arg: \"%s\" invoked...", url.c_str()));
  auto request = core_.SetUp("_DOWNLOAD_SESSION_OPEN", url, "GET", userName, password, false);
  if (!request) return 400;
  return core_.OpenDownloadSession("_DOWNLOAD_SESSION_OPEN", std::move(request), totalSize);
}

int CCrvFtDiskApi::_DOWNLOAD_SESSION_READ(void* buffer, uint32_t count, uint32_t* bytesRead) {
  return core_.Read("_DOWNLOAD_SESSION_READ", buffer, count, bytesRead);
}

int CCrvFtDiskApi::_UPLOAD_SESSION_OPEN(const std::string& path, const std::string& userName,
                                        const std::string& password, uint64_t totalSize) {
  LogText(SL_INFO, FormatText("CCrvFtDiskApi::_UPLOAD_SESSION_OPEN() with dst arg: \"%s\" invoked...", path.c_str()));
  DiskApiUploadForm form = FormFor(path);
  auto request = SetUpUpload("_UPLOAD_SESSION_OPEN", form, userName, password);
  if (!request) return 400;
  // Later writes compare their data with this delimiter, so it must be the one in the head just
  // built. Old carried bytes are dropped, or they could join this session's first bytes into a
  // false match.
  sessionDelimiter_ = form.Delimiter();
  sessionCarry_.clear();
  return core_.OpenUploadSession("_UPLOAD_SESSION_OPEN", std::move(request), totalSize, form.head, form.tail);
}

int CCrvFtDiskApi::_UPLOAD_SESSION_WRITE(const void* buffer, uint32_t count, uint32_t* bytesWritten) {
  if (core_.SessionOpen() && !sessionDelimiter_.empty()) {
    // The carry is too short to hold a whole delimiter, so a match always involves new bytes. A
    // first write ending in "-----CrVs" and a second starting with "HeLlBoUnDaRy" are caught here.
    std::string window = sessionCarry_ + std::string(static_cast<const char*>(buffer), count);
    if (Holds(window, sessionDelimiter_)) {
      LogText(SL_INFO, "CCrvFtDiskApi::_UPLOAD_SESSION_WRITE() invoked...");
      LogText(SL_ERROR, "CCrvFtDiskApi::_UPLOAD_SESSION_WRITE() failed with error msg: \"the data holds the "
                        "boundary of its form\"");
      if (bytesWritten) *bytesWritten = 0;
      CCrvFtDiskApi::_SESSION_CLOSE(false);
      return 400;
    }
    // min keeps the start from wrapping below zero when little was written. With the 21-character
    // delimiter a window of 5 bytes is kept whole, and one of 100 keeps its last 20.
    sessionCarry_ = window.substr(window.size() - std::min(window.size(), sessionDelimiter_.size() - 1));
  }
  return core_.Write("_UPLOAD_SESSION_WRITE", buffer, count, bytesWritten);
}

int CCrvFtDiskApi::_SESSION_CLOSE(bool finish) {
  sessionCarry_.clear();
  return core_.Close(finish);
}
