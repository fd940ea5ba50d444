/*
 * Reads and writes whole files through plain descriptors; WriteAll and SendAll share one retry
 * loop, and WriteFileAtomic builds on WriteAll.
 */
#include "platform/fs/Files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// An empty file gives an empty string; nullopt means it could not be opened or read to the end.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

namespace {

// Hands all bytes to PUT (a write or a send), retrying short ones and EINTR.
template <class Put>
bool PutAll(const void* data, size_t size, Put put) {
  auto p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = put(p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
  return PutAll(data, size, [fd](const char* p, size_t n) { return write(fd, p, n); });
}

bool SendAll(int fd, const void* data, size_t size) {
  return PutAll(data, size, [fd](const char* p, size_t n) { return send(fd, p, n, MSG_NOSIGNAL); });
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  // The same folder means the same file system, without which rename could not replace the target
  // in one step.
  std::string tmpl = path.string() + ".tmpXXXXXX";
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
  // close stands on the left so that it runs even after a failure; its own error also counts, and
  // then the temporary is removed.
  ok = (close(fd) == 0) && ok;
  if (ok && rename(tmpl.c_str(), path.c_str()) == 0) return true;
  unlink(tmpl.c_str());
  return false;
}

}  // namespace platform
