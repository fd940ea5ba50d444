// The transfer back end of the online-disk service (node kind 9). Until its
// web API client is built, it answers as an unreachable service would:
// probes 400, transfers and session opens -2.
#pragma once

#include "shell/storage/CrvFileTransferInterface.h"
#include "shell/storage/Utils.h"

class CCrvFtDiskApi : public virtual CNetwork, public CCrvFileTransferInterface {
 public:
  ~CCrvFtDiskApi() override = default;

  int _EXIST(const std::string& path, const std::string& userName, const std::string& password) override;
  int _DOWNLOAD(const std::string& path, const std::string& localPath, const std::string& userName,
                const std::string& password, bool checkOnly) override;
  int _UPLOAD(const std::string& localPath, const std::string& path, const std::string& userName,
              const std::string& password) override;
  int _DOWNLOAD_SESSION_OPEN(const std::string& path, const std::string& userName, const std::string& password,
                             uint64_t* totalSize) override;
  int _DOWNLOAD_SESSION_READ(void* buffer, uint32_t count, uint32_t* bytesRead) override;
  int _UPLOAD_SESSION_OPEN(const std::string& path, const std::string& userName, const std::string& password,
                           uint64_t totalSize) override;
  int _UPLOAD_SESSION_WRITE(const void* buffer, uint32_t count, uint32_t* bytesWritten) override;
  int _SESSION_CLOSE(bool finish) override;
};
