#include "agent/server/dav/DavFileList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "agent/server/core/Element.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/http/HttpResponse.h"

const char* const kDavPrivateNamespace = "urn:corvane:dav:props";

namespace {

std::string CreationDateFormat(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

// Listings of one folder mostly repeat a few times, so the last text made
// by each format is kept per thread.
template <std::string (*Format)(std::time_t)>
const std::string& LastText(std::time_t when) {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  if (when != last || text.empty()) {
    text = Format(when);
    last = when;
  }
  return text;
}

const std::string& CreationDateText(std::time_t when) { return LastText<CreationDateFormat>(when); }
const std::string& LastModifiedText(std::time_t when) { return LastText<FormatFileTimeGmt>(when); }

// Reads one entry relative to an open folder (AT_FDCWD for a whole path); the
// creation time is the birth time where the file system keeps one, else the
// last write time. Links are followed, so a link to a folder lists as a
// folder.
bool ReadEntry(int folder, const char* path, std::string_view name, DavDirectoryEntry& entry) {
  struct statx sx {};
  if (statx(folder, path, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  entry.name = name;
  entry.folder = S_ISDIR(sx.stx_mode);
  entry.size = static_cast<int64_t>(sx.stx_size);
  entry.modified = static_cast<std::time_t>(sx.stx_mtime.tv_sec);
  entry.created = (sx.stx_mask & STATX_BTIME) ? static_cast<std::time_t>(sx.stx_btime.tv_sec) : entry.modified;
  return true;
}

constexpr std::string_view kSupportedLock =
    "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/>"
    "</D:locktype></D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/>"
    "</D:locktype></D:lockentry></D:supportedlock><D:lockdiscovery/><D:getcontenttype>";
constexpr std::string_view kElementEnd =
    "</D:getcontenttype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
// An upper bound of one element's text besides its href.
constexpr size_t kElementSize = 640;

}  // namespace

namespace {
TDavFileElement::EncodedHref Encoded(const std::string& reference) {
  TDavFileElement::EncodedHref href;
  UrlEncodeHref(reference, href.text);
  return href;
}
}  // namespace

// A folder's "/" encodes as itself, so it may as well be added after encoding.
TDavFileElement::TDavFileElement(const DavDirectoryEntry& entry, const std::string& reference)
    : TDavFileElement(entry, Encoded(reference)) {}

TDavFileElement::TDavFileElement(const DavDirectoryEntry& entry, EncodedHref reference)
    : href(std::move(reference.text)),
      creationDate(CreationDateText(entry.created)),
      lastModified(LastModifiedText(entry.modified)),
      contentType(entry.folder ? "httpd/unix-directory" : MimeTypeFromExtension(entry.name)),
      size(entry.size),
      folder(entry.folder) {
  if (folder && (href.empty() || href.back() != '/')) href += '/';
}

void TDavFileElement::AppendXml(std::string& out) const {
  out += "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"";
  out += kDavPrivateNamespace;
  out += "\">\n<D:href>";
  AppendXmlEscaped(out, href);
  out += "</D:href>\n<D:propstat>\n<D:prop>\n<lp1:creationdate>";
  out += creationDate;
  out += "</lp1:creationdate>\n";
  if (!folder) {
    out += "<lp1:getcontentlength>";
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%" PRIu64, static_cast<uint64_t>(size));
    out.append(digits, static_cast<size_t>(n));
    out += "</lp1:getcontentlength>\n";
  }
  out += "<lp1:getlastmodified>";
  out += lastModified;
  out += "</lp1:getlastmodified>\n<lp1:getetag>\"";
  out += creationDate;
  out += "\"</lp1:getetag>\n";
  out += folder ? "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n" : "<lp1:resourcetype/>\n";
  out += kSupportedLock;
  out += contentType;
  out += kElementEnd;
}

const std::string& TDavFileElement::ToXml() {
  xml.clear();
  AppendXml(xml);
  return xml;
}

int DavFileList::Fill(const std::string& localPath, const std::string& base, const std::string& hrefBase,
                      int depth) {
  base_ = base;
  Clear();
  bool members = !base.empty() && base.back() == '/' && depth != 0;
  std::string path = localPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return 0;

  if (!members) {
    DavDirectoryEntry entry;
    std::string name = path.substr(path.rfind('/') + 1);
    if (name == ".." || name == "auth" || !ReadEntry(AT_FDCWD, path.c_str(), name, entry)) return 0;
    elements_.emplace_back(entry, hrefBase);
    return static_cast<int>(elements_.size());
  }

  DIR* dir = opendir(path.c_str());
  if (!dir) return 0;
  elements_.reserve(64);
  const int folder = dirfd(dir);
  std::string encodedBase;
  UrlEncodeHref(hrefBase, encodedBase);
  DavDirectoryEntry entry;
  while (dirent* d = readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == ".." || name == "auth") continue;
    if (!ReadEntry(folder, d->d_name, d->d_name, entry)) continue;
    TDavFileElement::EncodedHref href{encodedBase};
    if (name != ".") UrlEncodeHrefAppend(name, href.text);
    elements_.emplace_back(entry, std::move(href));
  }
  closedir(dir);
  return static_cast<int>(elements_.size());
}

const std::string& DavFileList::ToXml() {
  size_t size = 64;
  for (const auto& e : elements_) size += kElementSize + 2 * e.href.size();
  xml_.clear();
  xml_.reserve(size);
  xml_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">";
  for (const auto& e : elements_) e.AppendXml(xml_);
  xml_ += "</D:multistatus>\n";
  return xml_;
}

std::string DavFileList::TakeXml() {
  ToXml();
  return std::move(xml_);
}
