// The WebDAV file-system back end (every node kind but the online disk):
// PROPFIND listings parsed into the shared entry array, and MKCOL, DELETE,
// COPY and MOVE, against full URLs built by the file-system service.
#pragma once

#include "platform/http/HttpClient.h"
#include "shell/storage/backend/CrvFile.h"
#include "shell/storage/backend/CrvFileSystemInterface.h"
#include "shell/storage/backend/Network.h"

class CCrvFsWebDav : public virtual CNetwork, public virtual CCrvFileProvider, public CCrvFileSystemInterface {
 public:
  CCrvFsWebDav();
  ~CCrvFsWebDav() override = default;

  int _LIST(const std::string& target, const std::string& userName, const std::string& password) override;
  int _CREATE(const std::string& target, const std::string& userName, const std::string& password) override;
  int _DELETE(const std::string& target, const std::string& userName, const std::string& password) override;
  int _COPY(const std::string& source, const std::string& destination, const std::string& userName,
            const std::string& password) override;
  int _MOVE(const std::string& source, const std::string& destination, const std::string& userName,
            const std::string& password) override;

  // Time-outs and trust of every request (defaults: 10 s resolve and
  // connect, 60 s send and receive, the system's CAs).
  platform::HttpOptions& RequestOptions() { return options_; }
  // The listing's wait in 1 ms passes (10000 by default).
  void SetListPasses(int passes) { listPasses_ = passes; }

 private:
  int Simple(const char* op, const char* method, const std::string& url, const std::string* destination,
             const std::string& depth, std::initializer_list<long> success, const std::string& userName,
             const std::string& password);
  platform::HttpOptions OptionsFor(const std::string& userName, const std::string& password) const;

  platform::HttpOptions options_;
  int listPasses_ = 10000;
};

// The path (with any query) of an href that is an absolute URL; any other
// href as it is.
std::string HrefPath(const std::string& href);
