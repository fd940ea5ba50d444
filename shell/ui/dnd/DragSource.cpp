/*
 * Turns a selection into a TransferRecord and the record into local copies. CreateTransferRecord
 * walks the selected folders through an IRemoteLister; StageRecord later makes the folders and
 * pulls the files through streams into a stage folder. StagingJob runs that on its own thread,
 * wrapping the streams to watch for cancelling and to count progress. EngineFileStream turns the
 * engine's asynchronous download into blocking Open and Read calls, with a block shared by reader
 * and action. Open must succeed before Read is called, and a stage folder's name carries the
 * process identity that the later clean-up relies on.
 */
#include "shell/ui/dnd/DragSource.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/fs/Files.h"
#include "platform/fs/Locations.h"
#include "shell/storage/engine/CrvComnActionTransfer.h"
#include "shell/storage/engine/CrvComnManager.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"
#include "shell/storage/services/CrvFileSystemService.h"
#include "shell/ui/browse/FolderListing.h"
#include "shell/ui/dnd/DropEffects.h"
#include "shell/ui/dnd/TransferSources.h"

namespace fs = std::filesystem;

int NodeRemoteLister::List(const CNodeItem& node, const std::string& path, std::vector<CCrvFile>& out) {
  CCrvFileSystemService service;
  int status = service._LIST(node, path);
  // Cleared on failure too, so a caller never sees entries of an earlier listing. The entries are
  // copied out because the service ends with this call.
  out.clear();
  if (status == 200)
    for (CCrvFile* f = service.GetFirstFile(); f; f = service.GetNextFile()) out.push_back(*f);
  return status;
}

namespace {

// Lists `rel` (a folder path relative to `base`, ending in "/") and below.
bool ListRemoteDir(const CNodeItem& node, const std::string& base, const std::string& rel, int depth,
                   IRemoteLister& lister, TransferRecord& record, std::vector<TransferEntry>& files,
                   std::string* error) {
  // The selected folder itself counts as depth 1. The limit also ends the recursion when the
  // node's folders lead back into themselves.
  if (depth > kMaxFolderDepth) {
    if (error) *error = "folders nested too deep";
    return false;
  }
  // A folder is recorded before anything below it, so StageRecord can make the folders in list
  // order.
  record.entries.push_back({rel, true, 0});
  std::vector<CCrvFile> entries;
  const std::string path = base + rel;
  int status = lister.List(node, path, entries);
  if (status != 200) {
    if (error) *error = FormatText("the listing of \"%s\" failed (%d)", path.c_str(), status);
    return false;
  }
  const std::string own = OwnEntryPath(NodeNumber(node.nodeKind), node.nodeName, path);
  // Subfolders wait until this listing is worked through, so a folder's own files come before
  // those of its subfolders. With "a/" holding "b/" and "x", the files come out as "a/x", then
  // "a/b/y".
  std::vector<std::string> subfolders;
  for (const auto& f : entries) {
    std::string leaf;
    if (ClassifyEntry(own, f.name, &leaf) != EntryVerdict::kChild) continue;
    if (f.isFolder) subfolders.push_back(rel + leaf + "/");
    else files.push_back({rel + leaf, false, f.size});
  }
  for (const auto& sub : subfolders)
    if (!ListRemoteDir(node, base, sub, depth + 1, lister, record, files, error)) return false;
  return true;
}

}  // namespace

std::optional<TransferRecord> CreateTransferRecord(const CNodeItem& node, const std::string& currentFolder,
                                                   const std::vector<ViewItemData>& selectedRows, int preferredEffect,
                                                   uint64_t viewId, IRemoteLister& lister, std::string* error) {
  LogText(SL_INFO, "CSkyfoldView::CreateOleDataSource() invoked...");
  TransferRecord record;
  record.nodeTitle = node.title;
  record.sourceFolder = currentFolder;
  record.instance = TransferSources::Instance();
  record.sourceView = viewId;
  record.preferredEffect = preferredEffect;
  // Files are kept apart while the walk adds folders straight to the record, and are appended at
  // the end. Selecting the file "x" and the folder "a/" with "y" in it gives the entries "a/",
  // "x", "a/y", so a file's folder is there before the file is written.
  std::vector<TransferEntry> files;
  bool parentSkipped = false;
  for (const auto& row : selectedRows) {
    if (row.kind == ITEM_PARENT && !parentSkipped) {
      parentSkipped = true;
      continue;
    }
    if (row.kind == ITEM_FOLDER) {
      // The closing slash marks a folder; StageRecord uses it as the prefix that finds the entries
      // below this name.
      record.names.push_back(row.name + "/");
      if (!ListRemoteDir(node, currentFolder, row.name + "/", 1, lister, record, files, error)) {
        LogText(SL_ERROR, FormatText("CSkyfoldView::CreateOleDataSource(): ListRemoteDir() failed: %s",
                                     error ? error->c_str() : ""));
        return std::nullopt;
      }
    } else if (row.kind == ITEM_FILE) {
      record.names.push_back(row.name);
      files.push_back({row.name, false, row.size});
    }
  }
  record.entries.insert(record.entries.end(), files.begin(), files.end());
  if (record.entries.empty()) {
    LogText(SL_WARNING, "CSkyfoldView::CreateOleDataSource(): uFileCount == 0 !");
    if (error) *error = "nothing selected";
    return std::nullopt;
  }
  return record;
}

