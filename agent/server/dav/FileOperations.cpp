// Copy, move and delete of local files and folder trees for the WebDAV
// handlers. A copied file is written under a temporary name and put in place
// only when it is whole, so a failed copy never leaves half a file behind.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "agent/server/dav/HttpMethods.h"
#include "platform/fs/Files.h"

namespace {

// Strips every final slash but keeps a lone "/": "/a/b//" becomes "/a/b", and an empty path stays
// empty. Without this, lstat on "link/" would follow the link instead of seeing the link itself.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// rename(2) that never replaces an existing destination.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  // The kernel checks and renames in one step, so no other process can create the destination in
  // between. On failure errno is left set, and MovePath reads it.
  return syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// The temporary file sits in the destination's own folder so that the final rename stays on one
// file system. For "/srv/a.txt" in process 812, the first call gives "/srv/.corvane-copy-812-1";
// the atomic counter keeps parallel copies apart.
std::string TemporaryNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  return folder + "/.corvane-copy-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

bool CopyBytes(int from, int to) {
  for (;;) {
    // Null offsets make the kernel advance both descriptors' own positions, so each round, and the
    // fallback below, goes on where the last one stopped.
    ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean the kernel or file system can't copy this pair directly, so plain reads
    // and writes take over. Others, such as a full disk, end the copy.
    if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) return false;
    break;
  }
  char block[1 << 16];
  for (;;) {
    ssize_t n = read(from, block, sizeof block);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!platform::WriteAll(to, block, static_cast<size_t>(n))) return false;
  }
}

bool CopyFile(const std::string& destination, const std::string& source, bool failIfExists) {
  int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return false;
  struct stat st {};
  if (fstat(from, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(from);
    return false;
  }
  std::string temporary = TemporaryNameBeside(destination);
  // O_EXCL fails on a leftover of the same name rather than writing into it. The umask still
  // narrows the source's mode bits.
  int to = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (to < 0) {
    close(from);
    return false;
  }
  bool ok = CopyBytes(from, to);
  close(from);
  // close comes first in the expression so that it runs even after a failed copy; it can also
  // report a late write error.
  ok = close(to) == 0 && ok;
  if (ok) ok = failIfExists ? RenameNoReplace(temporary, destination) : rename(temporary.c_str(), destination.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// Copies the link's text, not what it points to, so a relative target resolves from the new place:
// "../x" means /a/x in /a/b but /x in /c. An existing destination makes symlink fail.
bool CopySymlink(const std::string& destination, const std::string& source) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(source, error);
  return !error && symlink(target.c_str(), destination.c_str()) == 0;
}

// mkdir fails on an existing destination. A member that fails doesn't stop the others: the result
// turns false and what was copied stays.
bool CopyFolder(const std::string& destination, const std::string& source, bool recursive) {
  struct stat st {};
  if (stat(source.c_str(), &st) != 0 || mkdir(destination.c_str(), st.st_mode & 07777) != 0) return false;
  DIR* dir = opendir(source.c_str());
  if (!dir) return false;
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string from = source + "/" + name, to = destination + "/" + name;
    struct stat member {};
    if (lstat(from.c_str(), &member) != 0) {
      ok = false;
      continue;
    }
    // Each copy stands before "&& ok" so that it still runs after an earlier failure. Sockets,
    // pipes and devices are passed over without counting as failures.
    if (S_ISLNK(member.st_mode))
      ok = CopySymlink(to, from) && ok;
    else if (S_ISREG(member.st_mode))
      ok = CopyFile(to, from, true) && ok;
    else if (S_ISDIR(member.st_mode) && recursive)
      ok = CopyFolder(to, from, true) && ok;
  }
  closedir(dir);
  return ok;
}

// True when `inner` is `outer` or lies inside it (links resolved), so that a
// folder is never copied into itself.
bool SameOrInside(const std::string& inner, const std::string& outer) {
  std::error_code error;
  // weakly_canonical accepts a destination that doesn't exist yet. An error answers true, which
  // makes CopyPath refuse.
  std::string a = std::filesystem::weakly_canonical(inner, error).string();
  if (error) return true;
  std::string b = std::filesystem::weakly_canonical(outer, error).string();
  if (error) return true;
  // The character after the prefix must be a slash: "/data/ab" is not inside "/data/a", but
  // "/data/a/b" is. "/" already ends in one, hence its own case.
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && (b == "/" || a[b.size()] == '/'));
}

}  // namespace

bool CopyPath(bool recursive, const std::string& destinationPath, const std::string& sourcePath, bool failIfExists) {
  std::string destination = WithoutTrailingSlash(destinationPath);
  std::string source = WithoutTrailingSlash(sourcePath);
  struct stat st {};
  if (destination.empty() || source.empty() || stat(source.c_str(), &st) != 0) return false;
  // stat followed links, so a link given as the source is copied as the file or folder it leads
  // to.
  if (!S_ISDIR(st.st_mode)) return CopyFile(destination, source, failIfExists);
  struct stat existing {};
  if (lstat(destination.c_str(), &existing) == 0 || SameOrInside(destination, source)) return false;
  return CopyFolder(destination, source, recursive);
}

bool MovePath(const std::string& destinationPath, const std::string& sourcePath) {
  std::string destination = WithoutTrailingSlash(destinationPath);
  std::string source = WithoutTrailingSlash(sourcePath);
  struct stat st {};
  if (destination.empty() || source.empty() || lstat(source.c_str(), &st) != 0) return false;
  if (RenameNoReplace(source, destination)) return true;
  // Only a crossing of file systems goes on to the copy; a taken destination (EEXIST) ends here.
  if (errno != EXDEV) return false;
  // Another file system: copy, then remove the source.
  bool copied = S_ISLNK(st.st_mode) ? CopySymlink(destination, source) : CopyPath(true, destination, source, true);
  if (copied) DeletePath(source);
  return copied;
}

bool DeletePath(const std::string& pathText) {
  std::string path = WithoutTrailingSlash(pathText);
  struct stat st {};
  // lstat makes a link to a folder go to unlink below, leaving the folder untouched.
  if (path.empty() || path == "/" || lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  // False can also mean that part of the tree is already gone.
  return !error;
}

bool IsDesktopMetadataName(const std::string& name) {
  return name.starts_with("._") || name == ".DS_Store" || name == ".Trashes";
}
