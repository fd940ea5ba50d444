// What the transfer back ends share: the request set-up, the block loops of
// whole-file downloads and uploads, the session state of streamed transfers,
// and the progress and speed reports. A back end owns one core and gives it
// its class name for the log lines and the request of each operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/HttpClient.h"
#include "shell/storage/backend/CrvFileTransferInterface.h"

class TransferCore {
 public:
  static constexpr size_t kBlockSize = 20000;
  static constexpr std::chrono::milliseconds kSpeedWindow{500};
  static constexpr const char* kUserAgent = "CorvaneShell@Windows";

  TransferCore(const char* className, CCrvFileTransferInterface& owner);
  ~TransferCore();

  // Time-outs (connect 60 s, 10 s for probes; send and receive 60 s) and
  // trust of every request.
  platform::HttpOptions& Options() { return options_; }

  // The request of an operation with Basic credentials; null (logged) when
  // the URL is not an http or https URL.
  std::unique_ptr<platform::HttpTransfer> SetUp(const char* op, const std::string& url, const char* verb,
                                                const std::string& userName, const std::string& password,
                                                bool probe);

  // A probe: the answer's status, 400 for a network failure, 0 aborted.
  int Probe(const char* op, platform::HttpTransfer& request);
  // Whether the target is there, as a folder or a file: 200 when `probe`
  // answers 200 for it with a "/" at its end (tried first) or without one;
  // else 400.
  static int ExistsInEitherForm(const std::string& target, const std::function<int(const std::string&)>& probe);
  // GET to a local file: written beside it under a temporary name (created
  // exclusively, never through a link) and renamed into place only when the
  // whole answer has arrived; on failure the target is left as it was.
  int Download(const char* op, platform::HttpTransfer& request, const std::string& localPath);
  // The local file's bytes as the request body, between `head` and `tail`.
  int Upload(const char* op, platform::HttpTransfer& request, const std::string& localPath,
             const std::string& head = {}, const std::string& tail = {});

  int OpenDownloadSession(const char* op, std::unique_ptr<platform::HttpTransfer> request, uint64_t* totalSize);
  int Read(const char* op, void* buffer, uint32_t count, uint32_t* bytesRead);
  int OpenUploadSession(const char* op, std::unique_ptr<platform::HttpTransfer> request, uint64_t totalSize,
                        const std::string& head = {}, const std::string& tail = {});
  int Write(const char* op, const void* buffer, uint32_t count, uint32_t* bytesWritten);
  int Close(bool finish);

  bool SessionOpen() const { return session_ != nullptr; }
  // The open download session's answer gave its length (Content-Length).
  bool SizeAnnounced() const { return session_ != nullptr && !uploading_ && sizeAnnounced_; }

 private:
  bool Shown() const;
  void ProgressStart(uint64_t total);
  void ProgressStep(const char* op, const char* word, size_t n);
  int Aborted(const char* op, platform::HttpTransfer& request);
  int Failed(const char* op, platform::HttpTransfer& request, const std::string& message, int result);
  int UploadStatus(const char* op, const platform::HttpTransfer& request);
  int EarlyAnswer(const char* op, platform::HttpTransfer& request);
  std::string Name(const char* op) const;
  void ResetCounters();

  std::string className_;
  CCrvFileTransferInterface& owner_;
  platform::HttpOptions options_;

  std::unique_ptr<platform::HttpTransfer> session_;
  bool uploading_ = false;
  bool sizeAnnounced_ = false;
  std::string tail_;
  uint64_t total_ = 0;
  uint64_t transferred_ = 0;
  uint64_t sinceMark_ = 0;
  int64_t markTick_ = 0;
  std::string speedText_ = "N/A";
};
