/*
 * Moves a payload between memory and an encrypted file, under the one key the object holds. Saving
 * seals the bytes and then replaces the file; loading reads the whole file and then opens the
 * container. Both return 1 on failure, after writing an error line to the session log.
 */
#include "shell/storage/nodes/BlowFishIO.h"

#include <cerrno>
#include <cstdio>

#include "common/BlowFish.h"
#include "platform/fs/Files.h"
#include "platform/ini/IniFile.h"
#include "shell/storage/log/SessionLog.h"

namespace {

// `format` must contain exactly one %s, for the path. Text beyond 2047 bytes is cut.
void LogError(const char* format, const std::filesystem::path& path) {
  char line[2048];
  std::snprintf(line, sizeof line, format, path.c_str());
  LogText(SL_ERROR, line);
}

}  // namespace

BlowFishIO::BlowFishIO() : key_(BlowFishKeyFromHex(kDefaultKeyHex)) {}

BlowFishIO::BlowFishIO(std::vector<uint8_t> key) : key_(std::move(key)) {
  // Only an empty key is replaced; a key of any other length is taken as given.
  if (key_.empty()) key_ = BlowFishKeyFromHex(kDefaultKeyHex);
}

BlowFishIO BlowFishIO::FromSetting(const std::filesystem::path& settingsFile) {
  auto value = platform::GetProfileString(settingsFile, "KeyInfo", "NodeListKey", "", 64);
  auto key = BlowFishKeyFromHex(value, 8);
  return key.size() == 8 ? BlowFishIO(std::move(key)) : BlowFishIO();
}

int BlowFishIO::save(const std::filesystem::path& path, const void* data, size_t length) const {
  if (length == 0) {
    // An empty save removes the container.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      LogError("BlowFishIO::save(): _tfopen() failed with arg: \"%s\"", path);
      return 1;
    }
    return 0;
  }
  std::string sealed = SealContainer(key_, data, length);
  // An empty sealed string means that sealing failed; the write is then skipped and the old file
  // stays.
  if (sealed.empty() || !platform::WriteFileAtomic(path, sealed, 0600)) {
    LogError("BlowFishIO::save(): _tfopen() failed with arg: \"%s\"", path);
    return 1;
  }
  return 0;
}

int BlowFishIO::load(const std::filesystem::path& path, std::string& data) const {
  auto file = platform::ReadWholeFile(path);
  if (!file) {
    LogError("BlowFishIO::load(): _tfopen() failed with arg: \"%s\"", path);
    return 1;
  }
  switch (OpenContainer(key_, *file, data)) {
    case OpenResult::Ok:
      return 0;
    case OpenResult::BadMagic:
      LogText(SL_ERROR, "BlowFishIO::load(): Failed to verify magic string!");
      return 1;
    case OpenResult::NotWholeBlocks:
      LogError("BlowFishIO::load(): \"%s\" is damaged: its length is not a whole number of blocks!", path);
      return 1;
  }
  // Reached only for a result outside the cases above, which counts as a failure.
  return 1;
}
