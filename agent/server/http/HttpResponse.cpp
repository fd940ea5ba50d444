/*
 * Builds an HTTP answer in memory and supplies the texts that go into it. A handler sets status,
 * content type and body, SetStandardHeaders then turns those fields into headers, and the
 * serialize methods write everything into serializedHead; Reset readies the object for the
 * connection's next answer. Large body buffers and the current Date text are kept per thread, so
 * they need no locking. The date and entity tag writers fill buffers supplied by the caller, which
 * must have the sizes given by kDateTextSize and kEntityTagSize.
 */
#include "agent/server/http/HttpResponse.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/text/Text.h"

namespace {

// Bodies below this need no kept room; above the cap a rare large answer
// would hold its memory for the thread's life.
constexpr size_t kBodyRoomFrom = 64 << 10;
constexpr size_t kBodyRoomUpTo = 8 << 20;

// One spare buffer per thread, moved in and out by swapping, so it is never shared between two
// bodies.
std::string& BodyRoom() {
  thread_local std::string room;
  return room;
}

}  // namespace

// Taking the spare leaves the thread without one until a body is handed back. With 1 MiB kept, a
// request for 100000 bytes takes it, while one for 2 MiB leaves it in place and allocates afresh.
std::string TakeBodyRoom(size_t size) {
  std::string text;
  if (size >= kBodyRoomFrom && BodyRoom().capacity() >= size) text.swap(BodyRoom());
  text.clear();
  text.reserve(size);
  return text;
}

void KeepBodyRoom(std::string&& text) {
  const size_t room = text.capacity();
  // Only a larger buffer replaces the spare. With 1 MiB kept, a 2 MiB body takes its place and the
  // caller's string ends up with the smaller buffer; a 10 MiB body is over the cap and is left
  // with the caller.
  if (room < kBodyRoomFrom || room > kBodyRoomUpTo || room <= BodyRoom().capacity()) return;
  text.clear();
  BodyRoom().swap(text);
}

void HttpResponse::Reset() {
  KeepBodyRoom(std::move(body));
  // The stream and keepAlive belong to the connection, not to one answer. They are saved here
  // because assigning a fresh object would set them to null and true.
  OutputStream* stream = outputStream;
  bool keep = keepAlive;
  // The next answer of the connection reuses the room of the header list
  // and of a short head; a long one is let go.
  std::vector<std::pair<std::string, std::string>> keptHeaders = std::move(headers);
  keptHeaders.clear();
  std::string keptHead;
  if (serializedHead.capacity() <= kKeptHeadRoom) keptHead = std::move(serializedHead);
  keptHead.clear();
  *this = HttpResponse();
  headers = std::move(keptHeaders);
  serializedHead = std::move(keptHead);
  outputStream = stream;
  keepAlive = keep;
}

void HttpResponse::SetContentType(std::string text) {
  contentType = std::move(text);
  contentTypeSet = true;
}

void HttpResponse::SetCharset(std::string text) {
  charset = std::move(text);
  charsetSet = true;
}

void HttpResponse::SetBody(std::string text) {
  // Assigning `body` directly leaves contentLength as it was, and the Content-Length header is
  // made from contentLength, not from the body.
  body = std::move(text);
  contentLength = static_cast<int64_t>(body.size());
}

void HttpResponse::SetHeader(const std::string& name, std::string value) {
  // Names are compared exactly, so "content-type" and "Content-Type" would be two headers. A
  // replaced value keeps its place in the order sent.
  for (auto& [n, v] : headers)
    if (n == name) {
      v = std::move(value);
      return;
    }
  // Room for the standard headers and a few more at once.
  if (headers.capacity() == 0) headers.reserve(12);
  headers.emplace_back(name, std::move(value));
}

// The pointer leads into the header list and may dangle once a header is added or removed.
const std::string* HttpResponse::Header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

void HttpResponse::RemoveHeader(const std::string& name) {
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
}

// The values are a snapshot: a later change of body, charset or keepAlive needs another call. A
// Content-Type given earlier through SetHeader is overwritten, so it has to be set through the
// fields.
void HttpResponse::SetStandardHeaders() {
  SetHeader("Date", FormatHttpDateGmt());
  SetHeader("Content-Length", std::to_string(contentLength));
  SetHeader("Server", "CorvaneAgent/0.1");
  SetHeader("Connection", keepAlive ? "Keep-Alive" : "close");
  SetHeader("Content-Type", charset.empty() ? contentType : contentType + "; charset=" + charset);
}

