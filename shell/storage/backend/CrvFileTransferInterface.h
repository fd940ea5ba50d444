// Moving file contents between the local disk and a node: whole-file
// downloads and uploads, existence and reachability probes, and streamed
// sessions handed over one buffer at a time. Results: 200 success (or, for
// probes, the server's status), 400 generic failure, 0 aborted, -1 local file
// failure, -2 transport failure. Sizes are 64-bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/http/HttpClient.h"
#include "shell/storage/backend/CrvComnProgressDlg.h"

class CCrvFileTransferInterface {
 public:
  CCrvFileTransferInterface() = default;
  virtual ~CCrvFileTransferInterface() = default;
  CCrvFileTransferInterface(const CCrvFileTransferInterface&) = delete;
  CCrvFileTransferInterface& operator=(const CCrvFileTransferInterface&) = delete;

  // The check-only download of the source.
  virtual int _CHECK_ONLINE(const std::string& source, const std::string& userName, const std::string& password);
  virtual int _EXIST(const std::string& target, const std::string& userName, const std::string& password) = 0;
  // `localPath` empty for a check-only request.
  virtual int _DOWNLOAD(const std::string& source, const std::string& localPath, const std::string& userName,
                        const std::string& password, bool checkOnly) = 0;
  virtual int _UPLOAD(const std::string& localPath, const std::string& target, const std::string& userName,
                      const std::string& password) = 0;
  virtual int _DOWNLOAD_SESSION_OPEN(const std::string& source, const std::string& userName,
                                     const std::string& password, uint64_t* totalSize) = 0;
  virtual int _DOWNLOAD_SESSION_READ(void* buffer, uint32_t count, uint32_t* bytesRead) = 0;
  virtual int _UPLOAD_SESSION_OPEN(const std::string& target, const std::string& userName,
                                   const std::string& password, uint64_t totalSize) = 0;
  virtual int _UPLOAD_SESSION_WRITE(const void* buffer, uint32_t count, uint32_t* bytesWritten) = 0;
  // TRUE completes an upload; FALSE releases a download or gives an upload up.
  virtual int _SESSION_CLOSE(bool finish) = 0;

  // From any thread: the running transfer ends after its current block (a
  // wait on the network ends at once). Never cleared.
  void Abort();
  bool IsAborted() const { return aborted_.load() != 0; }

  void SetProgressSink(CCrvComnProgressDlg* sink) { progressSink_ = sink; }
  CCrvComnProgressDlg* GetProgressSink() const { return progressSink_; }

 private:
  CCrvComnProgressDlg* progressSink_ = nullptr;
  std::atomic<int> aborted_{0};
};

// The speed line of a transfer: "%.2f B/s", "KB/s", "MB/s" or "GB/s", moving
// up a unit while the value is above 700.
void FormatTransferSpeed(std::string& out, float bytesPerSecond);

// Adds Basic credentials (user:password in UTF-8) unless the request already
// has an "Authorization" header.
void AddBasicAuthorizationHeader(platform::HttpTransfer& request, const std::string& userName,
                                 const std::string& password);
