// The navigation of a view between the folders of one node. A listing runs
// away from the user-interface thread (the lister starts it and its answer
// comes back through OnListed on the user-interface thread); while one runs,
// a new navigation or a refresh is deferred - the latest one wins - and
// started when the running listing has answered, so two listings never fill
// the rows together. An answer that is not the running listing's is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/ui/browse/FolderListing.h"

class CCrvFile;

class IFolderLister {
 public:
  virtual ~IFolderLister() = default;
  // Starts the listing of `path`; its answer is FolderNavigator::OnListed
  // with the same ticket.
  virtual void StartListing(uint64_t ticket, const std::string& path) = 0;
};

// Counts overlapping operations: busy while any of them runs.
class BusyCount {
 public:
  void Enter() { ++count_; }
  void Leave() {
    if (count_ > 0) --count_;
  }
  bool IsBusy() const { return count_ > 0; }
  int Count() const { return count_; }

 private:
  int count_ = 0;
};

struct NavigationOutcome {
  std::string path;
  int status = 0;  // 200 success, else the listing's status; the rows stay
};

class FolderNavigator {
 public:
  enum class Start { kStarted, kDeferred, kRefused };

  explicit FolderNavigator(IFolderLister& lister) : lister_(lister) {}

  // The node whose folders are walked: its kind and node name decide the
  // name of the listed folder's own entry.
  void SetNode(int nodeKind, const std::string& nodeName);

  // Lists `path` ("/" or empty: the root). A path with ".", ".." or empty
  // segments, or deeper than kMaxFolderDepth, is refused.
  Start Navigate(const std::string& path);
  // Lists again the folder the view shows or is about to show: during a
  // listing the folder being listed (or the deferred one).
  Start Refresh();
  Start Up() { return Navigate(ParentFolderPath(current_)); }
  // Opens a row: a folder goes down into it, the parent-folder row up; a
  // file is no navigation (kRefused).
  Start OpenRow(size_t row);

  // The answer of a listing; the entries as the service filled them.
  void OnListed(uint64_t ticket, int status, const std::vector<const CCrvFile*>& entries);

  // Called on the user-interface thread after every answer that was applied.
  void SetOnDone(std::function<void(const NavigationOutcome&)> onDone) { onDone_ = std::move(onDone); }

  bool HasListing() const { return hasListing_; }
  bool IsListing() const { return running_.has_value(); }
  const std::string& CurrentPath() const { return current_; }
  const std::vector<ListingRow>& Rows() const { return rows_; }
  const std::optional<std::string>& DeferredPath() const { return deferred_; }

 private:
  struct Running {
    uint64_t ticket;
    std::string path;
  };
  void StartNow(const std::string& path);

  IFolderLister& lister_;
  int nodeKind_ = 0;
  std::string nodeName_;
  uint64_t nextTicket_ = 1;
  std::optional<Running> running_;
  std::optional<std::string> deferred_;
  bool hasListing_ = false;
  std::string current_ = "/";
  std::vector<ListingRow> rows_;
  std::function<void(const NavigationOutcome&)> onDone_;
};
