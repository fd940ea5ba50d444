// Only one shell process shows windows at a time. The first instance
// publishes a 528-byte record in named shared memory (POSIX shm, mode 0600)
// that names it; a later instance writes what it was asked to open into the
// record, tells the first instance over the control channel (the socket of
// the window class "CorvaneShellMainFrameClass") and ends.
//
// Unlike a mapping that ends with its last process, a shm name outlives a
// process that dies: a record whose process is gone is stale, is removed, and
// the new process runs as the first instance.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shm/SharedMemory.h"

// The record's layout: the first instance's "window" (its process id), the
// address as UTF-16 (260 units, the last always 0) and the node type.
struct InstanceRecord {
  int32_t window;
  char16_t address[260];
  int32_t nodeType;
};
static_assert(sizeof(InstanceRecord) == 528);

// The control-channel names of the shell's main frame and its two commands.
inline constexpr const char* kShellProgram = "CorvaneShell";
inline constexpr const char* kShellFrameClass = "CorvaneShellMainFrameClass";
inline constexpr int ID_INSTANCE_SHOW = 1124;
inline constexpr int ID_INSTANCE_OPEN_SHORTCUT = 1125;
inline constexpr const char* kInstanceShowCommand = "show";
inline constexpr const char* kInstanceOpenShortcutCommand = "open-shortcut";

class CInstanceChecker {
 public:
  // `applicationName`: the program's base name ("CorvaneShell"); tests give
  // names of their own.
  explicit CInstanceChecker(std::string applicationName = kShellProgram);
  ~CInstanceChecker();

  // "CInstanceChecker_MMF_" + the application name, then "." and a mark of
  // the user's session (uid and runtime folder), so that desktop sessions of
  // different users or runtime folders do not meet.
  std::string GetMappingName() const;

  // TRUE when a live first instance has published the record (kept open for
  // the hand-over). A stale record (its process ended) is removed: FALSE.
  bool PreviousInstanceRunning();
  // Publishes this process; TRUE when it created the record.
  bool TrackFirstInstanceRunning();
  // Second instance: writes the request into the record and sends the
  // command. The first instance's process id, or 0 when the hand-over did
  // not arrive (the caller then runs as an instance of its own).
  int ActivatePreviousInstance(const std::string* address, int nodeType);
  // First instance (handler of the open-shortcut command): opens the record
  // and reads the request. TRUE when read.
  bool ReadShortcut(std::string& address, int& nodeType);
  // First instance: removes its record (at exit).
  void ReleaseFirstInstance();

  // How the command reaches the first instance; tests replace it. Returns
  // whether the first instance answered.
  using Sender = bool (*)(const std::string& command);
  void SetSender(Sender sender) { sender_ = sender; }

 private:
  std::string applicationName_;
  std::mutex mutex_;
  std::optional<platform::SharedMemory> opened_;  // the record last opened
  std::optional<platform::SharedMemory> own_;     // the first instance's record
  Sender sender_;
};

// UTF-8 <-> the record's UTF-16 address (cut to 259 units).
void SetInstanceAddress(InstanceRecord& record, const std::string& address);
std::string GetInstanceAddress(const InstanceRecord& record);
