/*
 * Moves an upload from the connection to the disk. BodyStream hands out what the connection's
 * buffer already holds before it waits on the socket, and notes a status when nothing comes.
 * UploadFile writes either into the existing file or into a new one that gets the target's name
 * only in Commit; Abort, also run by the destructor and before each open, drops what was not
 * committed.
 */
#include "agent/server/dav/UploadSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "agent/server/http/RecvBuffer.h"
#include "platform/fs/Files.h"

bool BodyStream::WaitForData() {
  TAsyncSocket* socket = buffer_.socket();
  if (!socket) {
    failure_ = 400;
    return false;
  }
  // The wait is split in two: 1500 gives 1 and 500.
  int r = socket->WaitReadable(waitMs_ / 1000, waitMs_ % 1000);
  if (r == 0) return true;
  failure_ = r == 1 ? 408 : 400;
  return false;
}

size_t BodyStream::Read(char* out, size_t max) {
  if (max == 0) return 0;
  if (buffer_.fill() > 0) {
    size_t take = std::min(max, static_cast<size_t>(buffer_.fill()));
    std::memcpy(out, buffer_.data(), take);
    buffer_.Consume(static_cast<int>(take));
    return take;
  }
  if (!WaitForData()) return 0;
  int n = buffer_.socket()->Recv(out, max);
  if (n <= 0) {
    failure_ = 400;
    return 0;
  }
  return static_cast<size_t>(n);
}

bool BodyStream::FillBuffer() {
  // A line that never ends stops here with 400 once the buffer is full.
  if (buffer_.fill() >= RecvBuffer::kMaxFill) {
    failure_ = 400;
    return false;
  }
  if (!WaitForData()) return false;
  if (buffer_.Fill() <= 0) {
    failure_ = 400;
    return false;
  }
  return true;
}

// The offset counts from the first unconsumed byte, so 0 means an empty line.
int BodyStream::FindLineEnd() {
  for (;;) {
    const char* data = buffer_.data();
    for (int i = 0; i + 1 < buffer_.fill(); ++i)
      if (data[i] == '\r' && data[i + 1] == '\n') return i;
    if (!FillBuffer()) return -1;
  }
}

namespace {
// "a.txt" gives ".", "/a.txt" gives "/".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// ".<name>.upload-<pid>-<n>" in the target's folder.
std::string HiddenNameBeside(const std::string& target) {
  // The counter keeps names apart between threads, the process id between processes.
  static std::atomic<unsigned> counter{0};
  size_t slash = target.rfind('/');
  return FolderOf(target) + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".upload-" +
         std::to_string(getpid()) + "-" + std::to_string(++counter);
}
}  // namespace

bool UploadFile::Create(const std::string& target) {
  Abort();
  struct stat existing {};
  bool exists = stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return false;
  target_ = target;
  inPlace_ = false;
  // An unnamed file leaves nothing behind when the upload fails; file
  // systems without them get a hidden temporary name beside the target.
  fd_ = open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  unnamed_ = fd_ >= 0;
  if (fd_ < 0) {
    temporary_ = HiddenNameBeside(target);
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
  }
  // The mask drops the file type: 0100640 becomes 0640.
  if (exists) fchmod(fd_, existing.st_mode & 07777);
  return true;
}

bool UploadFile::OpenInPlace(const std::string& target, int64_t offset) {
  Abort();
  struct stat existing {};
  if (offset < 0 || stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return false;
  fd_ = open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) return false;
  if (lseek(fd_, offset, SEEK_SET) != offset) {
    Abort();
    return false;
  }
  target_ = target;
  inPlace_ = true;
  return true;
}

bool UploadFile::Write(const char* data, size_t length) { return fd_ >= 0 && platform::WriteAll(fd_, data, length); }

bool UploadFile::Commit() {
  if (fd_ < 0) return false;
  // The bytes are already in the target, so closing is all that is left.
  if (inPlace_) {
    bool ok = close(fd_) == 0;
    fd_ = -1;
    return ok;
  }
  bool ok = true;
  if (unnamed_) {
    // Give the unnamed file a hidden name, then rename it over the target.
    temporary_ = HiddenNameBeside(target_);
    std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // linkat cannot replace an existing name, hence the detour over a hidden one.
    ok = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0;
    // Cleared so that the unlink below cannot remove a file this call did not make.
    if (!ok) temporary_.clear();
  }
  // close stands first so that it runs even when linking failed.
  ok = close(fd_) == 0 && ok;
  fd_ = -1;
  if (ok) ok = rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok && !temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  return ok;
}

void UploadFile::Abort() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!inPlace_ && !temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}