namespace {

// The stage folders of this run; emptied at exit.
class StagedFolders {
 public:
  ~StagedFolders() { RemoveAll(); }
  void Add(const fs::path& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    folders_.push_back(folder);
  }
  void RemoveAll() {
    // The list is swapped out under the lock and deleted after it, so a slow deletion does not
    // hold up Add. A second call finds an empty list and does nothing.
    std::vector<fs::path> folders;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      folders.swap(folders_);
    }
    for (const auto& folder : folders) {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<fs::path> folders_;
};

StagedFolders& Staged() {
  // Made on first use, and destroyed when the program exits normally, which removes the folders
  // through the destructor.
  static StagedFolders folders;
  return folders;
}

}  // namespace

namespace {

// NewStageFolder writes this prefix and ParseStageName looks for it; folders made under another
// prefix would no longer be recognised as leftovers.
constexpr const char* kStagePrefix = "staged-";

// When a process started (field 22 of its stat line, clock ticks after the
// machine's start); nothing when it does not run.
std::optional<unsigned long long> ProcessStart(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name (field 2) may hold spaces and parentheses.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // The text after the last parenthesis starts with field 3, so the loop counts from 3 and leaves
  // field 22 in `field`.
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(rest >> field)) return std::nullopt;
  if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(field);
}

// At most 19 digits, because the largest such number, 9999999999999999999, still fits 64 bits
// unsigned and std::stoull cannot overflow on it.
bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos;
}

// "staged-PID-START-XXXXXX", as NewStageFolder names its folders.
bool ParseStageName(const std::string& name, pid_t* pid, unsigned long long* start) {
  // In "staged-4321-98765-Ab3xYz" the process number starts at a = 7, the dashes lie at b = 11 and
  // c = 17, and the tail is the six characters after that. The outputs are written only when the
  // whole name fits.
  const std::string prefix = kStagePrefix;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const size_t a = prefix.size();
  const size_t b = name.find('-', a);
  if (b == std::string::npos) return false;
  const size_t c = name.find('-', b + 1);
  if (c == std::string::npos) return false;
  const std::string p = name.substr(a, b - a), t = name.substr(b + 1, c - b - 1), tail = name.substr(c + 1);
  if (!AllDigits(p) || !AllDigits(t) || tail.size() != 6) return false;
  for (char ch : tail)
    if (!std::isalnum(static_cast<unsigned char>(ch))) return false;
  const unsigned long long number = std::stoull(p);
  // The number must be a positive value that a 32-bit pid_t can hold, or the cast would change it.
  if (number == 0 || number > 0x7fffffffULL) return false;
  *pid = static_cast<pid_t>(number);
  *start = std::stoull(t);
  return true;
}

}  // namespace

