// The WebDAV transfer back end (every node kind but the online disk): GET for
// downloads and download sessions, HEAD for probes, PUT for uploads and
// upload sessions, in blocks of 20000 bytes, in the caller's thread.
#pragma once

#include "shell/storage/backend/CrvFileTransferInterface.h"
#include "shell/storage/backend/Network.h"
#include "shell/storage/backend/TransferCore.h"

class CCrvFtWebDav : public virtual CNetwork, public CCrvFileTransferInterface {
 public:
  CCrvFtWebDav();
  // Closes an open session (given up).
  ~CCrvFtWebDav() override;

  int _EXIST(const std::string& url, const std::string& userName, const std::string& password) override;
  int _DOWNLOAD(const std::string& url, const std::string& localPath, const std::string& userName,
                const std::string& password, bool checkOnly) override;
  int _UPLOAD(const std::string& localPath, const std::string& url, const std::string& userName,
              const std::string& password) override;
  int _DOWNLOAD_SESSION_OPEN(const std::string& url, const std::string& userName, const std::string& password,
                             uint64_t* totalSize) override;
  int _DOWNLOAD_SESSION_READ(void* buffer, uint32_t count, uint32_t* bytesRead) override;
  int _UPLOAD_SESSION_OPEN(const std::string& url, const std::string& userName, const std::string& password,
                           uint64_t totalSize) override;
  int _UPLOAD_SESSION_WRITE(const void* buffer, uint32_t count, uint32_t* bytesWritten) override;
  int _SESSION_CLOSE(bool finish) override;

  // Time-outs and trust of every request.
  platform::HttpOptions& RequestOptions() { return core_.Options(); }
  // The open download session's answer gave its length.
  bool SizeAnnounced() const { return core_.SizeAnnounced(); }

 private:
  TransferCore core_;
};