void HttpResponse::SetNoCacheHeaders() {
  SetHeader("Pragma", "no-cache");
  SetHeader("Cache-Control", "private, max-age=0, no-cache");
}

const std::string& HttpResponse::SerializeHead(const std::string& version) {
  // Reserving the body's size along with the head lets the append below run without a second
  // allocation.
  SerializeHeaders(version, body.size());
  serializedHead += body;
  return serializedHead;
}

const std::string& HttpResponse::SerializeHeaders(const std::string& version, size_t room) {
  // The 64 bytes cover the status line and the closing empty line; the 4 per header are ": " and
  // the line end. "Content-Length: 5" thus counts 14 + 1 + 4 = 19 bytes.
  size_t size = 64 + room;
  for (const auto& [name, value] : headers) size += name.size() + value.size() + 4;
  std::string& out = serializedHead;
  out.clear();
  out.reserve(size);
  AppendStatusLine(out, version, status);
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

namespace {
// A status without a case still gives a well-formed line, such as "HTTP/1.1 418 Unknown".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial content";
    case 207: return "Multi-Status";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Authorization Required";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Time-out";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested range not satisfiable";
    case 417: return "Expectation Failed";
    case 423: return "Locked";
    case 429: return "Too Many Requests";  // the password-guess limit
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Time-out";
    case 505: return "HTTP Version not supported";
    default: return "Unknown";
  }
}

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes exactly two characters for a value from 0 to 99, zero-padded, and returns the position
// after them so that calls can be chained.
char* TwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// "%s, %02d %s %04d %02d:%02d:%02d %s" without the formatter: these texts go
// out with every answer and every listed file.
size_t FormatDateTo(const std::tm& t, const char* zone, char* out) {
  const int year = t.tm_year + 1900;
  // The digit-by-digit path has room for a four-digit year and a two-digit day only; other values
  // go through the formatter.
  if (year < 0 || year > 9999 || t.tm_mday < 0 || t.tm_mday > 99)
    return static_cast<size_t>(std::snprintf(out, kDateTextSize, "%s, %02d %s %04d %02d:%02d:%02d %s",
                                             kWeekdays[t.tm_wday % 7], t.tm_mday, kMonths[t.tm_mon % 12], year,
                                             t.tm_hour, t.tm_min, t.tm_sec, zone));
  char* p = out;
  std::memcpy(p, kWeekdays[t.tm_wday % 7], 3);
  p += 3;
  *p++ = ',';
  *p++ = ' ';
  p = TwoDigits(p, t.tm_mday);
  *p++ = ' ';
  std::memcpy(p, kMonths[t.tm_mon % 12], 3);
  p += 3;
  *p++ = ' ';
  // 2007 is written as two pairs, 20 and then 07.
  p = TwoDigits(TwoDigits(p, year / 100), year % 100);
  *p++ = ' ';
  p = TwoDigits(p, t.tm_hour);
  *p++ = ':';
  p = TwoDigits(p, t.tm_min);
  *p++ = ':';
  p = TwoDigits(p, t.tm_sec);
  *p++ = ' ';
  size_t zoneLength = std::strlen(zone);
  std::memcpy(p, zone, zoneLength);
  p += zoneLength;
  *p = '\0';
  return static_cast<size_t>(p - out);
}

}  // namespace

std::string HttpStatusLine(const std::string& version, int status) {
  std::string line;
  AppendStatusLine(line, version, status);
  return line;
}

void AppendStatusLine(std::string& out, const std::string& version, int status) {
  char code[16];
  size_t length;
  // Three-digit codes are split by hand: 404 gives 4, 40 % 10 = 0 and 4. Others are padded by the
  // formatter, so 42 becomes "042".
  if (status >= 100 && status <= 999) {
    code[0] = ' ';
    code[1] = static_cast<char>('0' + status / 100);
    code[2] = static_cast<char>('0' + status / 10 % 10);
    code[3] = static_cast<char>('0' + status % 10);
    code[4] = ' ';
    length = 5;
  } else {
    length = static_cast<size_t>(std::snprintf(code, sizeof code, " %03d ", status));
  }
  out += "HTTP/";
  out += version;
  out.append(code, length);
  out += ReasonPhrase(status);
  out += "\r\n";
}