std::optional<fs::path> NewStageFolder() {
  fs::path dir = platform::Locations::PrivateTempDir();
  if (dir.empty()) return std::nullopt;
  // Read once, since a process's start time does not change while it runs.
  static const std::optional<unsigned long long> started = ProcessStart(getpid());
  // Without the start time the name could not tell this process from a later one with the same
  // number, so no folder is made.
  if (!started) return std::nullopt;
  std::string name =
      (dir / (kStagePrefix + std::to_string(getpid()) + "-" + std::to_string(*started) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in the string's own buffer and makes the folder for this
  // user alone, so `name` holds the real path from here on.
  if (!mkdtemp(name.data())) return std::nullopt;
  Staged().Add(name);
  return fs::path(name);
}

void RemoveStagedCopies() { Staged().RemoveAll(); }

int RemoveLeftoverStagedCopies() {
  const fs::path dir = platform::Locations::PrivateTempDir();
  if (dir.empty()) return 0;
  // The folders are collected first and removed afterwards, so the directory is not changed while
  // it is being walked. An error during the walk ends it, and what was found until then is still
  // removed.
  std::vector<fs::path> leftovers;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    pid_t pid = 0;
    unsigned long long start = 0;
    if (!ParseStageName(it->path().filename().string(), &pid, &start)) continue;
    // Only real folders of this user; a link is never followed.
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    const std::optional<unsigned long long> running = ProcessStart(pid);
    // Both values must match. If process 4321 runs but started at 120000, the folder
    // "staged-4321-98765-Ab3xYz" belongs to an earlier process and goes.
    if (running && *running == start) continue;  // its program still runs
    leftovers.push_back(it->path());
  }
  int removed = 0;
  for (const auto& folder : leftovers) {
    std::error_code rc;
    fs::remove_all(folder, rc);
    if (rc) {
      LogText(SL_WARNING, FormatText("RemoveLeftoverStagedCopies(): \"%s\" could not be removed: %s", folder.c_str(),
                                     rc.message().c_str()));
      continue;
    }
    LogText(SL_INFO, FormatText("RemoveLeftoverStagedCopies(): removed \"%s\", left by a program that no longer runs",
                                folder.c_str()));
    ++removed;
  }
  return removed;
}

namespace {

// One file through its stream into `local`; the transfer result.
int StageFile(IFileStream& stream, const fs::path& local, uint64_t listedSize) {
  uint64_t announced = 0;
  int r = stream.Open(&announced);
  if (r != TRANSFER_OPEN) return r == TRANSFER_ABORTED ? TRANSFER_ABORTED : TRANSFER_FAILED;
  // The announced size wins over the listed one, since the listing may be older than the file.
  // When both are 0 the size is unknown or empty, and the end of the stream is accepted at
  // whatever length it has.
  const uint64_t expected = announced != 0 ? announced : listedSize;
  fs::path part = local;
  part += ".part";
  // O_EXCL refuses a part file that already exists, so nothing is overwritten or written through a
  // link. Mode 0600 keeps the copy to this user.
  int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogText(SL_ERROR, FormatText("StageFile(): \"%s\" could not be made: %s", part.c_str(), std::strerror(errno)));
    return TRANSFER_FAILED;
  }
  std::vector<char> buffer(64 * 1024);
  uint64_t total = 0;
  // Stays at failed unless the loop says otherwise, so a failed write or an overrun can simply
  // break out.
  int result = TRANSFER_FAILED;
  for (;;) {
    uint32_t got = 0;
    r = stream.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
    if (r != TRANSFER_OPEN && r != TRANSFER_DELIVERED) {
      result = r == TRANSFER_ABORTED ? TRANSFER_ABORTED : TRANSFER_FAILED;
      break;
    }
    // The count comes from the stream; the cap keeps the write inside the buffer whatever it
    // claims.
    if (got > buffer.size()) got = static_cast<uint32_t>(buffer.size());
    // Written before the end is looked at, because the last read may bring bytes together with
    // TRANSFER_DELIVERED.
    if (got && !platform::WriteAll(fd, buffer.data(), got)) break;
    total += got;
    if (r == TRANSFER_DELIVERED) {
      // The end: only all of the file counts as delivered.
      if (total == expected || (expected == 0 && announced == 0 && listedSize == 0)) result = TRANSFER_DELIVERED;
      else
        LogText(SL_ERROR, FormatText("StageFile(): the stream of \"%s\" ended after %llu of %llu bytes",
                                     local.c_str(), static_cast<unsigned long long>(total),
                                     static_cast<unsigned long long>(expected)));
      break;
    }
    // More bytes than expected cannot become a whole file, so reading stops here: with 1000
    // expected, a first block of 65536 already ends it as failed.
    if (total > expected && expected != 0) break;
  }
  // Flushed before the rename, so the final name does not appear for data the disk refused.
  bool synced = fsync(fd) == 0;
  close(fd);
  std::error_code ec;
  if (result == TRANSFER_DELIVERED && synced) {
    fs::rename(part, local, ec);
    if (!ec) return TRANSFER_DELIVERED;
    result = TRANSFER_FAILED;
  }
  // Reached on every way but the successful rename, so no part file is meant to stay. A complete
  // stream whose flush failed is turned into a failure below.
  fs::remove(part, ec);
  return result == TRANSFER_DELIVERED ? TRANSFER_FAILED : result;
}

}  // namespace

