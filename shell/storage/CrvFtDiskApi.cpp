/*
 * Answers transfer requests for the online disk without moving data. The operations log their
 * call, and failures go through Unreachable, which logs an error and returns the code it was
 * given. Session calls keep no state between them, so each answers the same whatever came before,
 * apart from the abort check in read and write.
 */
#include "shell/storage/CrvFtDiskApi.h"

#include "shell/storage/LogFormat.h"
#include "shell/storage/SessionLog.h"

namespace {

// Passes the result through, so callers can log and return in one statement.
int Unreachable(const char* op, int result) {
  LogText(SL_ERROR, FormatText("CCrvFtDiskApi::%s() failed with error msg: \"%s\"", op,
                               "the online-disk service cannot be reached"));
  return result;
}

}  // namespace

int CCrvFtDiskApi::_EXIST(const std::string& path, const std::string&, const std::string&) {
  LogText(SL_INFO, FormatText("CCrvFtDiskApi::_EXIST() with arg: \"%s\" invoked...", path.c_str()));
  return Unreachable("_EXIST", 400);
}

int CCrvFtDiskApi::_DOWNLOAD(const std::string& path, const std::string& localPath, const std::string&,
                             const std::string&, bool checkOnly) {
  LogText(SL_INFO, FormatText("CCrvFtDiskApi::_DOWNLOAD() with src arg: \"/cvapi/get/?path=%s\", with dst arg: "
                              "\"%s\" invoked...",
                              path.c_str(), localPath.c_str()));
  // With checkOnly the call is a probe and gets the code _EXIST uses; a real download gets the
  // transfer failure code.
  return Unreachable("_DOWNLOAD", checkOnly ? 400 : -2);
}

int CCrvFtDiskApi::_UPLOAD(const std::string& localPath, const std::string& path, const std::string&,
                           const std::string&) {
  LogText(SL_INFO, FormatText("CCrvFtDiskApi::_UPLOAD() with src arg: \"%s\", with dst arg: \"%s\" invoked...",
                              localPath.c_str(), path.c_str()));
  return Unreachable("_UPLOAD", -2);
}

int CCrvFtDiskApi::_DOWNLOAD_SESSION_OPEN(const std::string& path, const std::string&, const std::string&,
                                          uint64_t* totalSize) {
  LogText(SL_INFO, FormatText("CCrvFtDiskApi::_DOWNLOAD_SESSION_OPEN() with src arg: \"/cvapi/get/?path=%s\" "
                              "invoked...",
                              path.c_str()));
  // The pointer is optional. Zeroing the size keeps a caller from using an uninitialised value
  // after the failure.
  if (totalSize) *totalSize = 0;
  return Unreachable("_DOWNLOAD_SESSION_OPEN", -2);
}

int CCrvFtDiskApi::_DOWNLOAD_SESSION_READ(void*, uint32_t, uint32_t* bytesRead) {
  LogText(SL_INFO, "CCrvFtDiskApi::_DOWNLOAD_SESSION_READ() invoked...");
  // Set before the abort check, so the count is zero on both return paths.
  if (bytesRead) *bytesRead = 0;
  // An abort returns 0 with no bytes read and no error logged, so a cancelled transfer is not
  // reported as an unreachable service.
  return IsAborted() ? 0 : Unreachable("_DOWNLOAD_SESSION_READ", -2);
}

int CCrvFtDiskApi::_UPLOAD_SESSION_OPEN(const std::string& path, const std::string&, const std::string&,
                                        uint64_t) {
  LogText(SL_INFO, FormatText("CCrvFtDiskApi::_UPLOAD_SESSION_OPEN() with dst arg: \"%s\" invoked...", path.c_str()));
  return Unreachable("_UPLOAD_SESSION_OPEN", -2);
}

int CCrvFtDiskApi::_UPLOAD_SESSION_WRITE(const void*, uint32_t, uint32_t* bytesWritten) {
  LogText(SL_INFO, "CCrvFtDiskApi::_UPLOAD_SESSION_WRITE() invoked...");
  if (bytesWritten) *bytesWritten = 0;
  // Follows the same rule as the read: 0 after an abort, otherwise a logged -2.
  return IsAborted() ? 0 : Unreachable("_UPLOAD_SESSION_WRITE", -2);
}

// Succeeds even though the opens fail, so cleanup after a failed open does not report a second
// error; the finish flag makes no difference.
int CCrvFtDiskApi::_SESSION_CLOSE(bool) {
  LogText(SL_INFO, "CCrvFtDiskApi::_SESSION_CLOSE() invoked...");
  return 200;
}
