/*
 * Carries HTTP transfers between a server and local files or caller buffers, and turns each
 * outcome into a result code. SetUp makes the request; a whole-file transfer runs its block loop
 * inside one call, while a streamed one keeps its request in session_ from open through the reads
 * or writes to Close. Both paths share the same counters and speed window, so one core serves one
 * transfer at a time. The owner's abort flag is handed to the requests SetUp makes and is also
 * checked between blocks. A session call that fails closes the session itself.
 */
#include "shell/storage/backend/TransferCore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/fs/Files.h"
#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

using platform::HttpError;

namespace {

int64_t NowTick() {
  using namespace std::chrono;
  // Never 0, which marks a speed window that has not started.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

std::string Errno() { return std::strerror(errno); }

// A download's local file: written under a hidden temporary name beside the
// target, created exclusively and never through a link, and renamed over the
// target only once complete. Removed when not committed.
class LocalTarget {
 public:
  // Covers the early returns of a download: an uncommitted temporary file is closed and deleted.
  // After a successful Commit() temp_ is empty, so the renamed file is left alone.
  ~LocalTarget() {
    if (fd_ >= 0) close(fd_);
    if (!temp_.empty()) unlink(temp_.c_str());
  }

  bool Open(const std::string& target, std::string& error) {
    struct stat st {};
    // A rename cannot replace a folder with a file, so this is found before the request starts.
    // lstat does not follow links: a link to a folder passes, and Commit() replaces the link
    // itself.
    if (lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      error = "is a folder";
      return false;
    }
    std::filesystem::path t(target);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = ".";
      name.append(t.filename().string()).append(".part").append(std::to_string(random()));
      // For "docs/a.txt" this gives "docs/.a.txt.part" followed by a number. Staying in the same
      // folder keeps both names on one file system, which rename() needs.
      std::string temp = (t.parent_path().empty() ? std::filesystem::path(name) : t.parent_path() / name).string();
      fd_ = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temp_ = temp;
        target_ = target;
        return true;
      }
      if (errno != EEXIST) break;
    }
    error = Errno();
    return false;
  }

  bool Write(const void* data, size_t size, std::string& error) {
    if (platform::WriteAll(fd_, data, size)) return true;
    error = Errno();
    return false;
  }

