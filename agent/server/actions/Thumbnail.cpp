#include "agent/server/actions/Thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "agent/server/core/ServerContext.h"

namespace {
// FNV-1a, 64 bits: a stable digest of the picture's path for its cache name.
uint64_t PathDigest(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}
}  // namespace

std::string ThumbnailCacheName(const std::string& cacheFolder, const std::string& localPath, const std::string& name,
                               int64_t size, std::time_t modified, int cx, int cy) {
  char text[96];
  std::snprintf(text, sizeof text, "%016" PRIx64 "-", PathDigest(localPath));
  std::string cache = cacheFolder + "/" + text + name;
  std::snprintf(text, sizeof text, "-%" PRId64 "-%" PRId64 "-%dx%d.jpg", size, static_cast<int64_t>(modified), cx, cy);
  return cache + text;
}

void ThumbnailSize(int width, int height, int cx, int cy, int& thumbnailWidth, int& thumbnailHeight) {
  thumbnailWidth = width;
  thumbnailHeight = height;
  if (width <= 0 || height <= 0 || (width <= cx && height <= cy)) return;
  double rx = static_cast<double>(cx) / width, ry = static_cast<double>(cy) / height;
  if (ry <= rx) {
    thumbnailWidth = static_cast<int>(width * ry);
    thumbnailHeight = cy;
  } else {
    thumbnailWidth = cx;
    thumbnailHeight = static_cast<int>(height * rx);
  }
  if (thumbnailWidth < 1) thumbnailWidth = 1;
  if (thumbnailHeight < 1) thumbnailHeight = 1;
}

std::string ThumbnailFor(const ServerContext& context, const std::string& localPath, const std::string& name,
                         int64_t size, std::time_t modified, int cx, int cy) {
  if (cx <= 0 || cy <= 0) return {};
  const std::string folder = context.Config("cache_folderPath");
  if (folder.empty()) return {};
  const std::string cache = ThumbnailCacheName(folder, localPath, name, size, modified, cx, cy);
  if (access(cache.c_str(), R_OK) == 0) {
    // The cache cleaner keeps what was used lately.
    timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, cache.c_str(), times, 0);
    return cache;
  }
  // Thumbnails show what the pictures hold: the cache is the agent's user's
  // alone (the folders it makes 0700, its files 0600).
  std::error_code error;
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, error);
       at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) mkdir(it->c_str(), 0700);
  // Made under a name of its own and renamed, so that a reader never sees
  // half a file when two requests make the same thumbnail at once.
  static std::atomic<unsigned> counter{0};
  std::string temporary = folder + "/.part-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".jpg";
  if (!RenderThumbnail(localPath, temporary, cx, cy) || chmod(temporary.c_str(), 0600) != 0 ||
      rename(temporary.c_str(), cache.c_str()) != 0) {
    unlink(temporary.c_str());
    return {};
  }
  return cache;
}
