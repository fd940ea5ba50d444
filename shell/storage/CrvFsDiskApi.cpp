/*
 * Answers file-system requests for the online disk without contacting it. Each operation builds
 * the request text for the log and passes it to Unreachable, which writes an info line and an
 * error line and hands back the given failure code. User name and password are ignored and do not
 * reach the log.
 */
#include "shell/storage/CrvFsDiskApi.h"

#include "shell/storage/LogFormat.h"
#include "shell/storage/SessionLog.h"

namespace {

int Unreachable(const char* op, const std::string& request, int result) {
  LogText(SL_INFO, FormatText("CCrvFsDiskApi::%s() with arg: \"%s\" invoked...", op, request.c_str()));
  LogText(SL_ERROR, FormatText("CCrvFsDiskApi::%s(): the online-disk service cannot be reached", op));
  return result;
}

}  // namespace

int CCrvFsDiskApi::_LIST(const std::string& path, const std::string&, const std::string&) {
  // Clears the list first, so that a caller who ignores the result does not find entries of an
  // earlier listing.
  RemoveAll();
  return Unreachable("_LIST", "/cvapi/getList/?path=" + path, -2);
}

int CCrvFsDiskApi::_CREATE(const std::string& path, const std::string&, const std::string&) {
  return Unreachable("_CREATE", "/cvapi/mkdir/?path=" + path, -1);
}

int CCrvFsDiskApi::_DELETE(const std::string& path, const std::string&, const std::string&) {
  return Unreachable("_DELETE", "/cvapi/delete/?path=" + path, -1);
}

int CCrvFsDiskApi::_COPY(const std::string& source, const std::string& destination, const std::string&,
                         const std::string&) {
  return Unreachable("_COPY", "/cvapi/copy/?srcpath=" + source + "&destpath=" + destination, -1);
}

int CCrvFsDiskApi::_MOVE(const std::string& source, const std::string& destination, const std::string&,
                         const std::string&) {
  return Unreachable("_MOVE", "/cvapi/move/?srcpath=" + source + "&destpath=" + destination, -1);
}
