#include "agent/server/actions/PluginTable.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agent/server/core/AgentLog.h"

namespace {

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

PluginEntry::~PluginEntry() {
  if (library) {
    dlclose(library);
    // A library that cannot be unloaded (it has unique symbols, for one)
    // stays known under its descriptor's name, and the loader would hand it
    // out again for any file that later gets the same descriptor number. Its
    // descriptor then stays open for good.
    if (void* still = dlopen(DescriptorPath(fd).c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
      dlclose(still);
      return;
    }
  }
  if (fd >= 0) close(fd);
}

bool PluginTable::Add(const std::string& nameSpace, std::shared_ptr<PluginEntry> entry) {
  std::lock_guard lock(mutex_);
  return entries_.emplace(nameSpace, std::move(entry)).second;
}

std::shared_ptr<PluginEntry> PluginTable::Find(const std::string& nameSpace) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(nameSpace);
  return it == entries_.end() ? nullptr : it->second;
}

void PluginTable::RemoveAll() {
  std::map<std::string, std::shared_ptr<PluginEntry>> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(entries_);
  }
}

size_t PluginTable::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {

// Nothing but the agent's user (or root) may have put or changed it.
const char* UnsafeOwnership(const struct stat& st) {
  if (st.st_uid != geteuid() && st.st_uid != 0) return "owned by another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
  return nullptr;
}

struct Refusals {
  const std::string& folder;
  std::vector<std::string>* list;
  void Add(const std::string& name, const std::string& reason) const {
    WriteLog(LOG_EVENT, "Plug-in %s/%s refused: %s", folder.c_str(), name.c_str(), reason.c_str());
    if (list) list->push_back(name + ": " + reason);
  }
};

bool IsPluginName(const std::string& name) {
  return name.size() > 3 && name[0] != '.' && name.ends_with(".so");
}

// Loads one checked file of the folder; the reason of a refusal otherwise.
std::string LoadOne(int dirFd, const std::string& name, PluginTable& table) {
  int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
  auto entry = std::make_shared<PluginEntry>();
  entry->fd = fd;  // closed with the entry, also on every refusal below
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
  if (const char* unsafe = UnsafeOwnership(st)) return unsafe;
  // Loading through the descriptor loads the file that was checked, whatever
  // happens to the name meanwhile. The descriptor stays open while the
  // library is loaded, which keeps this name unique among loaded libraries.
  std::string self = DescriptorPath(fd);
  entry->library = dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!entry->library) {
    const char* error = dlerror();
    return std::string("cannot be loaded: ") + (error ? error : "unknown error");
  }
  auto describe = reinterpret_cast<QNodePluginDescribeFunction>(dlsym(entry->library, QNODE_PLUGIN_DESCRIBE));
  const QNodePluginDescription* description = describe ? describe() : nullptr;
  if (!description || description->abi != QNODE_PLUGIN_ABI || !description->handler ||
      !description->nameSpace) {
    return "no plug-in description of this agent's interface";
  }
  std::string nameSpace = description->nameSpace;
  if (nameSpace.empty() || nameSpace == "qn" || nameSpace.find('.') != std::string::npos) {
    return "namespace \"" + nameSpace + "\" cannot be served by a plug-in";
  }
  entry->handler = description->handler;
  entry->file = name;
  if (!table.Add(nameSpace, entry)) return "namespace \"" + nameSpace + "\" is already taken";
  WriteLog(LOG_EVENT, "Plug-in %s loaded for the namespace %s", name.c_str(), nameSpace.c_str());
  return {};
}

}  // namespace

int LoadPluginFolder(const std::string& folder, PluginTable& table, std::vector<std::string>* refused) {
  Refusals refusals{folder, refused};
  int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    if (errno != ENOENT) refusals.Add(".", std::string("folder cannot be opened: ") + std::strerror(errno));
    return 0;
  }
  struct stat st {};
  if (fstat(dirFd, &st) != 0) {
    close(dirFd);
    return 0;
  }
  if (const char* unsafe = UnsafeOwnership(st)) {
    refusals.Add(".", std::string("folder ") + unsafe);
    close(dirFd);
    return 0;
  }
  std::vector<std::string> names;
  if (DIR* dir = fdopendir(dup(dirFd))) {
    while (dirent* d = readdir(dir)) {
      if (IsPluginName(d->d_name)) names.emplace_back(d->d_name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  int loaded = 0;
  for (const auto& name : names) {
    std::string reason = LoadOne(dirFd, name, table);
    if (reason.empty()) {
      ++loaded;
    } else {
      refusals.Add(name, reason);
    }
  }
  close(dirFd);
  return loaded;
}