  bool Commit(std::string& error) {
    int fd = fd_;
    // Given up before close(), since the destructor must not close the descriptor a second time,
    // even when close() fails.
    fd_ = -1;
    // Closing first brings out a late write error while the old target is still in place. On
    // failure temp_ keeps its name, so the destructor deletes the file.
    if (close(fd) != 0 || rename(temp_.c_str(), target_.c_str()) != 0) {
      error = Errno();
      return false;
    }
    temp_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  std::string temp_;
  std::string target_;
};

class LocalSource {
 public:
  ~LocalSource() {
    if (fd_ >= 0) close(fd_);
  }
  bool Open(const std::string& path, uint64_t& size) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // A folder can be opened for reading too, so the type is checked. A descriptor left open by a
    // failed check is closed by the destructor.
    if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  // Fills the buffer unless the file ends; -1 on a read error.
  ssize_t Read(char* buffer, size_t size) {
    size_t got = 0;
    // read() may return less than asked before the end of the file, so it is repeated; a short
    // result therefore means that the file ended.
    while (got < size) {
      ssize_t n = read(fd_, buffer + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }

 private:
  int fd_ = -1;
};

}  // namespace

TransferCore::TransferCore(const char* className, CCrvFileTransferInterface& owner)
    : className_(className), owner_(owner) {
  options_.timeouts.resolve = std::chrono::milliseconds(0);
  options_.timeouts.connect = std::chrono::milliseconds(60000);
  options_.timeouts.send = std::chrono::milliseconds(60000);
  options_.timeouts.receive = std::chrono::milliseconds(60000);
}

TransferCore::~TransferCore() = default;

std::string TransferCore::Name(const char* op) const { return className_ + "::" + op; }

std::unique_ptr<platform::HttpTransfer> TransferCore::SetUp(const char* op, const std::string& url, const char* verb,
                                                            const std::string& userName, const std::string& password,
                                                            bool probe) {
  if (!platform::ParseHttpUrl(url)) {
    LogText(SL_ERROR, FormatText("%s(): AfxParseURL() failed with arg: \"%s\"", Name(op).c_str(), url.c_str()));
    return nullptr;
  }
  // A copy, so the shorter connect limit of a probe does not stay in options_. The smaller value
  // wins: 60000 ms becomes 10000, but 5000 set through Options() stays 5000.
  platform::HttpOptions o = options_;
  o.userAgent = kUserAgent;
  if (probe) o.timeouts.connect = std::min(o.timeouts.connect, std::chrono::milliseconds(10000));
  // The callback holds a pointer to this core, so the request must not be used after the core is
  // gone.
  o.abortRequested = [this] { return owner_.IsAborted(); };
  auto request = std::make_unique<platform::HttpTransfer>(verb, url, std::move(o));
  AddBasicAuthorizationHeader(*request, userName, password);
  return request;
}

bool TransferCore::Shown() const {
  CCrvComnProgressDlg* sink = owner_.GetProgressSink();
  return sink && sink->IsProgressWindow();
}

void TransferCore::ResetCounters() {
  total_ = transferred_ = sinceMark_ = 0;
  // 0 lets the first Read() or Write() of a session start the speed window, so the time a caller
  // spends between the open and its first block does not lower the speed.
  markTick_ = 0;
}

void TransferCore::ProgressStart(uint64_t total) {
  total_ = total;
  transferred_ = 0;
  sinceMark_ = 0;
  speedText_ = "N/A";
  if (Shown()) {
    CCrvComnProgressDlg* sink = owner_.GetProgressSink();
    sink->SetFileRange(static_cast<int64_t>(total));
    sink->SetFilePos(0);
    sink->SetSpeedText("N/A");
  }
}

// The speed covers the bytes since the mark, not the whole transfer: 102400 bytes in 500 ms give
// 204800 B/s, written as "200.00 KB/s".
void TransferCore::ProgressStep(const char* op, const char* word, size_t n) {
  transferred_ += n;
  sinceMark_ += n;
  int64_t now = NowTick();
  int64_t elapsed = now - markTick_;
  // No time since the mark gives no speed: the text stays as it was.
  if (elapsed > 0) FormatTransferSpeed(speedText_, static_cast<float>(sinceMark_) / (elapsed / 1000.0f));
  // The dialog's speed text changes at most once per 500 ms window, while the log line and the
  // file position follow every block. The next window starts with no bytes.
  if (elapsed >= kSpeedWindow.count()) {
    markTick_ = now;
    sinceMark_ = 0;
    if (Shown()) owner_.GetProgressSink()->SetSpeedText(speedText_);
  }
  LogText(SL_DEBUG, FormatText("%s(): %s: %" PRIu64 " / %" PRIu64 " Speed: %s", Name(op).c_str(), word,
                               transferred_, total_, speedText_.c_str()));
  if (Shown()) owner_.GetProgressSink()->SetFilePos(static_cast<int64_t>(transferred_));
}

int TransferCore::Aborted(const char* op, platform::HttpTransfer& request) {
  LogText(SL_INFO, FormatText("%s(): %s::IsAborted() returned TRUE.", Name(op).c_str(), className_.c_str()));
  request.Abort();
  return 0;
}

int TransferCore::Failed(const char* op, platform::HttpTransfer& request, const std::string& message, int result) {
  LogText(SL_ERROR, FormatText("%s() failed with error msg: \"%s\"", Name(op).c_str(), message.c_str()));
  request.Abort();
  return result;
}

// The 2xx answers to an upload, such as 201 or 204, all become 200 and other statuses become 400;
// the real status of a refusal is only in the log.
int TransferCore::UploadStatus(const char* op, const platform::HttpTransfer& request) {
  long status = request.Reply().status;
  if (status >= 200 && status < 300) return 200;
  LogText(SL_ERROR, FormatText("%s(): CHttpFile::EndRequest() failed with status: \"%ld\"", Name(op).c_str(), status));
  return 400;
}

int TransferCore::EarlyAnswer(const char* op, platform::HttpTransfer& request) {
  int result = UploadStatus(op, request);
  // A refusal such as 403 has become 400 here. A 2xx is still a failure, because the server
  // answered without having received the whole content.
  if (result != 200) return result;
  return Failed(op, request, "the server answered before the whole body was sent", -2);
}

int TransferCore::ExistsInEitherForm(const std::string& target,
                                     const std::function<int(const std::string&)>& probe) {
  // Both "dir" and "dir/" are tried as "dir/" and then "dir"; at most one slash is taken off.
  bool slash = !target.empty() && target.back() == '/';
  std::string withSlash = slash ? target : target + "/";
  std::string withoutSlash = slash ? target.substr(0, target.size() - 1) : target;
  if (probe(withSlash) == 200) return 200;
  return probe(withoutSlash) == 200 ? 200 : 400;
}

int TransferCore::Probe(const char* op, platform::HttpTransfer& request) {
  HttpError e = request.Start();
  if (e == HttpError::kAborted) return Aborted(op, request);
  if (e != HttpError::kNone) return Failed(op, request, request.ErrorText(), 400);
  // The status comes back as it is, so a 404 is returned as 404, unlike in Download(), where it
  // becomes 400.
  return static_cast<int>(request.Reply().status);
}

int TransferCore::Download(const char* op, platform::HttpTransfer& request, const std::string& localPath) {
  LocalTarget file;
  std::string error;
  // Opened before the request starts, so a target that cannot be written costs no network traffic.
  if (!file.Open(localPath, error)) {
    LogText(SL_ERROR, FormatText("%s(): CFile::Open() failed with arg: \"%s\"", Name(op).c_str(), localPath.c_str()));
    return -1;
  }
  HttpError e = request.Start();
  if (e == HttpError::kAborted) return Aborted(op, request);
  if (e != HttpError::kNone) return Failed(op, request, request.ErrorText(), -2);
  long status = request.Reply().status;
  if (status != 200) {
    LogText(SL_ERROR,
            FormatText("%s(): CHttpFile::SendRequest() failed with error: \"%ld\"", Name(op).c_str(), status));
    return 400;
  }
  ProgressStart(request.Reply().ContentLength().value_or(0));
  markTick_ = NowTick();
  std::vector<char> block(kBlockSize);
  for (;;) {
    size_t got = 0;
    e = request.Read(block.data(), block.size(), got);
    // An abort seen with data in hand drops the block and, through the LocalTarget destructor, the
    // temporary file. With no data the body has ended, and the finished file is kept.
    if (e == HttpError::kAborted || (e == HttpError::kNone && got > 0 && owner_.IsAborted()))
      return Aborted(op, request);
    if (e != HttpError::kNone) return Failed(op, request, request.ErrorText(), -2);
    if (got == 0) break;
    if (!file.Write(block.data(), got, error)) return Failed(op, request, error, -1);
    ProgressStep(op, "Downloaded", got);
    if (got < block.size()) break;
  }
  if (!file.Commit(error)) return Failed(op, request, error, -1);
  return 200;
}

int TransferCore::Upload(const char* op, platform::HttpTransfer& request, const std::string& localPath,
                         const std::string& head, const std::string& tail) {
  LocalSource file;
  uint64_t size = 0;
  if (!file.Open(localPath, size)) {
    LogText(SL_ERROR, FormatText("%s(): CFile::Open() failed with arg: \"%s\"", Name(op).c_str(), localPath.c_str()));
    return -1;
  }
  ProgressStart(size);
  markTick_ = NowTick();
  // The length is fixed before the first byte: a head of 100, a file of 5000 and a tail of 40
  // announce 5140. Progress counts the 5000 alone.
  request.SetStreamedBody(head.size() + size + tail.size());
  HttpError e = request.Start();
  if (e == HttpError::kNone && !head.empty()) e = request.Write(head.data(), head.size());
  std::vector<char> block(kBlockSize);
  while (e == HttpError::kNone) {
    ssize_t got = file.Read(block.data(), block.size());
    if (got < 0) return Failed(op, request, Errno(), -1);
    if (got == 0) break;
    if (owner_.IsAborted()) return Aborted(op, request);
    e = request.Write(block.data(), static_cast<size_t>(got));
    if (e == HttpError::kUsage) return Failed(op, request, "the local file grew while it was sent", -1);
    if (e == HttpError::kNone) ProgressStep(op, "Uploaded", static_cast<size_t>(got));
  }
  if (e == HttpError::kNone && !tail.empty()) e = request.Write(tail.data(), tail.size());
  if (e == HttpError::kNone) e = request.Finish();
  if (e == HttpError::kNone) return UploadStatus(op, request);
  if (e == HttpError::kAnsweredEarly) return EarlyAnswer(op, request);
  if (e == HttpError::kAborted) return Aborted(op, request);
  // Finish() found fewer bytes sent than were announced from the size read at open.
  if (e == HttpError::kShortBody) return Failed(op, request, "the local file shrank while it was sent", -1);
  return Failed(op, request, request.ErrorText(), -2);
}

int TransferCore::OpenDownloadSession(const char* op, std::unique_ptr<platform::HttpTransfer> request,
                                      uint64_t* totalSize) {
  // The request must not be null. It becomes the session before it starts, so the failure paths
  // can use it and Close() can release it.
  session_ = std::move(request);
  uploading_ = false;
  HttpError e = session_->Start();
  ResetCounters();
  sizeAnnounced_ = e == HttpError::kNone && session_->Reply().ContentLength().has_value();
  if (e == HttpError::kNone) {
    ProgressStart(session_->Reply().ContentLength().value_or(0));
    // The value is 0 both for an empty file and for an answer without a length; SizeAnnounced()
    // tells them apart.
    if (totalSize) *totalSize = total_;
  }
  int result = 200;
  if (e == HttpError::kAborted) {
    result = Aborted(op, *session_);
  } else if (e != HttpError::kNone) {
    result = Failed(op, *session_, session_->ErrorText(), -2);
  } else if (session_->Reply().status != 200) {
    LogText(SL_ERROR, FormatText("%s(): CHttpFile::SendRequest() failed with error: \"%ld\"", Name(op).c_str(),
                                 session_->Reply().status));
    result = 400;
  }
  // Comes last, because it destroys the request that the branches above still read.
  if (result != 200) Close(false);
  return result;
}

int TransferCore::Read(const char* op, void* buffer, uint32_t count, uint32_t* bytesRead) {
  LogText(SL_INFO, FormatText("%s() invoked...", Name(op).c_str()));
  if (bytesRead) *bytesRead = 0;
  if (!session_ || uploading_) {
    // An aborted session was already closed by the call that noticed the abort, so a later call
    // still answers 0 rather than an error.
    if (owner_.IsAborted()) return 0;
    LogText(SL_ERROR, FormatText("%s() failed with error msg: \"%s\"", Name(op).c_str(), "no download session is open"));
    return -2;
  }
  if (markTick_ == 0) markTick_ = NowTick();
  size_t got = 0;
  HttpError e = session_->Read(buffer, count, got);
  // For a request of more than 0 bytes, a count of 0 with result 200 is the end of the body.
  if (bytesRead) *bytesRead = static_cast<uint32_t>(got);
  int result = 200;
  if (e == HttpError::kAborted || (e == HttpError::kNone && got > 0 && owner_.IsAborted())) {
    result = Aborted(op, *session_);
  } else if (e != HttpError::kNone) {
    result = Failed(op, *session_, session_->ErrorText(), -2);
  } else if (got > 0) {
    ProgressStep(op, "Downloaded", got);
  }
  if (result != 200) Close(false);
  return result;
}

int TransferCore::OpenUploadSession(const char* op, std::unique_ptr<platform::HttpTransfer> request,
                                    uint64_t totalSize, const std::string& head, const std::string& tail) {
  session_ = std::move(request);
  uploading_ = true;
  tail_ = tail;
  ResetCounters();
  ProgressStart(totalSize);
  // totalSize is the caller's content without head and tail. The caller must write exactly that
  // many bytes, since the announced length cannot change once the request has started.
  session_->SetStreamedBody(head.size() + totalSize + tail.size());
  HttpError e = session_->Start();
  if (e == HttpError::kNone && !head.empty()) e = session_->Write(head.data(), head.size());
  int result = 200;
  if (e == HttpError::kAborted) {
    result = Aborted(op, *session_);
  } else if (e == HttpError::kAnsweredEarly) {
    result = EarlyAnswer(op, *session_);
  } else if (e != HttpError::kNone) {
    result = Failed(op, *session_, session_->ErrorText(), -2);
  }
  if (result != 200) Close(false);
  return result;
}

int TransferCore::Write(const char* op, const void* buffer, uint32_t count, uint32_t* bytesWritten) {
  LogText(SL_INFO, FormatText("%s() invoked...", Name(op).c_str()));
  if (bytesWritten) *bytesWritten = 0;
  if (!session_ || !uploading_) {
    if (owner_.IsAborted()) return 0;
    LogText(SL_ERROR, FormatText("%s() failed with error msg: \"%s\"", Name(op).c_str(), "no upload session is open"));
    return -2;
  }
  if (markTick_ == 0) markTick_ = NowTick();
  HttpError e = session_->Write(buffer, count);
  if (bytesWritten) *bytesWritten = count;
  int result = 200;
  if (e == HttpError::kAborted || (e == HttpError::kNone && owner_.IsAborted())) {
    result = Aborted(op, *session_);
  } else if (e == HttpError::kUsage) {
    result = Failed(op, *session_, "more bytes than the size given at open", -1);
  } else if (e == HttpError::kAnsweredEarly) {
    result = EarlyAnswer(op, *session_);
  } else if (e != HttpError::kNone) {
    result = Failed(op, *session_, session_->ErrorText(), -2);
  } else {
    ProgressStep(op, "Uploaded", count);
  }
  if (result != 200) {
    if (bytesWritten && e != HttpError::kNone && e != HttpError::kAborted) *bytesWritten = 0;
    Close(false);
  }
  return result;
}

// The flag matters only for an upload; a download is released the same way with either value.
int TransferCore::Close(bool finish) {
  LogText(SL_INFO, FormatText("%s::_SESSION_CLOSE() invoked...", className_.c_str()));
  int result = 200;
  if (session_) {
    const char* closeOp = "_SESSION_CLOSE";
    if (finish && uploading_ && owner_.IsAborted()) {
      // An upload cancelled before its end is given up, never reported as
      // complete: the caller must not take the target as written.
      result = Aborted(closeOp, *session_);
    } else if (finish && uploading_) {
      // The tail is part of the announced length, so it goes out before Finish(). With 1000 bytes
      // announced at open and 900 written, Finish() reports a short body and the result is -1.
      HttpError e = tail_.empty() ? HttpError::kNone : session_->Write(tail_.data(), tail_.size());
      if (e == HttpError::kNone) e = session_->Finish();
      if (e == HttpError::kNone) {
        result = UploadStatus(closeOp, *session_);
      } else if (e == HttpError::kAborted) {
        result = Aborted(closeOp, *session_);
      } else if (e == HttpError::kAnsweredEarly) {
        result = EarlyAnswer(closeOp, *session_);
      } else if (e == HttpError::kShortBody) {
        result = Failed(closeOp, *session_, "fewer bytes than the size given at open", -1);
      } else {
        result = Failed(closeOp, *session_, session_->ErrorText(), -2);
      }
    }
    // Reached whatever the outcome, so a failed finish cannot be repeated on the same request and
    // the core is free for another open.
    session_.reset();
  }
  uploading_ = false;
  ResetCounters();
  return result;
}
