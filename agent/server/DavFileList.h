// The multistatus document that answers PROPFIND: one response element per
// listed file or folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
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
  const std::string& ToXml();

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
  void Clear() { elements_.clear(); }

  const std::vector<std::unique_ptr<TDavFileElement>>& elements() const { return elements_; }
  const std::string& base() const { return base_; }

 private:
  std::vector<std::unique_ptr<TDavFileElement>> elements_;
  std::string xml_;
  std::string base_;
};

// The namespace bound to the prefix lp2 in every response element.
extern const char* const kDavPrivateNamespace;
