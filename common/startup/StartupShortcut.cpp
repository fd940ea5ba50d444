#include "common/startup/StartupShortcut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs/Locations.h"

namespace startup {

namespace fs = std::filesystem;

namespace {

// A file the routine may replace: a regular file of this user, writable by them.
bool Replaceable(const fs::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & S_IWUSR) != 0;
}

bool Exists(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Copies `from` (a regular file, never through a link) to a new file beside
// `to` and renames it into place, so a reader never sees half an entry.
bool CopyInto(const fs::path& from, const fs::path& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  fs::path temp = to;
  temp += ".new-" + std::to_string(getpid());
  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  bool ok = out >= 0;
  char block[8192];
  while (ok) {
    ssize_t got = read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    ok = write(out, block, static_cast<size_t>(got)) == got;
  }
  close(in);
  if (out >= 0) ok = close(out) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), to.c_str()) == 0;
  if (!ok && out >= 0) unlink(temp.c_str());
  return ok;
}

}  // namespace

fs::path StartupShortcutPath() { return platform::Locations::AutostartDir() / kStartupShortcutName; }

fs::path StartupShortcutMasterCopy() {
  return platform::Locations::DataHome() / "Corvane" / "Agent" / kStartupShortcutName;
}

void RefreshStartupShortcut(bool copyMasterCopy, const fs::path& masterTemplate) {
  const fs::path link = StartupShortcutPath();
  if (!platform::EnsureDirectory(link.parent_path())) return;
  if (Exists(link) && !Replaceable(link)) return;
  if (!copyMasterCopy) {
    unlink(link.c_str());
    return;
  }
  const fs::path master = StartupShortcutMasterCopy();
  if (!platform::EnsureDirectory(master.parent_path())) return;
  if (!Exists(master) && !masterTemplate.empty()) CopyInto(masterTemplate, master);
  // The copy is renamed over the old entry: there is never a moment without
  // one, and a failed copy leaves the old entry in place.
  CopyInto(master, link);
}

}  // namespace startup
