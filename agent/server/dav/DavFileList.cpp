/*
 * Lists a file, or a folder with its direct members, and writes the listing as the XML that
 * answers PROPFIND. Fill reads the metadata and hands each entry to Add, which keeps a small
 * record pointing into one shared href buffer. ToXml formats the records in one pass, while
 * elements() builds objects with their own texts on demand. Fill clears the earlier listing first,
 * so results belong to the latest call.
 */
#include "agent/server/dav/DavFileList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "agent/server/core/Element.h"
#include "agent/server/core/ServerUtils.h"
#include "agent/server/dav/DavLocks.h"
#include "agent/server/http/HttpResponse.h"

const char* const kDavPrivateNamespace = "urn:corvane:dav:props";

namespace {

std::string CreationDateText(std::time_t when) {
  char text[kDateTextSize];
  return std::string(text, IsoUtcTextTo(when, text));
}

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
  entry.modifiedNs = sx.stx_mtime.tv_nsec;
  entry.inode = sx.stx_ino;
  // The mask tells whether a birth time was delivered. Without this test a missing one would read
  // as zero and be shown as 1970.
  entry.created = (sx.stx_mask & STATX_BTIME) ? static_cast<std::time_t>(sx.stx_btime.tv_sec) : entry.modified;
  return true;
}

constexpr std::string_view kSupportedLock =
    "<D:supportedlock><D:lockentry><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/>"
    "</D:locktype></D:lockentry><D:lockentry><D:lockscope><D:shared/></D:lockscope><D:locktype><D:write/>"
    "</D:locktype></D:lockentry></D:supportedlock>";
constexpr std::string_view kContentTypeStart = "<D:getcontenttype>";
constexpr std::string_view kElementEnd =
    "</D:getcontenttype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
// An upper bound of one element's text besides its href and its active
// locks: the markup (at most 644 bytes, a file's), and the dates, the entity
// tag, the size's digits and the longest content type.
constexpr size_t kElementSize = 644 + 2 * kDateTextSize + kEntityTagSize + 24 + 32;

// An encoded href holds nothing that markup escapes; anything else goes the
// long way.
void AppendHref(std::string& out, std::string_view href) {
  for (char ch : href) {
    unsigned char c = static_cast<unsigned char>(ch);
    // One such character sends the whole href to the escaper. Nothing has been appended at this
    // point, so no part appears twice.
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>')
      return AppendXmlEscaped(out, href);
  }
  out.append(href);
}

