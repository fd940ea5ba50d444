// FileAction::SendFile: a file download written straight to the connection:
// upload progress figures, thumbnails, conditional requests, byte ranges and
// attachment names. On a plain TCP socket the file goes out with sendfile(2);
// any other stream gets it in blocks of 100000 bytes.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "agent/server/actions/FileAction.h"
#include "agent/server/actions/Thumbnail.h"
#include "agent/server/core/ServerContext.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/dav/ProgressTable.h"
#include "agent/server/http/HttpRequest.h"
#include "agent/server/http/HttpResponse.h"
#include "agent/server/http/MethodSupport.h"
#include "platform/relay/RelayProtocol.h"
#include "platform/text/Text.h"

namespace {

constexpr size_t kBlockSize = 100000;
constexpr int kOpenAttempts = 10;

struct ByteRange {
  enum Kind { kNone, kSatisfiable, kUnsatisfiable } kind = kNone;
  int64_t first = 0;
  int64_t last = 0;
};

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// "bytes=first-last", "bytes=first-" and "bytes=-suffix" of a file of `size`
// bytes. A header that is not one single byte range is ignored.
ByteRange ParseRange(const std::string* header, int64_t size) {
  ByteRange range;
  if (!header) return range;
  std::vector<std::string> pieces = SplitString(*header, "=");
  if (pieces.size() != 2 || platform::ToLowerAscii(Trimmed(pieces[0])) != "bytes") return range;
  std::vector<std::string> ends = SplitString(pieces[1], "-");
  if (ends.size() != 2) return range;
  std::string a = Trimmed(ends[0]), b = Trimmed(ends[1]);
  if (a.empty()) {
    if (!AllDigits(b)) return range;
    int64_t suffix = std::stoll(b);
    range.kind = suffix == 0 || size == 0 ? ByteRange::kUnsatisfiable : ByteRange::kSatisfiable;
    range.first = std::max<int64_t>(0, size - suffix);
    range.last = size - 1;
    return range;
  }
  if (!AllDigits(a) || (!b.empty() && !AllDigits(b))) return range;
  range.first = std::stoll(a);
  range.last = b.empty() ? size - 1 : std::min<int64_t>(std::stoll(b), size - 1);
  if (!b.empty() && std::stoll(b) < range.first) return ByteRange{};
  range.kind = range.first >= size ? ByteRange::kUnsatisfiable : ByteRange::kSatisfiable;
  return range;
}

// True when "if-modified-since" names a time not earlier than the file's
// last change. Dates are read in the zone they name: GMT as HTTP writes
// them, "JST" (how this server writes local times) or no zone as local time.
bool NotModifiedSince(const std::string* header, std::time_t modified) {
  if (!header) return false;
  std::vector<std::string> parts;
  for (const std::string& piece : SplitString(*header, " "))
    if (!piece.empty()) parts.push_back(piece);
  if (parts.size() < 5) return false;
  int month = MonthFromName(parts[2]);
  std::vector<std::string> clock = SplitString(parts[4], ":");
  if (month == 0 || clock.size() != 3) return false;
  std::tm t{};
  t.tm_mday = std::atoi(parts[1].c_str());
  t.tm_mon = month - 1;
  t.tm_year = std::atoi(parts[3].c_str()) - 1900;
  t.tm_hour = std::atoi(clock[0].c_str());
  t.tm_min = std::atoi(clock[1].c_str());
  t.tm_sec = std::atoi(clock[2].c_str());
  t.tm_isdst = -1;
  bool local = parts.size() < 6 || parts[5] == "JST";
  std::time_t since = local ? std::mktime(&t) : timegm(&t);
  return since != static_cast<std::time_t>(-1) && since >= modified;
}

// The attachment name: first as a quoted string holding the name itself
// (what would end the string or the header line, and "%", as "%XX"), for
// clients that read only that form, then exactly as UTF-8 in the extended
// form (filename*=UTF-8''...), which browsers prefer to the quoted one.
std::string AttachmentValue(const std::string& name) {
  std::string out = "attachment; filename=\"";
  char escape[4];
  for (unsigned char c : name) {
    if (c == '"' || c == '\\' || c == '%' || c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += "\"; filename*=UTF-8''";
  for (unsigned char c : name) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c != 0 && std::strchr("!#$&+-.^_`|~", c) != nullptr);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}

// The charset of a text file: "utf-8" when what its first bytes hold beyond
// ASCII is valid UTF-8, so that a browser shows its text as written. A file
// of ASCII alone (as far as it was read), or of another encoding, is
// labelled with nothing and left to the reader's guess.
std::string TextCharset(int fd, int64_t size) {
  constexpr size_t kSample = 64 * 1024;
  std::string sample(static_cast<size_t>(std::min<int64_t>(size, kSample)), '\0');
  ssize_t got = pread(fd, sample.data(), sample.size(), 0);
  if (got <= 0) return {};
  sample.resize(static_cast<size_t>(got));
  if (std::all_of(sample.begin(), sample.end(), [](char c) { return (c & 0x80) == 0; })) return {};
  // A sample that ends inside a character of a longer file.
  const bool cut = static_cast<int64_t>(sample.size()) < size;
  for (size_t drop = 0; drop <= (cut ? 3u : 0u) && drop < sample.size(); ++drop)
    if (platform::IsValidUtf8(std::string_view(sample).substr(0, sample.size() - drop))) return "utf-8";
  return {};
}

// The descriptor of a plain TCP connection, -1 for any other stream.
int SocketHandle(OutputStream* stream) { return stream ? stream->NativeHandle() : -1; }

class Sender {
 public:
  // `headOnly` answers a HEAD request: the head goes out as for GET, the
  // body never.
  Sender(HttpResponse& response, bool ansiHead, bool headOnly)
      : response_(response),
        stream_(response.outputStream),
        handle_(SocketHandle(stream_)),
        ansi_(ansiHead),
        headOnly_(headOnly) {}

  // Writes the head (version 1.1); `more` when body bytes follow at once.
  bool Head(bool more) {
    const std::string& head = HeadText();
    response_.sent = true;
    if (headOnly_) {
      more = false;
      headSent_ = true;
    }
    if (handle_ >= 0) return SendAll(head.data(), head.size(), more ? MSG_MORE : 0);
    return stream_ && Write(head.data(), head.size());
  }

  // The head, then exactly `count` bytes of the file from `offset`; `more`
  // when other body bytes follow. False on any failure; one within the file
  // cuts the connection, since the announced length cannot be kept.
  bool HeadAndFile(int fd, int64_t offset, int64_t count, bool more) {
    if (headOnly_) return Head(false);
    if (!Head(count > 0 || more)) return false;
    const bool ok = handle_ >= 0 ? SendFileBytes(fd, offset, count) : CopyFileBytes(fd, offset, count);
    if (!ok) Abort();
    return ok;
  }

  bool Bytes(const std::string& bytes) {
    if (bytes.empty() || headSent_) return true;
    bool ok = handle_ >= 0 ? SendAll(bytes.data(), bytes.size(), 0) : Write(bytes.data(), bytes.size());
    if (!ok) Abort();
    return ok;
  }

 private:
  // Both the head and the file wait for the peer only as long as the
  // socket's send time-out, counted from the last byte the peer took: one
  // blocking sendfile or send would restart its wait after every partial
  // step and keep a quiet peer for several time-outs.
  bool SendAll(const char* data, size_t length, int flags) {
    while (length > 0) {
      ssize_t n = ::send(handle_, data, length, MSG_NOSIGNAL | MSG_DONTWAIT | flags);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!platform::relay::WaitWritableWithin(handle_, StallMs())) return false;
        continue;
      }
      if (n <= 0) return false;
      data += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }

  const std::string& HeadText() {
    const std::string& head = response_.SerializeHead("1.1");
    if (ansi_) {
      if (auto converted = ToMultiByte(head, CodePage::Ansi)) {
        ansiHead_ = std::move(*converted);
        return ansiHead_;
      }
    }
    return head;
  }

  // The socket's send time-out in milliseconds, negative for none.
  int StallMs() {
    if (stallMs_ == kUnknown) {
      timeval timeout{};
      socklen_t size = sizeof timeout;
      stallMs_ = -1;
      if (::getsockopt(handle_, SOL_SOCKET, SO_SNDTIMEO, &timeout, &size) == 0 &&
          (timeout.tv_sec > 0 || timeout.tv_usec > 0))
        stallMs_ = static_cast<int>(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
    }
    return stallMs_;
  }

  bool Write(const char* data, size_t length) {
    while (length > 0) {
      int n = stream_->Write(data, length);
      if (n <= 0) return false;
      data += n;
      length -= static_cast<size_t>(n);
    }
    return true;
  }

  // The socket is non-blocking (see OutputStream::NativeHandle): sendfile
  // has no per-call flag, and a blocking one would wait without the stall
  // rule above.
  bool SendFileBytes(int fd, int64_t offset, int64_t count) {
    off_t position = static_cast<off_t>(offset);
    while (count > 0) {
      ssize_t n = ::sendfile(handle_, fd, &position, static_cast<size_t>(std::min<int64_t>(count, 1 << 30)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (platform::relay::WaitWritableWithin(handle_, StallMs())) continue;
      }
      if (n <= 0) return false;
      count -= n;
    }
    return true;
  }

  bool CopyFileBytes(int fd, int64_t offset, int64_t count) {
    if (!stream_) return false;
    auto block = std::make_unique<char[]>(kBlockSize);
    while (count > 0) {
      ssize_t n = ::pread(fd, block.get(), static_cast<size_t>(std::min<int64_t>(count, kBlockSize)), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !Write(block.get(), static_cast<size_t>(n))) return false;
      offset += n;
      count -= n;
    }
    return true;
  }

  void Abort() {
    if (handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
  }

  HttpResponse& response_;
  static constexpr int kUnknown = -2;
  OutputStream* stream_;
  int handle_;
  bool ansi_;
  bool headOnly_;
  bool headSent_ = false;
  int stallMs_ = kUnknown;
  std::string ansiHead_;
};

}  // namespace

void FileAction::SendFile(HttpRequest& request, HttpResponse& response, const std::string& localPath,
                          const std::string& extra) {
  const std::string* agent = request.Header("user-agent");
  Sender sender(response, agent && agent->find("MSIE") != std::string::npos, request.methodType == HTTP_HEAD);

  // 1. The upload progress of a file that is being received.
  if (localPath.find(".progb") != std::string::npos) {
    std::string text = std::to_string(ProgressTable::Global().Get(localPath));
    response.status = 200;
    response.SetContentType("text/plain");
    response.contentLength = static_cast<int64_t>(text.size());
    response.SetStandardHeaders();
    if (sender.Head(true)) sender.Bytes(text);
    return;
  }

  // 2. The file itself.
  const int cx = request.GetIntParam("cx"), cy = request.GetIntParam("cy");
  struct stat st {};
  if (localPath == checkedPath_ && !checkedPath_.empty())
    st = checked_;
  else if (stat(localPath.c_str(), &st) != 0)
    return AnswerStatus(response, 404);
  if (!S_ISREG(st.st_mode)) return AnswerStatus(response, 404);
  const std::string name = localPath.substr(localPath.rfind('/') + 1);
  const std::time_t modified = st.st_mtime;

  // 3. A thumbnail in place of a picture.
  std::string sendPath = localPath;
  const std::string contentType = MimeTypeFromExtension(name);
  if (cx != 0 && cy != 0 && name.find('.') != std::string::npos &&
      contentType.find("image/") != std::string::npos) {
    std::string thumbnail = ThumbnailFor(*context, localPath, name, st.st_size, modified, cx, cy);
    if (!thumbnail.empty()) sendPath = thumbnail;
  }

  // 4. Conditional requests: If-Match first, then If-None-Match, which
  // replaces If-Modified-Since where both are sent.
  const std::string tag =
      EntityTag(static_cast<uint64_t>(st.st_ino), st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  const std::string* ifMatch = request.Header("if-match");
  const std::string* ifNoneMatch = request.Header("if-none-match");
  if (ifMatch && !EntityTagListMatches(*ifMatch, tag, false)) return AnswerStatus(response, 412);
  if (ifNoneMatch ? EntityTagListMatches(*ifNoneMatch, tag, true)
                  : NotModifiedSince(request.Header("if-modified-since"), modified)) {
    response.status = 304;
    response.SetHeader("ETag", tag);
    response.SetStandardHeaders();
    sender.Head(false);
    return;
  }

  // 5. Open what is sent.
  int fd = -1;
  for (int attempt = 0; attempt < kOpenAttempts && fd < 0; ++attempt) {
    fd = ::open(sendPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != EINTR && errno != EAGAIN) break;
  }
  // The file itself was looked up a moment ago, before the open, and found
  // a plain file: its size and time are that look-up's. A thumbnail is
  // looked up once it is open.
  struct stat sent = st;
  if (fd < 0 || (sendPath != localPath && (fstat(fd, &sent) != 0 || !S_ISREG(sent.st_mode)))) {
    if (fd >= 0) ::close(fd);
    response.contentLength = 0;
    return AnswerStatus(response, 404);
  }
  // What was opened is checked, not the path: a link swapped in after the
  // checks before cannot lead a confined request out of its folder.
  if (confined_ && sendPath == localPath && !DescriptorWithin(fd, confinedTo_)) {
    ::close(fd);
    response.contentLength = 0;
    return AnswerStatus(response, 403);
  }
  const int64_t size = sent.st_size;
  response.SetContentType(sendPath == localPath ? contentType : "image/jpeg");
  if (sendPath == localPath && contentType.starts_with("text/")) {
    std::string charset = TextCharset(fd, size);
    if (!charset.empty()) response.SetCharset(charset);
  }

  // 7. An attachment.
  const std::string* disposition = request.Param("disposition");
  if (disposition && *disposition == "download")
    response.SetHeader("Content-Disposition", AttachmentValue(name));

  // 8. One byte range, or 9. the whole file.
  ByteRange range = ParseRange(request.Header("range"), size);
  if (range.kind == ByteRange::kUnsatisfiable) {
    ::close(fd);
    response.SetHeader("Content-Range", "bytes */" + std::to_string(size));
    response.contentLength = 0;
    return AnswerStatus(response, 416);
  }
  if (range.kind == ByteRange::kSatisfiable) {
    response.status = 206;
    response.SetHeader("Last-Modified", FormatFileTimeGmt(modified));
    response.SetHeader("ETag", tag);
    response.SetHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                            "/" + std::to_string(size));
    response.SetHeader("Accept-Ranges", "bytes");
    response.contentLength = range.last - range.first + 1;
    response.SetStandardHeaders();
    sender.HeadAndFile(fd, range.first, response.contentLength, false);
  } else {
    response.status = 200;
    response.SetHeader("Accept-Ranges", "bytes");
    response.SetHeader("Last-Modified", FormatFileTimeGmt(modified));
    if (sendPath == localPath && extra.empty()) response.SetHeader("ETag", tag);
    response.contentLength = size + static_cast<int64_t>(extra.size());
    response.SetStandardHeaders();
    if (sender.HeadAndFile(fd, 0, size, !extra.empty())) sender.Bytes(extra);
  }
  ::close(fd);
}