// The Date header of every answer: the text changes once a second.
std::string FormatHttpDateGmt() {
  // The start value of -1 differs from any ordinary clock reading, so the first call on each
  // thread formats the text.
  thread_local std::time_t last = -1;
  thread_local char text[kDateTextSize];
  thread_local size_t length = 0;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    length = FormatFileTimeGmtTo(now, text);
    last = now;
  }
  return std::string(text, length);
}

std::string FormatFileTimeGmt(std::time_t when) {
  char text[kDateTextSize];
  return std::string(text, FormatFileTimeGmtTo(when, text));
}

size_t FormatFileTimeGmtTo(std::time_t when, char* out) {
  // Zero-filled so that the formatter reads defined fields even when gmtime_r cannot convert the
  // time.
  std::tm t{};
  gmtime_r(&when, &t);
  return FormatDateTo(t, "GMT", out);
}

namespace {

// "%04d-%02d-%02d<separator>%02d:%02d:%02d<zone>" in UTC, digit by digit for
// the years of four digits.
size_t FormatUtcTo(std::time_t when, char separator, const char* zone, char* out) {
  std::tm t{};
  gmtime_r(&when, &t);
  const int year = t.tm_year + 1900;
  if (year < 0 || year > 9999)
    return static_cast<size_t>(std::snprintf(out, kDateTextSize, "%04d-%02d-%02d%c%02d:%02d:%02d%s", year,
                                             t.tm_mon + 1, t.tm_mday, separator, t.tm_hour, t.tm_min,
                                             t.tm_sec, zone));
  char* p = TwoDigits(TwoDigits(out, year / 100), year % 100);
  *p++ = '-';
  // tm_mon counts from 0, so March is 2 and is written as "03".
  p = TwoDigits(p, t.tm_mon + 1);
  *p++ = '-';
  p = TwoDigits(p, t.tm_mday);
  *p++ = separator;
  p = TwoDigits(p, t.tm_hour);
  *p++ = ':';
  p = TwoDigits(p, t.tm_min);
  *p++ = ':';
  p = TwoDigits(p, t.tm_sec);
  const size_t zoneLength = std::strlen(zone);
  // The extra byte is the terminating zero, which is all that gets copied when the zone is empty.
  // The returned length leaves it out: 19 for UtcTextTo and 20 for IsoUtcTextTo with a four-digit
  // year.
  std::memcpy(p, zone, zoneLength + 1);
  return static_cast<size_t>(p + zoneLength - out);
}

}  // namespace

size_t UtcTextTo(std::time_t when, char* out) { return FormatUtcTo(when, ' ', "", out); }

size_t IsoUtcTextTo(std::time_t when, char* out) { return FormatUtcTo(when, 'T', "Z", out); }

std::string UtcText(std::time_t when) {
  char text[kDateTextSize];
  return std::string(text, UtcTextTo(when, text));
}

std::string EntityTag(uint64_t inode, int64_t size, int64_t modifiedSeconds, int64_t modifiedNanoseconds) {
  char text[kEntityTagSize];
  return std::string(text, EntityTagTo(inode, size, modifiedSeconds, modifiedNanoseconds, text));
}

// "\"<inode>-<size>-<seconds>.<nanoseconds>\"", the first three in hexadecimal,
// written from the end without the formatter.
size_t EntityTagTo(uint64_t inode, int64_t size, int64_t modifiedSeconds, int64_t modifiedNanoseconds,
                   char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char text[kEntityTagSize];
  // Digits come out lowest first, so filling from the end avoids reversing them, and the parts
  // appear below in reverse order. The longest tag is 62 bytes: three numbers of 16 digits, 9 for
  // the nanoseconds and 5 marks.
  char* end = text + sizeof text;
  char* p = end;
  *--p = '"';
  uint64_t ns = static_cast<uint64_t>(modifiedNanoseconds) % 1000000000u;
  // Nine digits are written whatever the value, so 5 gives "000000005".
  for (int i = 0; i < 9; ++i, ns /= 10) *--p = static_cast<char>('0' + ns % 10);
  *--p = '.';
  auto hex = [&p](uint64_t v) {
    // The test comes last so that zero still gives one digit. 26 gives 'a' and then '1', read as
    // "1a".
    do {
      *--p = kHex[v & 15];
      v >>= 4;
    } while (v != 0);
  };
  hex(static_cast<uint64_t>(modifiedSeconds));
  *--p = '-';
  hex(static_cast<uint64_t>(size));
  *--p = '-';
  hex(inode);
  *--p = '"';
  const size_t length = static_cast<size_t>(end - p);
  // No terminating zero is written; callers must use the returned length. Inode 26, size 255,
  // second 16 and nanosecond 5 give "1a-ff-10.000000005" in quotes.
  std::memcpy(out, p, length);
  return length;
}

