// Who listens on a window's control socket: the listener's process id and
// user as the kernel recorded them when it began to listen (SO_PEERCRED).
// Asking sends no message; the listener sees a connection that ends at once.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace platform {

struct ControlPeer {
  pid_t pid = 0;
  uid_t uid = 0;
};

// The listener of the window (pid 0 when it is there but takes no more
// connections, so the kernel cannot tell who it is), or nullopt when nobody listens there or the
// listener runs as another user.
std::optional<ControlPeer> FindControlListener(std::string_view program, std::string_view window);

}  // namespace platform
