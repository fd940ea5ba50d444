// The file-system back end of the online-disk service (node kind 9): one GET
// of its JSON web API per operation (list, mkdir, delete, copy, move). Paths
// come percent-encoded from the file-system service; a listing fills the
// shared entry array as a WebDAV listing of depth 1 would, the folder itself
// last.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/http/HttpClient.h"
#include "shell/storage/backend/CrvFile.h"
#include "shell/storage/backend/CrvFileSystemInterface.h"
#include "shell/storage/backend/Network.h"

class CCrvFsDiskApi : public virtual CNetwork, public virtual CCrvFileProvider, public CCrvFileSystemInterface {
 public:
  // The endpoint is the configured online-disk address (ServiceEndpoints).
  CCrvFsDiskApi();
  ~CCrvFsDiskApi() override = default;

  int _LIST(const std::string& path, const std::string& userName, const std::string& password) override;
  int _CREATE(const std::string& path, const std::string& userName, const std::string& password) override;
  int _DELETE(const std::string& path, const std::string& userName, const std::string& password) override;
  int _COPY(const std::string& source, const std::string& destination, const std::string& userName,
            const std::string& password) override;
  int _MOVE(const std::string& source, const std::string& destination, const std::string& userName,
            const std::string& password) override;

  void SetDiskApiEndpoint(const std::string& endpoint) { endpoint_ = endpoint; }
  // Time-outs (10 s resolve and connect, 60 s send and receive) and trust.
  platform::HttpOptions& DiskApiRequestOptions() { return options_; }
  // The listing's wait in 1 ms passes (10000 by default).
  void SetDiskApiListPasses(int passes) { listPasses_ = passes; }

 private:
  int Simple(const char* op, const std::string& url, std::initializer_list<long> success,
             const std::string& userName, const std::string& password);
  // The entries of a listing's JSON answer; 200, or -1 when it does not parse.
  int FillFromListing(const std::string& path, const std::string& answer);

  std::string endpoint_;
  platform::HttpOptions options_;
  int listPasses_ = 10000;
};