// Walks the list one tag at a time, treating commas as blanks, so empty elements are skipped. For
// the list W/"a", "b" and the tag "b", the first entry differs and the second matches.
bool EntityTagListMatches(std::string_view list, std::string_view tag, bool weak) {
  size_t at = 0;
  auto skipBlanks = [&] {
    while (at < list.size() && (list[at] == ' ' || list[at] == '\t' || list[at] == ',')) ++at;
  };
  skipBlanks();
  if (at < list.size() && list[at] == '*') return !tag.empty();
  if (tag.empty()) return false;
  while (at < list.size()) {
    bool isWeak = list.compare(at, 2, "W/") == 0;
    if (isWeak) at += 2;
    // A malformed entry ends the search with no match, even if a matching tag follows it.
    if (at >= list.size() || list[at] != '"') return false;
    size_t close = list.find('"', at + 1);
    if (close == std::string_view::npos) return false;
    // The quotes are part of the comparison, so `tag` must be passed quoted, as EntityTag makes
    // it. In a strong comparison a weak entry is passed over even when its text is equal.
    if ((weak || !isWeak) && list.substr(at, close + 1 - at) == tag) return true;
    at = close + 1;
    skipBlanks();
  }
  return false;
}

std::string MimeTypeFromExtension(std::string_view name) { return std::string(MimeTypeTextFromExtension(name)); }

std::string_view MimeTypeTextFromExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  // Besides giving names without an extension the default type, this guarantees a character after
  // the dot, which ext[1] below relies on.
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return "application/octet-stream";
  std::string_view ext = name.substr(dot);
  // The extension is summed as lower-cased UTF-16 units, dot included.
  uint16_t sum = 0;
  auto add = [&sum](char16_t c) { sum = static_cast<uint16_t>(sum + ((c >= u'A' && c <= u'Z') ? c + 32 : c)); };
  bool ascii = true;
  for (char c : ext) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // In ASCII each byte is one UTF-16 unit, so the conversion can be skipped with the same sum.
  if (ascii) {
    for (char c : ext) add(static_cast<char16_t>(c));
  } else {
    for (char16_t c : platform::Utf8ToUtf16Lossy(ext)) add(c);
  }
  // Separates extensions whose sums are equal: ".png" and ".wma" both give 371.
  char first = static_cast<char>((ext[1] >= 'A' && ext[1] <= 'Z') ? ext[1] + 32 : ext[1]);
  // ".js" gives 46 + 106 + 115 = 267, and ".JS" the same. Before adding an extension, check that
  // its sum has no case yet, or tell the two apart by first letter.
  switch (sum) {
    case 267: return "text/javascript";
    case 312: return "video/3gpp";
    case 318: return "audio/mpeg";
    case 319: return "video/mp4";
    case 356: return first == 'g' ? "image/gif" : "application/vnd.ms-word";
    case 360: return first == 'p' ? "application/pdf" : "audio/midi";
    case 365: return "image/bmp";
    case 366: return "audio/x-pn-realaudio";
    case 367:
    case 468: return "image/jpeg";
    case 368:
    case 398: return "text/plain";
    case 370: return "video/mpeg";
    case 371: return first == 'p' ? "image/png" : "audio/x-ms-wma";
    case 374: return "application/x-shockwave-flash";
    case 375: return first == 'c' ? "text/css" : "text/html";
    case 380: return "application/x-lzh-compressed";
    case 385: return "application/x-zip-compressed";
    case 389: return "application/vnd.ms-excel";
    case 392: return "video/x-ms-wmv";
    case 483: return "text/html";
    default: return "application/octet-stream";
  }
}
