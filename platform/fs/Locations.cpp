/*
 * Works out the folders the programs use, from environment variables first and fixed defaults
 * after. Several lookups only build a path and leave the disk alone; PrivateTempDir also creates
 * its folder through EnsureDirectory, and RuntimeDir does so when neither of its variables is set.
 * Nothing is cached, so a changed variable counts from the next call.
 */
#include "platform/fs/Locations.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {
namespace {

// A variable set to an empty string counts as not set, so the caller goes on to its next choice.
const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

fs::path FromEnv(const char* own, const char* xdg, const fs::path& fallback) {
  if (const char* v = Env(own)) return v;
  if (xdg)
    if (const char* v = Env(xdg)) return v;
  return fallback;
}

}  // namespace

fs::path Locations::Home() {
  if (const char* h = Env("HOME")) return h;
  if (passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return "/";
}

fs::path Locations::ConfigHome() { return FromEnv("CORVANE_CONFIG_DIR", "XDG_CONFIG_HOME", Home() / ".config"); }
fs::path Locations::DataHome() { return FromEnv("CORVANE_DATA_DIR", "XDG_DATA_HOME", Home() / ".local/share"); }
fs::path Locations::StateHome() { return FromEnv("CORVANE_STATE_DIR", "XDG_STATE_HOME", Home() / ".local/state"); }
fs::path Locations::CacheHome() { return FromEnv("CORVANE_CACHE_DIR", "XDG_CACHE_HOME", Home() / ".cache"); }
fs::path Locations::DesktopDir() { return FromEnv("CORVANE_DESKTOP_DIR", "XDG_DESKTOP_DIR", Home() / "Desktop"); }
fs::path Locations::AutostartDir() { return ConfigHome() / "autostart"; }

fs::path Locations::RuntimeDir() {
  if (const char* v = Env("CORVANE_RUNTIME_DIR")) return v;
  if (const char* v = Env("XDG_RUNTIME_DIR")) return v;
  return PrivateTempDir();
}

fs::path Locations::ProgramDir() {
  if (const char* v = Env("CORVANE_PROGRAM_DIR")) return v;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

fs::path Locations::PrivateTempDir() {
  // When this variable names an unusable folder the result is an empty path, not a fall back to
  // /tmp.
  if (const char* v = Env("CORVANE_TMPDIR")) {
    return EnsureDirectory(v, true) ? fs::path(v) : fs::path();
  }
  fs::path base = Env("TMPDIR") ? fs::path(Env("TMPDIR")) : fs::path("/tmp");
  fs::path dir = base / ("corvane-" + std::to_string(getuid()));
  return EnsureDirectory(dir, true) ? dir : fs::path();
}

bool EnsureDirectory(const fs::path& dir, bool private_) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir.parent_path(), ec);
    // EEXIST is no failure: another process may have made the folder since the check above, and
    // the tests below judge whatever is there.
    if (mkdir(dir.c_str(), private_ ? 0700 : 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (private_) {
    if (st.st_uid != getuid()) return false;
    // A folder of this user that is open to others is closed rather than refused: 0755 becomes
    // 0700.
    if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) return false;
  }
  return true;
}

}  // namespace platform
