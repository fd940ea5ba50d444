// The control channel between programs of one user: what window messages to
// another program's window are elsewhere. A program that wants to be reached
// listens on a Unix-domain socket named after one of its windows, in
// $XDG_RUNTIME_DIR/<program>/ (the folder is made 0700 and must belong to the
// user); another program connects, sends one command and reads the answer.
// Both ends check that the other end runs as the same user (SO_PEERCRED).
//
// Users of the channel: the shell's single instance ("CorvaneShell",
// "CorvaneShellMainFrameClass": "show", "open-shortcut"), the desktop agent
// ("Corvane", "Corvane@Agent": "show", "exit") and the installer helpers,
// which send "exit" to the agent.
//
// Wire format, one exchange per connection:
//   request  "CVCTL1 " command " " length "\n" text      (command: 1-64 bytes
//            of [A-Za-z0-9._@-]; text: `length` bytes, at most kMaxText)
//   answer   "OK " length "\n" text   or   "ERR " length "\n" text
//
// Only one listener can hold a window name: a lock file beside the socket is
// held for the listener's life. A socket left behind by a program that died
// is found unlocked and replaced; a name held by a live listener is refused.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct ControlMessage {
  std::string command;
  std::string text;
};

struct ControlAnswer {
  bool ok = false;   // "OK" from the listener; false for its "ERR"
  std::string text;  // the answer's text
};

inline constexpr size_t kControlMaxText = 64 * 1024;

// The socket of a window name: <runtime>/<program>/<window>.sock, every byte
// outside [A-Za-z0-9._@-] of either name written as "_". Empty when a name is
// empty or the path would be longer than a socket address allows.
std::filesystem::path ControlSocketPath(std::string_view program, std::string_view window);

// True when the command word may travel (1-64 bytes of [A-Za-z0-9._@-]).
bool ValidControlCommand(std::string_view command);

class ControlServer {
 public:
  // Called on the listener's own thread, one message at a time; the returned
  // answer goes back to the sender. Keep it short: a window program posts the
  // work to its user-interface thread and answers at once.
  using Handler = std::function<ControlAnswer(const ControlMessage&)>;

  // Starts listening; null (with the reason in `error`) when the folder is
  // unsafe, the name is held by a live listener, or the socket cannot be made.
  static std::unique_ptr<ControlServer> Listen(std::string_view program, std::string_view window, Handler handler,
                                               std::string* error = nullptr);
  // Stops the thread, then removes the socket and releases the name.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::filesystem::path& socketPath() const { return path_; }

 private:
  struct State;
  ControlServer(std::filesystem::path path, std::unique_ptr<State> state);
  std::filesystem::path path_;
  std::unique_ptr<State> state_;
};

// Sends one message to the window's listener and waits for its answer.
// nullopt when nobody listens there, the listener is another user, the
// message is not valid, or no whole answer came within the time-out.
std::optional<ControlAnswer> SendControlMessage(std::string_view program, std::string_view window,
                                                const ControlMessage& message,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace platform
