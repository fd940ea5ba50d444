/*
 * Finds out who listens on a window's socket by connecting to it, reading the peer's credentials
 * from the kernel and closing again without sending a byte.
 */
#include "platform/control/ControlPeer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/control/ControlChannel.h"

namespace platform {

std::optional<ControlPeer> FindControlListener(std::string_view program, std::string_view window) {
  auto path = ControlSocketPath(program, window);
  if (path.empty()) return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, s.data(), s.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  std::optional<ControlPeer> peer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A listener that takes no connections any more (its queue is full)
    // is still there; only its process id is not told.
    struct stat st {};
    // errno is tested first because lstat may overwrite it. Without a connection there are no
    // credentials to read, so the socket file's type and owner stand in for them and the process
    // id stays 0.
    if (errno == EAGAIN && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
      peer = ControlPeer{0, st.st_uid};
  } else {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid() && cred.pid > 0)
      peer = ControlPeer{cred.pid, cred.uid};
  }
  close(fd);
  return peer;
}

}  // namespace platform
