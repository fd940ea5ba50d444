// The multistatus document that answers PROPFIND: one response element per
// listed file or folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// What the listing needs to know of one directory entry.
struct DavDirectoryEntry {
  std::string name;
  bool folder = false;
  int64_t size = 0;
  std::time_t created = 0;
  std::time_t modified = 0;
  // For the entity tag: the inode and the nanoseconds of the modification.
  uint64_t inode = 0;
  int64_t modifiedNs = 0;
};

class TDavFileElement {
 public:
  TDavFileElement(const DavDirectoryEntry& entry, const std::string& href);
  // The same with an href that is URL-encoded already.
  struct EncodedHref {
    std::string text;
  };
  TDavFileElement(const DavDirectoryEntry& entry, EncodedHref href);
  const std::string& ToXml();
  // The same text appended to `out`, without keeping it.
  void AppendXml(std::string& out) const;

  std::string href;  // URL-encoded; a folder's ends with "/"
  std::string creationDate;
  std::string lastModified;
  std::string contentType;
  std::string entityTag;  // quoted
  // The activelock elements of the locks that reach the entry.
  std::string activeLocks;
  int64_t size = 0;
  bool folder = false;
  std::string xml;
};

class DavFileList {
 public:
  // Lists the file or folder at the local path. A base text ending with "/"
  // names a folder: with a depth other than 0 its members are listed too
  // (never deeper), after the folder itself, which always comes first.
  // Returns the number of elements.
  int Fill(const std::string& localPath, const std::string& base, const std::string& hrefBase, int depth);
  const std::string& ToXml();
  // The text of `ToXml`, handed over instead of kept.
  std::string TakeXml();
  void Clear();

  // The listing as one element per entry, made on the first call after Fill.
  std::vector<TDavFileElement>& elements();
  const std::string& base() const { return base_; }

 private:
  // One listed entry; its href lies in `hrefs_`. A listing of a large folder
  // keeps no text of its own per entry.
  struct Entry {
    size_t hrefStart = 0;
    size_t hrefLength = 0;
    std::string_view contentType;
    int64_t size = 0;
    std::time_t created = 0;
    std::time_t modified = 0;
    uint64_t inode = 0;
    int64_t modifiedNs = 0;
    bool folder = false;
    // Index into activeLocks_, or -1 while no lock reaches the entry.
    int locks = -1;
  };
  // `localPath` is the entry's own, for the locks that reach it.
  void Add(const DavDirectoryEntry& entry, const std::string& localPath);
  std::vector<std::string> activeLocks_;
  bool anyLocks_ = false;
  std::vector<Entry> entries_;
  std::string hrefs_;
  std::vector<TDavFileElement> elements_;
  bool elementsMade_ = false;
  std::string xml_;
  std::string base_;
};

// The namespace bound to the prefix lp2 in every response element.
extern const char* const kDavPrivateNamespace;
