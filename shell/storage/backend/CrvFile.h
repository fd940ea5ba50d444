// One entry of a remote folder listing, and the entry array that a listing
// fills and the views read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CCrvFile {
 public:
  // `href` as the server sent it (percent-encoded path); `name` is its
  // decoded form. A "+" stays a "+": a path is not a form.
  CCrvFile(const std::string& href, int isFolder, const std::string& modifiedTime, const std::string& contentType,
           uint64_t size);
  virtual ~CCrvFile() = default;

  std::string name;
  std::string modifiedTime;
  std::string modifiedTimeCopy;
  std::string contentType;
  uint64_t size = 0;
  int isFolder = 0;
};

// Percent-decoding of an href path: "%XX" escapes only.
std::string DecodeHrefPath(const std::string& href);

class CCrvFileProvider {
 public:
  CCrvFileProvider() = default;
  virtual ~CCrvFileProvider() = default;
  CCrvFileProvider(const CCrvFileProvider&) = delete;
  CCrvFileProvider& operator=(const CCrvFileProvider&) = delete;

  void RemoveAll();
  void Add(std::unique_ptr<CCrvFile> file);
  // Cursor to the start, then as GetNextFile.
  CCrvFile* GetFirstFile();
  // The entry at the cursor (cursor advanced), or null after the last.
  CCrvFile* GetNextFile();
  size_t GetFileCount() const { return files_.size(); }

 protected:
  // A listing's hold on the array. While one is held no other listing of
  // this provider may start: the listing's wait runs the message pump,
  // which may call back in. It ends with the object.
  class ListingHold {
   public:
    explicit ListingHold(bool* flag) : flag_(flag) {}
    ~ListingHold() {
      if (flag_) *flag_ = false;
    }
    ListingHold(const ListingHold&) = delete;
    ListingHold& operator=(const ListingHold&) = delete;
    // False when another listing held the array.
    explicit operator bool() const { return flag_ != nullptr; }

   private:
    bool* flag_;
  };
  // A hold on the emptied array, or an empty hold (array untouched) while
  // another listing runs.
  ListingHold BeginListing();

 private:
  bool listingInProgress_ = false;
  std::vector<std::unique_ptr<CCrvFile>> files_;
  size_t cursor_ = 0;
};
