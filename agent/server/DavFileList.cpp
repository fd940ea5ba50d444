/*
 * Lists a file or a folder with its direct members and turns the result into the XML body of a
 * WebDAV multistatus answer. Fill must come first: it reads each entry with statx, builds one
 * element from it and keeps the elements in the list. ToXml then joins the text of the kept
 * elements inside a root that binds the prefix D, which the elements use without declaring it
 * themselves.
 */
#include "agent/server/DavFileList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>

#include "agent/server/HttpResponse.h"
#include "agent/server/ServerUtils.h"

// The extern declaration in the header gives this constant external linkage; without it a const at
// namespace scope would stay private to this source.
const char* const kDavPrivateNamespace = "urn:corvane:dav:props";

namespace {

std::string CreationDateText(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// Reads one entry; the creation time is the birth time where the file system
// keeps one, else the last write time. Links are followed, so a link to a
// folder lists as a folder.
bool ReadEntry(const std::string& path, const std::string& name, DavDirectoryEntry& entry) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return false;
  entry.name = name;
  entry.folder = S_ISDIR(sx.stx_mode);
  entry.size = static_cast<int64_t>(sx.stx_size);
  entry.modified = static_cast<std::time_t>(sx.stx_mtime.tv_sec);
  // The returned mask tells whether the file system supplied a birth time; without that bit
  // stx_btime holds nothing usable.
  entry.created = (sx.stx_mask & STATX_BTIME) ? static_cast<std::time_t>(sx.stx_btime.tv_sec) : entry.modified;
  return true;
}

}  // namespace

// Members are initialised in the order the class declares them, so contentType has to read
// entry.folder: the member folder is not set yet at that point.
TDavFileElement::TDavFileElement(const DavDirectoryEntry& entry, const std::string& reference)
    : creationDate(CreationDateText(entry.created)),
      lastModified(FormatFileTimeGmt(entry.modified)),
      contentType(entry.folder ? "httpd/unix-directory" : MimeTypeFromExtension(entry.name)),
      size(entry.size),
      folder(entry.folder) {
  std::string r = reference;
  // The slash goes on before encoding and only when missing: "/n/pics" becomes "/n/pics/", and
  // "/n/pics/" stays as it is.
  if (folder && (r.empty() || r.back() != '/')) r += '/';
  UrlEncode(r, href);
}

const std::string& TDavFileElement::ToXml() {
  xml = "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"";
  xml += kDavPrivateNamespace;
  xml += "\">\n<D:href>" + href + "</D:href>\n<D:propstat>\n<D:prop>\n";
  xml += "<lp1:creationdate>" + creationDate + "</lp1:creationdate>\n";
  if (!folder) xml += "<lp1:getcontentlength>" + std::to_string(static_cast<uint64_t>(size)) + "</lp1:getcontentlength>\n";
  xml += "<lp1:getlastmodified>" + lastModified + "</lp1:getlastmodified>\n";
  xml += "<lp1:getetag>\"" + creationDate + "\"</lp1:getetag>\n";
  xml += folder ? "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n" : "<lp1:resourcetype/>\n";
  xml +=
      "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/>"
      "</D:locktype></D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/>"
      "</D:locktype></D:lockentry></D:supportedlock><D:lockdiscovery/><D:getcontenttype>";
  xml += contentType;
  xml += "</D:getcontenttype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
  return xml;
}

int DavFileList::Fill(const std::string& localPath, const std::string& base, const std::string& hrefBase,
                      int depth) {
  base_ = base;
  // Destroys the elements of an earlier call, so pointers taken from elements() do not outlive a
  // new Fill.
  Clear();
  bool members = !base.empty() && base.back() == '/' && depth != 0;
  std::string path = localPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return 0;

  if (!members) {
    DavDirectoryEntry entry;
    std::string name = path.substr(path.rfind('/') + 1);
    if (name == ".." || name == "auth" || !ReadEntry(path, name, entry)) return 0;
    elements_.push_back(std::make_unique<TDavFileElement>(entry, hrefBase));
    return static_cast<int>(elements_.size());
  }

  DIR* dir = opendir(path.c_str());
  if (!dir) return 0;
  // The root is the one path that keeps its slash, so adding another would give "//name".
  std::string prefix = path == "/" ? "/" : path + "/";
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name == ".." || name == "auth") continue;
    DavDirectoryEntry entry;
    // An entry that cannot be read, such as a link whose target is gone, is skipped and the
    // listing goes on.
    if (!ReadEntry(name == "." ? path : prefix + name, name, entry)) continue;
    // "." stands for the folder itself and gets hrefBase unchanged. Members are appended directly,
    // so hrefBase must end with "/": "/n/pics/" and "a.jpg" give "/n/pics/a.jpg".
    elements_.push_back(std::make_unique<TDavFileElement>(entry, name == "." ? hrefBase : hrefBase + name));
  }
  closedir(dir);
  return static_cast<int>(elements_.size());
}

const std::string& DavFileList::ToXml() {
  xml_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">";
  for (auto& e : elements_) xml_ += e->ToXml();
  xml_ += "</D:multistatus>\n";
  return xml_;
}
