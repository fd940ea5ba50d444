// Where the programs keep their files: XDG base folders, each of which can be
// overridden by an environment variable so that tests run in a scratch HOME.
//
//   config    $CORVANE_CONFIG_DIR  or $XDG_CONFIG_HOME  or ~/.config
//   data      $CORVANE_DATA_DIR    or $XDG_DATA_HOME    or ~/.local/share
//   state     $CORVANE_STATE_DIR   or $XDG_STATE_HOME   or ~/.local/state
//   cache     $CORVANE_CACHE_DIR   or $XDG_CACHE_HOME   or ~/.cache
//   runtime   $CORVANE_RUNTIME_DIR or $XDG_RUNTIME_DIR  or the private temporary folder
//   desktop   $CORVANE_DESKTOP_DIR or $XDG_DESKTOP_DIR  or ~/Desktop
//   autostart <config>/autostart
//   program   $CORVANE_PROGRAM_DIR or the folder of the running executable
//   temporary $CORVANE_TMPDIR, else a 0700 folder "corvane-<uid>" in $TMPDIR or /tmp
#pragma once

#include <filesystem>

namespace platform {

struct Locations {
  static std::filesystem::path Home();
  static std::filesystem::path ConfigHome();
  static std::filesystem::path DataHome();
  static std::filesystem::path StateHome();
  static std::filesystem::path CacheHome();
  static std::filesystem::path RuntimeDir();
  static std::filesystem::path DesktopDir();
  static std::filesystem::path AutostartDir();
  static std::filesystem::path ProgramDir();
  // A folder only the current user can enter; created (0700) when missing.
  // Empty when it cannot be made safely (exists but is not ours, or is open
  // to others).
  static std::filesystem::path PrivateTempDir();
};

// Creates the folder (and parents) with the given mode; an existing folder must
// belong to the current user and not be writable by others when `private_` is set.
bool EnsureDirectory(const std::filesystem::path& dir, bool private_ = false);

}  // namespace platform
