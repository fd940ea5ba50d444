/*
 * Stores data in encrypted container files and reads it back. A container is one encrypted 8-byte
 * magic block followed by the encrypted payload. save seals the data and writes it out, while load
 * reads a file and has OpenContainer check the magic before it decrypts the rest. Both use the key
 * fixed at construction, so a file must be loaded with the key it was saved with.
 */
#include "shell/storage/BlowFishIO.h"

#include <cerrno>
#include <cstdio>

#include "platform/fs/Files.h"
#include "platform/ini/IniFile.h"
#include "shell/storage/BlowFish.h"
#include "shell/storage/SessionLog.h"

namespace {

constexpr uint8_t kMagic[8] = {'T', 'X', 0, 0, 0, 0, 0, 0};

// The format must hold exactly one %s, for the path. Lines longer than 2047 characters are cut.
void LogError(const char* format, const std::filesystem::path& path) {
  char line[2048];
  std::snprintf(line, sizeof line, format, path.c_str());
  LogText(SL_ERROR, line);
}

}  // namespace

// Returns an empty string when the key is rejected; a sealed container has at least the 8 magic
// bytes, so save can tell the two apart.
std::string SealContainer(const std::vector<uint8_t>& key, const void* data, size_t length) {
  BlowFishContext context;
  if (!BlowFishSetKey(&context, static_cast<int>(key.size()), key.data())) return {};
  std::string file(8 + BlowFishPaddedLength(length), '\0');
  auto* out = reinterpret_cast<uint8_t*>(file.data());
  BlowFishEncryptBuffer(out, kMagic, &context, sizeof kMagic);
  BlowFishEncryptBuffer(out + 8, static_cast<const uint8_t*>(data), &context, length);
  return file;
}

// A 24-byte file gives a 16-byte payload, while 27 bytes leave 19, not a multiple of 8, and give
// NotWholeBlocks. The container records no original length, so padding added when sealing comes
// back as part of the payload. The caller's string changes only on Ok.
OpenResult OpenContainer(const std::vector<uint8_t>& key, std::string_view file, std::string& payload) {
  if (file.size() < 8) return OpenResult::BadMagic;
  BlowFishContext context;
  if (!BlowFishSetKey(&context, static_cast<int>(key.size()), key.data())) return OpenResult::BadMagic;
  const auto* in = reinterpret_cast<const uint8_t*>(file.data());
  uint8_t magic[8];
  BlowFishDecryptBuffer(8, magic, &context, in);
  // Only the first two bytes carry the magic; the other six are not examined.
  if (magic[0] != 'T' || magic[1] != 'X') return OpenResult::BadMagic;
  size_t length = file.size() - 8;
  if (length % 8 != 0) return OpenResult::NotWholeBlocks;
  std::string plain(length, '\0');
  BlowFishDecryptBuffer(length, reinterpret_cast<uint8_t*>(plain.data()), &context, in + 8);
  payload = std::move(plain);
  return OpenResult::Ok;
}

BlowFishIO::BlowFishIO() : key_(BlowFishKeyFromHex(kDefaultKeyHex)) {}

// An empty key means the default one, as in the constructor without arguments.
BlowFishIO::BlowFishIO(std::vector<uint8_t> key) : key_(std::move(key)) {
  if (key_.empty()) key_ = BlowFishKeyFromHex(kDefaultKeyHex);
}

BlowFishIO BlowFishIO::FromSetting(const std::filesystem::path& settingsFile) {
  auto value = platform::GetProfileString(settingsFile, "KeyInfo", "NodeListKey", "", 64);
  auto key = BlowFishKeyFromHex(value, 8);
  // A setting that does not decode to exactly 8 bytes is ignored in favour of the default key.
  return key.size() == 8 ? BlowFishIO(std::move(key)) : BlowFishIO();
}

// Returns 0 on success and 1 on failure. With no data, a file that is already absent counts as
// success, so an empty save can be repeated.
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
  return 1;
}
