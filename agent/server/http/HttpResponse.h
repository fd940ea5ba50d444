// The answer of one request under construction, and the text helpers every
// handler uses for answers: status lines, the two date formats, and the
// content type by file extension.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/server/net/TAsyncSocket.h"

class HttpResponse {
 public:
  HttpResponse() = default;

  // Back to the state of construction; the output stream stays.
  void Reset();
  void SetContentType(std::string text);
  void SetCharset(std::string text);
  // Body bytes (UTF-8); Content-Length follows them.
  void SetBody(std::string text);
  // Replaces an earlier value of the same name.
  void SetHeader(const std::string& name, std::string value);
  const std::string* Header(const std::string& name) const;
  void RemoveHeader(const std::string& name);
  // Date, Content-Length, Server, Connection and Content-Type from the
  // current fields, so a handler sets its body first.
  void SetStandardHeaders();
  void SetNoCacheHeaders();
  // Status line, headers, empty line and the body; also kept as
  // serializedHead.
  const std::string& SerializeHead(const std::string& version);
  // The same without the body, with room for `room` more bytes.
  const std::string& SerializeHeaders(const std::string& version, size_t room = 0);

  int status = 200;
  int64_t contentLength = 0;
  std::string contentType = "text/html";
  std::string charset;
  std::vector<std::pair<std::string, std::string>> headers;
  // The connection's socket, for the handlers behind GET that write their
  // answer themselves; they set `sent` once they did.
  OutputStream* outputStream = nullptr;
  bool sent = false;
  std::string body;
  std::string serializedHead;
  // A head up to this room is kept for the connection's next answer.
  static constexpr size_t kKeptHeadRoom = 4096;
  bool charsetSet = false;
  bool contentTypeSet = false;
  // Whether the connection stays open after this answer; the connection sets
  // it before the handler runs, and the "Connection" header follows it.
  bool keepAlive = true;
};

// The room of the largest body this thread has answered with lately (up to
// a few MiB), empty but allocated, for the next large body it writes.
// Kept per thread: its pages stay in memory and the allocator neither gives
// them back nor has them filled afresh for every listing, whichever thread a
// kept-alive connection's next request lands on. `Reset` hands a body's
// room back.
std::string TakeBodyRoom(size_t size);
void KeepBodyRoom(std::string&& text);

// "HTTP/" + version + " 200 OK\r\n" and the like.
std::string HttpStatusLine(const std::string& version, int status);
// The same appended to `out`.
void AppendStatusLine(std::string& out, const std::string& version, int status);
// The current time as an HTTP date, "Fri, 02 Mar 2007 00:05:03 GMT"
// (always in UTC, whatever the machine's zone).
std::string FormatHttpDateGmt();
// UTC time as "Fri, 02 Mar 2007 00:05:03 GMT".
std::string FormatFileTimeGmt(std::time_t when);
// The same written into `out`, which holds kDateTextSize bytes; returns the
// length (the text is also ended by a zero byte).
constexpr size_t kDateTextSize = 48;
size_t FormatFileTimeGmtTo(std::time_t when, char* out);
// UTC time as SQLite's datetime() writes it, "2007-03-02 09:05:03" (the
// listings' "datetime" and the access log's rows), and as WebDAV's
// creationdate, "2007-03-02T09:05:03Z"; written into `out` like the above.
size_t UtcTextTo(std::time_t when, char* out);
size_t IsoUtcTextTo(std::time_t when, char* out);
std::string UtcText(std::time_t when);
// Listings and the access log write a time text per entry, mostly of one
// second: the last text made by the format is kept.
template <size_t (*Format)(std::time_t, char*)>
class LastTimeText {
 public:
  std::string_view operator()(std::time_t when) {
    if (when != last_ || length_ == 0) {
      length_ = Format(when, text_);
      last_ = when;
    }
    return {text_, length_};
  }

 private:
  std::time_t last_ = -1;
  size_t length_ = 0;
  char text_[kDateTextSize];
};
// The strong validator of a file or folder: changes whenever its content may
// have changed (another inode, size or modification time to the
// nanosecond). Quoted, as "ETag" and getetag carry it.
std::string EntityTag(uint64_t inode, int64_t size, int64_t modifiedSeconds, int64_t modifiedNanoseconds);
// The same written into `out`, which holds kEntityTagSize bytes (listings
// write one per entry); returns the length.
constexpr size_t kEntityTagSize = 64;
size_t EntityTagTo(uint64_t inode, int64_t size, int64_t modifiedSeconds, int64_t modifiedNanoseconds,
                   char* out);
// Whether an If-Match or If-None-Match value ("*" or a list of entity tags)
// names the tag of an existing resource (`tag` empty when there is none).
// `weak` compares as If-None-Match does, ignoring a "W/" in front.
bool EntityTagListMatches(std::string_view list, std::string_view tag, bool weak);
// Content type from the last extension of a file name.
std::string MimeTypeFromExtension(std::string_view name);
// The same, as a text that lives as long as the program.
std::string_view MimeTypeTextFromExtension(std::string_view name);