StageOutcome StageRecord(const TransferRecord& record, const CNodeItem& node, const fs::path& folder,
                         const FileStreamOpener& open) {
  StageOutcome out;
  // Runs parallel to record.entries; the check of the names below relies on equal indexes.
  out.results.assign(record.entries.size(), TRANSFER_NOT_STARTED);
  for (size_t i = 0; i < record.entries.size(); ++i) {
    const auto& e = record.entries[i];
    // A path that is not plain and relative could lead out of the stage folder, so it fails by
    // itself and the other entries go on.
    if (!IsPlainRelativePath(e.path)) {
      out.results[i] = TRANSFER_FAILED;
      continue;
    }
    // Folder entries end in a slash, which is cut off: "a/b/" becomes "a/b" below the stage
    // folder.
    fs::path local = folder / e.path.substr(0, e.folder ? e.path.size() - 1 : e.path.size());
    if (e.folder) {
      std::error_code ec;
      fs::create_directories(local, ec);
      out.results[i] = ec ? TRANSFER_FAILED : TRANSFER_DELIVERED;
      continue;
    }
    // Each file has a stream of its own.
    std::unique_ptr<IFileStream> stream = open(node, record.sourceFolder + e.path);
    out.results[i] = TRANSFER_OPEN;
    out.results[i] = stream ? StageFile(*stream, local, e.size) : TRANSFER_FAILED;
    // An abort ends the whole run, unlike a failure, after which the next entry is tried. The rest
    // is marked aborted so that no result stays at "not started".
    if (out.results[i] == TRANSFER_ABORTED) {
      for (size_t j = i + 1; j < record.entries.size(); ++j) out.results[j] = TRANSFER_ABORTED;
      break;
    }
  }
  out.complete = true;
  // A name is delivered only when its own entry and all below it arrived. If "docs/b" failed,
  // "docs/" is left out even though "docs/a" is there; "docs2/x" does not count toward it, as the
  // compared prefix includes the slash.
  for (const auto& name : record.names) {
    std::string top = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    bool whole = true;
    for (size_t i = 0; i < record.entries.size(); ++i) {
      const std::string& p = record.entries[i].path;
      bool below = p == name || (name.back() == '/' && p.compare(0, name.size(), name) == 0);
      if (below && out.results[i] != TRANSFER_DELIVERED) whole = false;
    }
    if (whole) out.delivered.push_back((folder / top).string());
    else out.complete = false;
  }
  return out;
}

// Held by both the reader and the action through shared_ptr, so either side may go first.
// `request` and `reply` pass the turn between the two threads.
struct EngineFileStream::Shared {
  platform::Event request{platform::Event::Reset::Auto};
  platform::Event reply{platform::Event::Reset::Auto};
  // -1 means that no answer has been given; it is set back before each request.
  int replyCode = -1;
  uint64_t total = 0;
  // The action writes here, never into the reader's memory.
  std::vector<char> buffer;
  uint32_t got = 0;
  std::mutex mutex;
  // Set while the action lives and cleared by its destructor, both under `mutex`; hold the mutex
  // while using it.
  CCrvComnAction* action = nullptr;
  std::atomic<bool> gone{false};
  std::shared_ptr<SessionDownloadShake> shake;
};

namespace {

class StagedSessionDownload : public CCrvComnActionSessionDownload {
 public:
  StagedSessionDownload(const std::string& path, const CNodeItem& node,
                        std::shared_ptr<EngineFileStream::Shared> shared)
      : CCrvComnActionSessionDownload(FormatText("\"%s\"", path.c_str()), path, &node, &shared->request,
                                      &shared->reply, &shared->replyCode),
        shared_(std::move(shared)) {
    // The base class gets plain addresses inside the shared block, for the size here and for the
    // events and the reply code above. The action's own shared_ptr keeps them valid after the
    // reader has gone.
    SetTotalSizeAddress(&shared_->total);
    shared_->shake = GetStreamRequest();
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->action = this;
  }
  ~StagedSessionDownload() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->action = nullptr;
    // Set before the reply is signalled, so a reader woken by it already sees that the action is
    // gone and does not wait out the stall limit.
    shared_->gone = true;
    shared_->reply.Set();
  }

 private:
  std::shared_ptr<EngineFileStream::Shared> shared_;
};

}  // namespace