// Writes the digits backwards from `end` and returns where they start: 305 stores 5, 0 and 3 and
// returns end - 3. The loop body runs before its test, so 0 gives one digit. The caller provides
// room for up to 20 digits, and no closing zero is written.
char* Digits(char* end, uint64_t value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// One response element of the multistatus document.
void AppendElement(std::string& out, std::string_view href, std::string_view creationDate,
                   std::string_view lastModified, std::string_view contentType, int64_t size, bool folder,
                   std::string_view entityTag, std::string_view activeLocks) {
  out += "<D:response xmlns:lp1=\"DAV:\" xmlns:lp2=\"";
  out += kDavPrivateNamespace;
  out += "\">\n<D:href>";
  AppendHref(out, href);
  out += "</D:href>\n<D:propstat>\n<D:prop>\n<lp1:creationdate>";
  out += creationDate;
  out += "</lp1:creationdate>\n";
  // A folder leaves out the length property instead of reporting a size of its own.
  if (!folder) {
    out += "<lp1:getcontentlength>";
    char digits[24];
    char* end = digits + sizeof digits;
    char* begin = Digits(end, static_cast<uint64_t>(size));
    out.append(begin, static_cast<size_t>(end - begin));
    out += "</lp1:getcontentlength>\n";
  }
  out += "<lp1:getlastmodified>";
  out += lastModified;
  out += "</lp1:getlastmodified>\n<lp1:getetag>";
  out += entityTag;
  out += "</lp1:getetag>\n";
  out += folder ? "<lp1:resourcetype><D:collection/></lp1:resourcetype>\n" : "<lp1:resourcetype/>\n";
  out += kSupportedLock;
  if (activeLocks.empty()) {
    out += "<D:lockdiscovery/>";
  } else {
    out += "<D:lockdiscovery>";
    // This is finished markup, so escaping it here would turn the elements into plain text.
    out += activeLocks;
    out += "</D:lockdiscovery>";
  }
  out += kContentTypeStart;
  out += contentType;
  out += kElementEnd;
}

// The wrapper type selects the constructor that takes the text as it is; a plain string would be
// encoded a second time.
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
      lastModified(FormatFileTimeGmt(entry.modified)),
      contentType(entry.folder ? "httpd/unix-directory" : MimeTypeFromExtension(entry.name)),
      entityTag(EntityTag(entry.inode, entry.size, entry.modified, entry.modifiedNs)),
      size(entry.size),
      folder(entry.folder) {
  // The empty test guards back(), and an empty folder href becomes "/".
  if (folder && (href.empty() || href.back() != '/')) href += '/';
}

void TDavFileElement::AppendXml(std::string& out) const {
  AppendElement(out, href, creationDate, lastModified, contentType, size, folder, entityTag, activeLocks);
}

// The returned reference points to the member, so the next call overwrites the text behind it.
const std::string& TDavFileElement::ToXml() {
  xml.clear();
  AppendXml(xml);
  return xml;
}

// base_ and xml_ are left alone: Fill sets the one itself, and ToXml replaces the other.
void DavFileList::Clear() {
  entries_.clear();
  hrefs_.clear();
  elements_.clear();
  elementsMade_ = false;
  activeLocks_.clear();
}

// The entry's href is the text just appended to `hrefs_`.
void DavFileList::Add(const DavDirectoryEntry& entry, const std::string& localPath) {
  Entry e;
  e.folder = entry.folder;
  // An href starts where the previous one ends: after a first href "/n/Store/" of 9 characters the
  // second starts at 9. Text must therefore reach hrefs_ only as the href of the entry added next.
  e.hrefStart = entries_.empty() ? 0 : entries_.back().hrefStart + entries_.back().hrefLength;
  // The slash goes in before the length is taken, so it counts as part of the href. The size test
  // keeps an empty href from being judged by the last character of the previous entry.
  if (e.folder && (hrefs_.size() == e.hrefStart || hrefs_.back() != '/')) hrefs_ += '/';
  e.hrefLength = hrefs_.size() - e.hrefStart;
  // The record keeps a view and no copy, so the type text has to outlive the list, as a literal
  // does.
  e.contentType = entry.folder ? std::string_view("httpd/unix-directory") : MimeTypeTextFromExtension(entry.name);
  e.size = entry.size;
  e.created = entry.created;
  e.modified = entry.modified;
  e.inode = entry.inode;
  e.modifiedNs = entry.modifiedNs;
  if (anyLocks_) {
    std::string text;
    for (const DavLock& lock : LockTable::Global().Covering(localPath)) AppendActiveLock(text, lock);
    if (!text.empty()) {
      // An index stays valid when the vector grows and moves its strings; a pointer would not.
      e.locks = static_cast<int>(activeLocks_.size());
      activeLocks_.push_back(std::move(text));
    }
  }
  entries_.push_back(e);
}

int DavFileList::Fill(const std::string& localPath, const std::string& base, const std::string& hrefBase,
                      int depth) {
  base_ = base;
  Clear();
  // Base "/n/a/" with depth 1 lists the members; depth 0, or the base "/n/a", gives the entry
  // alone.
  bool members = !base.empty() && base.back() == '/' && depth != 0;
  std::string path = localPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Only an empty input ends up empty here, because the loop above leaves "/" as it is.
  if (path.empty()) return 0;

  // Asked once per listing: without locks no entry costs a table look-up or a path of its own.
  anyLocks_ = !LockTable::Global().Empty();
  DavDirectoryEntry entry;
  // The resource asked for comes first, a folder before its members:
  // clients take the first response for the collection they listed.
  {
    std::string name = path.substr(path.rfind('/') + 1);
    if (!members && (name == ".." || name == "auth")) return 0;
    // A listing with members needs a real folder, so a file asked for with a final slash and depth
    // 1 gives no elements.
    if (!ReadEntry(AT_FDCWD, path.c_str(), name, entry) || (members && !entry.folder)) return 0;
    UrlEncodeHrefAppend(hrefBase, hrefs_);
    Add(entry, path);
    if (!members) return static_cast<int>(entries_.size());
  }

  DIR* dir = opendir(path.c_str());
  if (!dir) return 0;
  entries_.reserve(256);
  // Members are read relative to the open folder, which saves joining a path for each. The
  // descriptor belongs to `dir` and is closed with it.
  const int folder = dirfd(dir);
  std::string encodedBase;
  // Encoded once and copied in front of every member name. No slash is put between the two, so
  // hrefBase has to end with one when members are listed.
  UrlEncodeHref(hrefBase, encodedBase);
  hrefs_.reserve(4096);
  std::string memberPath;
  while (dirent* d = readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == ".." || name == "auth") continue;
    // An entry that vanished after readdir, or a link without a target, is skipped and the listing
    // goes on.
    if (!ReadEntry(folder, d->d_name, d->d_name, entry)) continue;
    hrefs_ += encodedBase;
    UrlEncodeHrefAppend(name, hrefs_);
    // Without locks the path stays empty, which is fine because Add does not read it then.
    if (anyLocks_) memberPath.assign(path).append("/").append(name);
    Add(entry, memberPath);
  }
  closedir(dir);
  return static_cast<int>(entries_.size());
}

