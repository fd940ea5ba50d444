/*
 * Holds the parts of a transfer that do not depend on the back end: the reachability check as a
 * check-only download, the abort flag, the speed text and the credentials header.
 */
#include "shell/storage/backend/CrvFileTransferInterface.h"

#include <cstdio>

#include "common/Utils.h"
#include "shell/storage/log/SessionLog.h"

int CCrvFileTransferInterface::_CHECK_ONLINE(const std::string& source, const std::string& userName,
                                             const std::string& password) {
  LogText(SL_INFO, "CCrvFileTransferInterface::_CHECK_ONLINE() invoked...");
  return _DOWNLOAD(source, std::string(), userName, password, true);
}

void CCrvFileTransferInterface::Abort() {
  LogText(SL_INFO, "CCrvFileTransferInterface::Abort() invoked...");
  aborted_ = 1;
}

void FormatTransferSpeed(std::string& out, float bytesPerSecond) {
  static const char* const kUnits[] = {"%.2f B/s", "%.2f KB/s", "%.2f MB/s", "%.2f GB/s"};
  float value = bytesPerSecond;
  int unit = 0;
  // 2000000 B/s is divided twice, to 1953.125 and then about 1.91, and prints as "1.91 MB/s";
  // exactly 700 stays in its unit, and GB/s is the last unit however large the value.
  while (unit < 3 && value > 700.0f) {
    value /= 1024.0f;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, kUnits[unit], static_cast<double>(value));
  out = buf;
}

void AddBasicAuthorizationHeader(platform::HttpTransfer& request, const std::string& userName,
                                 const std::string& password) {
  if (request.HasHeader("Authorization")) return;
  std::string joined = userName + ":" + password;
  request.AddHeader("Authorization", "Basic " + Base64Encode(joined.data(), joined.size()));
}
