#include "shell/ui/desktop/EditCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstring>
#include <vector>

std::string EditCopyKey(const CNodeItem& node, const std::string& remotePath) {
  // Each field ends with a NUL, so no two field sets give the same text.
  std::string identity;
  for (const std::string* field : {&node.address, &node.nodeName, &node.userName, &remotePath}) {
    identity += *field;
    identity += '\0';
  }
  char key[24];
  std::snprintf(key, sizeof key, "edit-%016llx", static_cast<unsigned long long>(std::hash<std::string>{}(identity)));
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

std::string CreateEditCopy(const std::string& temporaryFolder, const CNodeItem& node, const std::string& remotePath,
                           std::string* error) {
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
  std::string path = std::string(folder.data()) + "/" + EditCopyLeaf(remotePath);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open(\"" + path + "\")");
  close(fd);
  return path;
}