EngineFileStream::EngineFileStream(CCrvComnManager& engine, const CNodeItem& node, const std::string& remotePath,
                                   std::chrono::milliseconds stall)
    : engine_(engine), node_(node), path_(remotePath), stall_(stall), shared_(std::make_shared<Shared>()) {}

EngineFileStream::~EngineFileStream() {
  if (ended_) return;
  // The action's destructor takes the same mutex, so the action cannot disappear between the test
  // and Abort.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->action) shared_->action->Abort();
}

// Waits in slices of 50 ms and adds them up; the default limit of 120 s is reached after 2400
// empty slices. The limit holds for one answer, not for the whole file.
int EngineFileStream::WaitReply() {
  auto waited = std::chrono::milliseconds(0);
  const auto slice = std::chrono::milliseconds(50);
  while (!shared_->reply.WaitFor(slice)) {
    waited += slice;
    if (waited >= stall_) {
      LogText(SL_ERROR, FormatText("EngineFileStream: no answer for \"%s\"; it is given up", path_.c_str()));
      // The action may still be running, so the stream is left unfinished and the destructor
      // aborts it.
      ended_ = false;
      return TRANSFER_ABORTED;
    }
  }
  int code = shared_->replyCode;
  if (code == -1 && shared_->gone) return TRANSFER_ABORTED;  // dropped unrun
  return code;
}

int EngineFileStream::Open(uint64_t* announced) {
  *announced = 0;
  // Reset before the action is registered, because the engine's thread may answer at once and its
  // code must not be overwritten.
  shared_->replyCode = -1;
  auto action = std::make_unique<StagedSessionDownload>(path_, node_, shared_);
  if (!engine_.RegisterAction(action.release())) {
    ended_ = true;
    return TRANSFER_FAILED;
  }
  int code = WaitReply();
  if (code != COMN_REPLY_MORE) {
    // A stall comes back as TRANSFER_ABORTED with the action still there; only then does ended_
    // stay false, which leaves the abort to the destructor.
    ended_ = code != TRANSFER_ABORTED || shared_->gone;
    return code == COMN_ACTION_ABORTED ? TRANSFER_ABORTED : TRANSFER_FAILED;
  }
  *announced = shared_->total;
  return TRANSFER_OPEN;
}

int EngineFileStream::Read(void* buffer, uint32_t size, uint32_t* got) {
  *got = 0;
  if (ended_ || !shared_->shake) return TRANSFER_FAILED;
  // Sized before the request, since the action receives a pointer into this buffer and resizing it
  // afterwards could move the memory.
  shared_->buffer.resize(size);
  shared_->got = 0;
  shared_->replyCode = -1;
  shared_->shake->Request(shared_->buffer.data(), size, &shared_->got);
  int code = WaitReply();
  // Both answers may carry bytes, the last one included. They are copied to the caller only now,
  // after the action has handed over its turn.
  if (code == COMN_REPLY_MORE || code == COMN_ACTION_DONE) {
    *got = std::min(shared_->got, size);
    std::memcpy(buffer, shared_->buffer.data(), *got);
  }
  if (code == COMN_REPLY_MORE) return TRANSFER_OPEN;
  ended_ = code != TRANSFER_ABORTED || shared_->gone;
  if (code == COMN_ACTION_DONE) return TRANSFER_DELIVERED;
  return code == COMN_ACTION_ABORTED ? TRANSFER_ABORTED : TRANSFER_FAILED;
}

// A stream of the job: nothing begins, and nothing more is read, once the
// job is cancelled.
class StagingJob::Stream : public IFileStream {
 public:
  Stream(std::unique_ptr<IFileStream> inner, StagingJob& job, const std::string& path)
      : inner_(std::move(inner)), job_(job) {
    std::lock_guard<std::mutex> lock(job_.currentMutex_);
    // Starts the progress afresh for this file, so Current() does not show the previous file's
    // bytes under the new path.
    job_.current_ = FileProgress{path, 0, 0};
  }
  int Open(uint64_t* announced) override {
    *announced = 0;
    // Tested before the missing inner stream: Run passes none once the job is cancelled, and that
    // must read as aborted, which ends the run, not as failed, which would move on to the next
    // file.
    if (job_.cancelled_) return TRANSFER_ABORTED;
    if (!inner_) return TRANSFER_FAILED;
    const int r = inner_->Open(announced);
    // Locked only after the inner call has returned, so Current() does not wait for the peer.
    std::lock_guard<std::mutex> lock(job_.currentMutex_);
    job_.current_.size = *announced;
    return r;
  }
  int Read(void* buffer, uint32_t size, uint32_t* got) override {
    *got = 0;
    if (job_.cancelled_) return TRANSFER_ABORTED;
    int r = inner_->Read(buffer, size, got);
    {
      std::lock_guard<std::mutex> lock(job_.currentMutex_);
      job_.current_.bytes += *got;
    }
    // Counts streams that reported their end. StageFile checks the size after this, so the count
    // shows progress and the outcome tells what arrived.
    if (r == TRANSFER_DELIVERED) ++job_.filesStaged_;
    return r;
  }

