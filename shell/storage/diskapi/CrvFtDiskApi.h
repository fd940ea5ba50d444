// The transfer back end of the online-disk service (node kind 9): a GET of
// "/cvapi/get/" for every download and probe, and a multipart form POST to
// "/cvapi/upLoad/" for every upload, on the shared transfer core (blocks,
// progress, sessions). Paths: downloads and probes get them percent-encoded,
// uploads as the user sees them.
#pragma once

#include <string>

#include "shell/storage/backend/CrvFileTransferInterface.h"
#include "shell/storage/backend/Network.h"
#include "shell/storage/backend/TransferCore.h"

// The multipart form around the file's bytes in an upload to `destination`:
// the field "path" holds its folder (up to and including the last "/"), the
// field "file" its name. A double quote, CR or LF in the name is sent as
// %22, %0D or %0A, so the name cannot break out of its header.
struct DiskApiUploadForm {
  static constexpr const char* kBoundary = "---CrVsHeLlBoUnDaRy";
  std::string boundary;
  std::string head;
  std::string tail;
  std::string ContentType() const { return "multipart/form-data; boundary=" + boundary; }
  // The text that must not occur in the framed data: "--" and the boundary.
  std::string Delimiter() const { return "--" + boundary; }
};
DiskApiUploadForm MakeDiskApiUploadForm(const std::string& destination,
                                        const std::string& boundary = DiskApiUploadForm::kBoundary);

class CCrvFtDiskApi : public virtual CNetwork, public CCrvFileTransferInterface {
 public:
  // The endpoint is the configured online-disk address (ServiceEndpoints).
  CCrvFtDiskApi();
  // Closes an open session (given up).
  ~CCrvFtDiskApi() override;

  int _EXIST(const std::string& path, const std::string& userName, const std::string& password) override;
  // A check-only request answered 500 (the service's answer for a folder)
  // counts as found: 200.
  int _DOWNLOAD(const std::string& path, const std::string& localPath, const std::string& userName,
                const std::string& password, bool checkOnly) override;
  int _UPLOAD(const std::string& localPath, const std::string& path, const std::string& userName,
              const std::string& password) override;
  int _DOWNLOAD_SESSION_OPEN(const std::string& path, const std::string& userName, const std::string& password,
                             uint64_t* totalSize) override;
  int _DOWNLOAD_SESSION_READ(void* buffer, uint32_t count, uint32_t* bytesRead) override;
  int _UPLOAD_SESSION_OPEN(const std::string& path, const std::string& userName, const std::string& password,
                           uint64_t totalSize) override;
  // A buffer that would complete the form's boundary is not sent: the
  // session is given up and the result is 400.
  int _UPLOAD_SESSION_WRITE(const void* buffer, uint32_t count, uint32_t* bytesWritten) override;
  int _SESSION_CLOSE(bool finish) override;

  void SetDiskApiEndpoint(const std::string& endpoint) { endpoint_ = endpoint; }
  platform::HttpOptions& DiskApiRequestOptions() { return core_.Options(); }
  // The open download session's answer gave its length.
  bool DiskApiSizeAnnounced() const { return core_.SizeAnnounced(); }

 private:
  std::unique_ptr<platform::HttpTransfer> SetUpUpload(const char* op, const DiskApiUploadForm& form,
                                                      const std::string& userName, const std::string& password);

  TransferCore core_;
  std::string endpoint_;
  // The open upload session's delimiter and the last bytes written, so that
  // a delimiter split between two writes is found too.
  std::string sessionDelimiter_;
  std::string sessionCarry_;
};