std::vector<TDavFileElement>& DavFileList::elements() {
  if (!elementsMade_) {
    elements_.clear();
    elements_.reserve(entries_.size());
    for (const Entry& e : entries_) {
      // The name is not kept in the record and stays empty here, so the type the constructor
      // derives from it is replaced by the stored one below.
      DavDirectoryEntry entry;
      entry.folder = e.folder;
      entry.size = e.size;
      entry.created = e.created;
      entry.modified = e.modified;
      entry.inode = e.inode;
      entry.modifiedNs = e.modifiedNs;
      elements_.emplace_back(entry, TDavFileElement::EncodedHref{hrefs_.substr(e.hrefStart, e.hrefLength)});
      elements_.back().contentType = std::string(e.contentType);
      if (e.locks >= 0) elements_.back().activeLocks = activeLocks_[static_cast<size_t>(e.locks)];
    }
    elementsMade_ = true;
  }
  return elements_;
}

const std::string& DavFileList::ToXml() {
  size_t locks = 0;
  for (const std::string& text : activeLocks_) locks += text.size();
  // The text is built by appending, so the string taken here has to be empty. The size is worked
  // out from the entries, hrefs and lock texts to avoid growing it on the way.
  xml_ = TakeBodyRoom(64 + entries_.size() * kElementSize + 2 * hrefs_.size() + locks);
  xml_ += "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">";
  LastTimeText<IsoUtcTextTo> creation;
  LastTimeText<FormatFileTimeGmtTo> modified;
  // One buffer serves every entry, since AppendElement copies the tag before the next round
  // overwrites it.
  char tag[kEntityTagSize];
  for (const Entry& e : entries_) {
    std::string_view created = creation(e.created);
    AppendElement(
        xml_, std::string_view(hrefs_).substr(e.hrefStart, e.hrefLength), created, modified(e.modified),
        e.contentType, e.size, e.folder,
        std::string_view(tag, EntityTagTo(e.inode, e.size, e.modified, e.modifiedNs, tag)),
        e.locks >= 0 ? std::string_view(activeLocks_[static_cast<size_t>(e.locks)]) : std::string_view());
  }
  xml_ += "</D:multistatus>\n";
  return xml_;
}

std::string DavFileList::TakeXml() {
  ToXml();
  // Moving empties xml_ but not the entries, so a later ToXml can build the document again.
  return std::move(xml_);
}