 private:
  std::unique_ptr<IFileStream> inner_;
  StagingJob& job_;
};

StagingJob::FileProgress StagingJob::Current() const {
  std::lock_guard<std::mutex> lock(currentMutex_);
  return current_;
}

StagingJob::StagingJob(TransferRecord record, const CNodeItem& node, fs::path folder)
    : record_(std::move(record)), node_(node), folder_(std::move(folder)) {
  for (const auto& e : record_.entries)
    if (!e.folder) ++files_;
}

std::shared_ptr<StagingJob> StagingJob::Start(TransferRecord record, const CNodeItem& node) {
  auto engine = std::make_unique<CCrvComnManager>();
  if (!engine->Start()) return nullptr;
  // The opener keeps a plain pointer, because the engine itself moves into the job further down.
  // The job's destructor joins the thread before it stops the engine, so the pointer stays valid
  // for the streams.
  CCrvComnManager* e = engine.get();
  auto job = Start(std::move(record), node, [e](const CNodeItem& n, const std::string& path) {
    return std::make_unique<EngineFileStream>(*e, n, path);
  });
  // Without a job the engine stops here; with one it lives as long as it.
  if (job) job->engine_ = std::move(engine);
  return job;
}

std::shared_ptr<StagingJob> StagingJob::Start(TransferRecord record, const CNodeItem& node, FileStreamOpener open) {
  std::optional<fs::path> folder = NewStageFolder();
  if (!folder) {
    LogText(SL_ERROR, "StagingJob: no folder for the staged copies");
    return nullptr;
  }
  std::shared_ptr<StagingJob> job(new StagingJob(std::move(record), node, *folder));
  // The thread touches only what the job was built with; the job's owner
  // joins it before anything of the job goes.
  job->thread_ = std::thread([raw = job.get(), open = std::move(open)] { raw->Run(open); });
  return job;
}

void StagingJob::Run(FileStreamOpener open) {
  // Cutting off the source folder turns the remote path back into the path the record uses:
  // "/data/a/x" with the source folder "/data/" shows as "a/x".
  outcome_ = StageRecord(record_, node_, folder_, [&](const CNodeItem& node, const std::string& path) {
    return std::make_unique<Stream>(cancelled_ ? nullptr : open(node, path), *this,
                                    path.substr(std::min(path.size(), record_.sourceFolder.size())));
  });
  if (!outcome_.complete) {
    std::string left;
    for (const auto& name : record_.names) {
      const std::string top = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
      if (std::find(outcome_.delivered.begin(), outcome_.delivered.end(), (folder_ / top).string()) ==
          outcome_.delivered.end())
        left += (left.empty() ? "\"" : ", \"") + name + "\"";
    }
    LogText(SL_WARNING, FormatText("StagingJob: %zu of %zu items arrived whole%s; left out: %s",
                                   outcome_.delivered.size(), record_.names.size(),
                                   cancelled_ ? " (cancelled)" : "", left.c_str()));
  }
  // Stored after outcome_ is complete. The release pairs with the acquire in Done(), so a thread
  // that sees true also sees the whole outcome.
  done_.store(true, std::memory_order_release);
  ended_.Set();
}

StagingJob::~StagingJob() {
  // The order matters: cancelling lets the thread end soon, joining makes sure nothing writes into
  // the folder or uses the engine any more, and only then do the engine and the copies go.
  Cancel();
  if (thread_.joinable()) thread_.join();
  if (engine_) engine_->Stop();
  if (!handedOut_) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

// The event is of the manual kind, so it stays set and later waits return at once. Done() catches
// a job that ended just as the time ran out.
bool StagingJob::WaitFor(std::chrono::milliseconds wait) { return ended_.WaitFor(wait) || Done(); }

void StagingJob::Cancel() {
  if (Done()) return;
  // Set before the engine is told, so that when the current download breaks off, the streams that
  // would follow already find the job cancelled.
  cancelled_ = true;
  if (engine_) engine_->Cancel();
}
