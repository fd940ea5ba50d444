// The file-system back end of the online-disk service (node kind 9). Until
// its web API client is built, it answers every operation as an unreachable
// service would: a listing with a transport failure (-2), the other
// operations with a failed request (-1).
#pragma once

#include "shell/storage/CrvFile.h"
#include "shell/storage/CrvFileSystemInterface.h"
#include "shell/storage/Utils.h"

class CCrvFsDiskApi : public virtual CNetwork, public virtual CCrvFileProvider, public CCrvFileSystemInterface {
 public:
  ~CCrvFsDiskApi() override = default;

  int _LIST(const std::string& path, const std::string& userName, const std::string& password) override;
  int _CREATE(const std::string& path, const std::string& userName, const std::string& password) override;
  int _DELETE(const std::string& path, const std::string& userName, const std::string& password) override;
  int _COPY(const std::string& source, const std::string& destination, const std::string& userName,
            const std::string& password) override;
  int _MOVE(const std::string& source, const std::string& destination, const std::string& userName,
            const std::string& password) override;
};
