#include "shell/ui/desktop/EditCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

std::string EditCopyKey(const CNodeItem& node, const std::string& remotePath) {
  // Each field ends with a NUL, so no two field sets give the same text.
  std::string identity;
  for (const std::string* field : {&node.address, &node.nodeName, &node.userName, &remotePath}) {
    identity += *field;
    identity += '\0';
  }
  char key[24];
  std::snprintf(key, sizeof key, "edit-%016llx",
                static_cast<unsigned long long>(std::hash<std::string>{}(identity)));
  return key;
}

std::string EditCopyLeaf(const std::string& remotePath) {
  std::string leaf = remotePath;
  while (!leaf.empty() && leaf.back() == '/') leaf.pop_back();
  if (size_t slash = leaf.rfind('/'); slash != std::string::npos) leaf.erase(0, slash + 1);
  bool usable = !leaf.empty() && leaf != "." && leaf != ".." && leaf.size() <= 255;
  for (unsigned char c : leaf)
    if (c == 0) usable = false;
  return usable ? leaf : "file";
}

namespace {

// The copy folders this process made: the temporary folder is the user's,
// shared by every shell the user runs, and one shell's exit must not take
// the copy another has just handed to an editor (most editors do not keep
// the file open).
std::mutex& MadeLock() {
  static std::mutex lock;
  return lock;
}
std::set<std::string>& MadeFolders() {
  static std::set<std::string> folders;
  return folders;
}

}  // namespace

std::string CreateEditCopy(const std::string& temporaryFolder, const CNodeItem& node,
                           const std::string& remotePath, std::string* error) {
  auto fail = [error](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return std::string();
  };
  if (temporaryFolder.empty() || temporaryFolder.back() != '/') {
    errno = EINVAL;
    return fail("no private temporary folder");
  }
  std::string pattern = temporaryFolder + EditCopyKey(node, remotePath) + "-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  if (!mkdtemp(folder.data())) return fail("mkdtemp(\"" + pattern + "\")");
  {
    std::lock_guard<std::mutex> guard(MadeLock());
    MadeFolders().insert(folder.data());
  }
  std::string path = std::string(folder.data()) + "/" + EditCopyLeaf(remotePath);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open(\"" + path + "\")");
  close(fd);
  return path;
}

namespace {

// Every file (device and inode) that a process of this user holds open.
std::set<std::pair<dev_t, ino_t>> FilesOpenByAnyProcess() {
  std::set<std::pair<dev_t, ino_t>> open;
  std::error_code ec;
  for (std::filesystem::directory_iterator proc("/proc", ec), end; !ec && proc != end; proc.increment(ec)) {
    const std::string pid = proc->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code fdError;
    for (std::filesystem::directory_iterator fd(proc->path() / "fd", fdError), last; !fdError && fd != last;
         fd.increment(fdError)) {
      struct stat st {};
      if (stat(fd->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) open.insert({st.st_dev, st.st_ino});
    }
  }
  return open;
}

}  // namespace

int RemoveEditCopies(const std::string& temporaryFolder, const std::vector<std::string>& keep) {
  namespace fs = std::filesystem;
  if (temporaryFolder.empty()) return 0;
  const fs::path below = (fs::path(temporaryFolder) / "").lexically_normal();
  std::lock_guard<std::mutex> guard(MadeLock());
  // Most shells end without having made a copy: no scan of every process's
  // descriptors then.
  if (MadeFolders().empty()) return 0;
  const auto open = FilesOpenByAnyProcess();
  int removed = 0;
  for (auto it = MadeFolders().begin(); it != MadeFolders().end();) {
    const fs::path copy(*it);
    struct stat st {};
    // Only this folder's copies, and only while still a real folder of
    // this user's (never a link put in its place).
    if ((copy.parent_path() / "").lexically_normal() != below || lstat(copy.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
      ++it;
      continue;
    }
    bool held = false;
    std::error_code inner;
    for (fs::directory_iterator file(copy, inner), last; !inner && file != last && !held;
         file.increment(inner)) {
      struct stat fs {};
      held = (lstat(file->path().c_str(), &fs) == 0 && open.count({fs.st_dev, fs.st_ino})) ||
             std::find(keep.begin(), keep.end(), file->path().string()) != keep.end();
    }
    std::error_code gone;
    if (!held) fs::remove_all(copy, gone);
    if (held || gone) {
      ++it;
      continue;
    }
    it = MadeFolders().erase(it);
    ++removed;
  }
  return removed;
}
