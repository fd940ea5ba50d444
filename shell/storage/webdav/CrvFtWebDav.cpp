#include "shell/storage/webdav/CrvFtWebDav.h"

#include "shell/storage/log/LogFormat.h"
#include "shell/storage/log/SessionLog.h"

CCrvFtWebDav::CCrvFtWebDav() : core_("CCrvFtWebDav", *this) {}

CCrvFtWebDav::~CCrvFtWebDav() {
  if (core_.SessionOpen()) CCrvFtWebDav::_SESSION_CLOSE(false);
}

int CCrvFtWebDav::_EXIST(const std::string& url, const std::string& userName, const std::string& password) {
  LogText(SL_INFO, FormatText("CCrvFtWebDav::_EXIST() with arg: \"%s\" invoked...", url.c_str()));
  return TransferCore::ExistsInEitherForm(url, [&](const std::string& form) {
    return CCrvFtWebDav::_DOWNLOAD(form, std::string(), userName, password, true);
  });
}

int CCrvFtWebDav::_DOWNLOAD(const std::string& url, const std::string& localPath, const std::string& userName,
                            const std::string& password, bool checkOnly) {
  LogText(SL_INFO, FormatText("CCrvFtWebDav::_DOWNLOAD() with src arg: \"%s\", with dst arg: \"%s\" invoked...",
                              url.c_str(), localPath.c_str()));
  auto request = core_.SetUp("_DOWNLOAD", url, checkOnly ? "HEAD" : "GET", userName, password, checkOnly);
  if (!request) return 400;
  if (checkOnly) return core_.Probe("_DOWNLOAD", *request);
  return core_.Download("_DOWNLOAD", *request, localPath);
}

int CCrvFtWebDav::_UPLOAD(const std::string& localPath, const std::string& url, const std::string& userName,
                          const std::string& password) {
  LogText(SL_INFO, FormatText("CCrvFtWebDav::_UPLOAD() with src arg: \"%s\", with dst arg: \"%s\" invoked...",
                              localPath.c_str(), url.c_str()));
  auto request = core_.SetUp("_UPLOAD", url, "PUT", userName, password, false);
  if (!request) return 400;
  return core_.Upload("_UPLOAD", *request, localPath);
}

int CCrvFtWebDav::_DOWNLOAD_SESSION_OPEN(const std::string& url, const std::string& userName,
                                         const std::string& password, uint64_t* totalSize) {
  LogText(SL_INFO,
          FormatText("CCrvFtWebDav::_DOWNLOAD_SESSION_OPEN() with src arg: \"%s\" invoked...", url.c_str()));
  auto request = core_.SetUp("_DOWNLOAD_SESSION_OPEN", url, "GET", userName, password, false);
  if (!request) return 400;
  return core_.OpenDownloadSession("_DOWNLOAD_SESSION_OPEN", std::move(request), totalSize);
}

int CCrvFtWebDav::_DOWNLOAD_SESSION_READ(void* buffer, uint32_t count, uint32_t* bytesRead) {
  return core_.Read("_DOWNLOAD_SESSION_READ", buffer, count, bytesRead);
}

int CCrvFtWebDav::_UPLOAD_SESSION_OPEN(const std::string& url, const std::string& userName,
                                       const std::string& password, uint64_t totalSize) {
  LogText(SL_INFO, FormatText("CCrvFtWebDav::_UPLOAD_SESSION_OPEN() with dst arg: \"%s\" invoked...", url.c_str()));
  auto request = core_.SetUp("_UPLOAD_SESSION_OPEN", url, "PUT", userName, password, false);
  if (!request) return 400;
  return core_.OpenUploadSession("_UPLOAD_SESSION_OPEN", std::move(request), totalSize);
}

int CCrvFtWebDav::_UPLOAD_SESSION_WRITE(const void* buffer, uint32_t count, uint32_t* bytesWritten) {
  return core_.Write("_UPLOAD_SESSION_WRITE", buffer, count, bytesWritten);
}

int CCrvFtWebDav::_SESSION_CLOSE(bool finish) { return core_.Close(finish); }
