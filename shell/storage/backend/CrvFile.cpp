/*
 * Builds file entries from server hrefs and keeps them in a list with one shared cursor. A listing
 * begins by clearing the list, Add appends to it, and GetFirstFile and GetNextFile walk it.
 */
#include "shell/storage/backend/CrvFile.h"

#include "common/Utils.h"

// For example "/a+b%20c" becomes "/a%2Bb%20c" and decodes to "/a+b c".
std::string DecodeHrefPath(const std::string& href) {
  // Utils::UrlDecode reads "+" as a space, as a form would; in a path it is
  // a plus sign, so it is handed over escaped.
  std::string escaped;
  escaped.reserve(href.size());
  for (char c : href) {
    if (c == '+')
      escaped += "%2B";
    else
      escaped += c;
  }
  return Utils::UrlDecode(escaped);
}

CCrvFile::CCrvFile(const std::string& href, int isFolder_, const std::string& modifiedTime_,
                   const std::string& contentType_, uint64_t size_)
    : modifiedTime(modifiedTime_),
      modifiedTimeCopy(modifiedTime_),
      contentType(contentType_),
      size(size_),
      isFolder(isFolder_) {
  if (!href.empty()) name = DecodeHrefPath(href);
}

void CCrvFileProvider::RemoveAll() {
  files_.clear();
  cursor_ = 0;
}

// A second call during a listing gets a hold on null and leaves the entries alone.
CCrvFileProvider::ListingHold CCrvFileProvider::BeginListing() {
  if (listingInProgress_) return ListingHold(nullptr);
  listingInProgress_ = true;
  RemoveAll();
  return ListingHold(&listingInProgress_);
}

void CCrvFileProvider::Add(std::unique_ptr<CCrvFile> file) { files_.push_back(std::move(file)); }

CCrvFile* CCrvFileProvider::GetFirstFile() {
  cursor_ = 0;
  return GetNextFile();
}

// The list keeps ownership, so the pointer is valid until RemoveAll. Nested walks would disturb
// each other's cursor.
CCrvFile* CCrvFileProvider::GetNextFile() {
  if (cursor_ >= files_.size()) return nullptr;
  return files_[cursor_++].get();
}
