// What the upload handlers (PUT and the multipart POST) share: reading a
// request body from the connection's buffer and socket with a wait before
// every read, and writing an uploaded file under a temporary name that takes
// the real name only once the file is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class RecvBuffer;

class BodyStream {
 public:
  BodyStream(RecvBuffer& buffer, int waitMs) : buffer_(buffer), waitMs_(waitMs) {}

  // Up to `max` bytes of the body: those in the buffer first, else one read
  // from the socket after waiting for data. 0 when nothing came; failure()
  // then tells why.
  size_t Read(char* out, size_t max);
  // One more read into the connection's buffer (after the wait); false when
  // nothing came or the buffer is full.
  bool FillBuffer();
  // Makes the buffer hold a CR LF, reading as needed; its offset, or -1.
  int FindLineEnd();

  // 408 when the peer sent nothing within the wait, 400 when it closed or
  // the socket failed, 0 while nothing failed.
  int failure() const { return failure_; }
  void Fail(int status) { failure_ = status; }
  RecvBuffer& buffer() { return buffer_; }

 private:
  bool WaitForData();

  RecvBuffer& buffer_;
  int waitMs_;
  int failure_ = 0;
};

class UploadFile {
 public:
  UploadFile() = default;
  ~UploadFile() { Abort(); }
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  // A new file that will replace `target` on Commit (an existing target
  // keeps its permission bits). False when it cannot be made, also when the
  // target is a folder.
  bool Create(const std::string& target);
  // The existing file itself, written from `offset` on (a ranged upload).
  bool OpenInPlace(const std::string& target, int64_t offset);
  bool Write(const char* data, size_t length);
  // Puts the file in place; false (nothing replaced) when that failed.
  bool Commit();
  // Drops a file not yet committed.
  void Abort();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool inPlace_ = false;
  bool unnamed_ = false;
  std::string target_;
  std::string temporary_;
};
