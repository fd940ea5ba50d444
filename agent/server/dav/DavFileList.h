// The multistatus document that answers PROPFIND: one response element per
// listed file or folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// What the listing needs to know of one directory entry.
struct DavDirectoryEntry {
  std::string name;
  bool folder = false;
  int64_t size = 0;
  std::time_t created = 0;
  std::time_t modified = 0;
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
  int64_t size = 0;
  bool folder = false;
  std::string xml;
};

class DavFileList {
 public:
  // Lists the file or folder at the local path. A base text ending with "/"
  // names a folder: with a depth other than 0 its members are listed too
  // (never deeper). Returns the number of elements.
  int Fill(const std::string& localPath, const std::string& base, const std::string& hrefBase, int depth);
  const std::string& ToXml();
  // The text of `ToXml`, handed over instead of kept.
  std::string TakeXml();
  void Clear() { elements_.clear(); }

  std::vector<TDavFileElement>& elements() { return elements_; }
  const std::string& base() const { return base_; }

 private:
  std::vector<TDavFileElement> elements_;
  std::string xml_;
  std::string base_;
};

// The namespace bound to the prefix lp2 in every response element.
extern const char* const kDavPrivateNamespace;
