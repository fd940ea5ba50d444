/*
 * Detects which staged copies ended up in a desktop trash and builds the matching deletes for the
 * node. TrashFoldersFor gives the places to look, TrashedCopies compares the origins named there
 * with the copies, TrashedNames maps the hits back to selected rows, and DeletesOfTrashed turns
 * those rows into actions. The actions are only returned, in an order the caller has to keep.
 */
#include "shell/ui/dnd/TrashedCopies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/fs/Locations.h"
#include "shell/storage/engine/CrvComnActionFileSystem.h"
#include "shell/ui/dnd/DropActions.h"

namespace fs = std::filesystem;

// A relative XDG_DATA_HOME is ignored in favour of the home folder's default. If the folder
// holding the path can't be read by stat, only the user's own trash is returned. The folders
// listed need not exist.
std::vector<TrashFolder> TrashFoldersFor(const std::string& path) {
  std::vector<TrashFolder> out;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  fs::path home = dataHome && *dataHome == '/' ? fs::path(dataHome) : platform::Locations::Home() / ".local/share";
  out.push_back({(home / "Trash").string(), ""});
  // The top of the mount: the last folder up from `path` on the same device.
  struct stat st {};
  fs::path top = fs::path(path).parent_path();
  if (stat(top.c_str(), &st) != 0) return out;
  const dev_t device = st.st_dev;
  // Climbs while the parent is on the same device: from "/mnt/usb/a" it stops at "/mnt/usb" if
  // "/mnt" is on another one. The second condition ends the loop at "/", which is its own parent.
  while (top.has_parent_path() && top != top.parent_path()) {
    struct stat up {};
    if (stat(top.parent_path().c_str(), &up) != 0 || up.st_dev != device) break;
    top = top.parent_path();
  }
  const std::string uid = std::to_string(getuid());
  out.push_back({(top / ".Trash" / uid).string(), top.string()});
  out.push_back({(top / (".Trash-" + uid)).string(), top.string()});
  return out;
}

namespace {

// The origin an info file names, as an absolute path; empty when the file
// is not an info file of the desktop's trash.
std::string OriginOf(const fs::path& info, const TrashFolder& folder) {
  std::ifstream in(info);
  std::string line;
  bool section = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      // A "Path=" line counts only inside this section, and the first one there decides the
      // result.
      section = line == "[Trash Info]";
      continue;
    }
    if (!section || line.rfind("Path=", 0) != 0) continue;
    auto path = PercentDecoded(std::string_view(line).substr(5));
    if (!path || path->empty()) return {};
    if (path->front() == '/') return fs::path(*path).lexically_normal().string();
    // A relative path has no base in the user's own trash, so it names no origin.
    if (folder.top.empty()) return {};
    return (fs::path(folder.top) / *path).lexically_normal().string();
  }
  return {};
}

}  // namespace

std::vector<std::string> TrashedCopies(const std::vector<std::string>& copies,
                                       const std::vector<TrashFolder>& folders, time_t notBefore) {
  // Each copy as given and with its folder's links resolved (a program may
  // name either).
  std::vector<std::pair<std::string, std::string>> forms;
  for (const auto& copy : copies) {
    fs::path p = fs::path(copy).lexically_normal();
    std::error_code ec;
    // Only the parent folder is resolved, because the copy itself may already have been moved
    // away. If resolving fails, the plain form is used twice.
    fs::path real = fs::weakly_canonical(p.parent_path(), ec);
    forms.emplace_back(p.string(), ec ? p.string() : (real / p.filename()).string());
  }
  // Flags by index keep the result in the order of the copies and list each one once, even if
  // several info files name it.
  std::vector<bool> found(copies.size(), false);
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder.folder) / "info", ec), end;
    // The error-code form of increment ends the scan of this folder on a failure instead of
    // throwing. A missing "info" folder is skipped the same way.
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // The suffix has 10 characters, so a file called just ".trashinfo" is passed over too.
      if (name.size() <= 10 || name.compare(name.size() - 10, 10, ".trashinfo") != 0) continue;
      // Only what was put there since: a trash may hold many items.
      struct stat st {};
      if (stat(it->path().c_str(), &st) != 0 || st.st_mtime < notBefore) continue;
      const std::string origin = OriginOf(it->path(), folder);
      for (size_t i = 0; i < forms.size(); ++i)
        if (!origin.empty() && (origin == forms[i].first || origin == forms[i].second)) found[i] = true;
    }
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < copies.size(); ++i)
    if (found[i]) out.push_back(copies[i]);
  return out;
}

std::vector<std::string> TrashedNames(const TransferRecord& record, const std::vector<std::string>& trashed) {
  std::vector<std::string> out;
  for (const auto& name : record.names) {
    // Selected folders end in "/" but their copies don't, so "photos/" has to be compared as
    // "photos".
    const std::string leaf = !name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    for (const auto& copy : trashed)
      if (fs::path(copy).filename() == leaf) {
        out.push_back(name);
        break;
      }
  }
  return out;
}

std::vector<std::unique_ptr<CCrvComnAction>> DeletesOfTrashed(const TransferRecord& record, const CNodeItem& node,
                                                              const std::vector<std::string>& names) {
  std::vector<std::unique_ptr<CCrvComnAction>> out;
  for (const auto& name : names) {
    // The name is appended to the source folder below, so one like "../x.txt" must not get
    // through.
    if (name.empty() || !IsPlainRelativePath(name)) continue;
    // A selected file needs no entry in the record. A folder is matched with its final "/", so
    // "photos/" doesn't catch "photos2/a.jpg".
    if (name.back() != '/') {
      out.push_back(std::make_unique<CCrvComnActionDelete>(&node, record.sourceFolder + name));
      continue;
    }
    // The files first, then the folders, inner ones (listed after their
    // parents) before outer ones.
    for (auto e = record.entries.rbegin(); e != record.entries.rend(); ++e)
      if (!e->folder && e->path.compare(0, name.size(), name) == 0)
        out.push_back(std::make_unique<CCrvComnActionDelete>(&node, record.sourceFolder + e->path));
    // Walking backwards relies on parents being listed first: "photos/", "photos/2009/" is deleted
    // as "photos/2009/", then "photos/". Otherwise the outer folder would not yet be empty when
    // its turn came.
    for (auto e = record.entries.rbegin(); e != record.entries.rend(); ++e)
      if (e->folder && e->path.compare(0, name.size(), name) == 0)
        out.push_back(std::make_unique<CCrvComnActionDeleteEmptied>(&node, record.sourceFolder + e->path));
  }
  return out;
}
