/*
 * Seals a payload into one enciphered string and opens it again. Both directions key a fresh
 * cipher context from the caller's bytes and treat the magic block apart from the payload, so
 * opening can turn down a wrong key before it deciphers the rest.
 */
#include "common/BlowFishContainer.h"

#include "common/BlowFish.h"

namespace {
constexpr uint8_t kMagic[8] = {'T', 'X', 0, 0, 0, 0, 0, 0};
}  // namespace

std::string SealContainer(const std::vector<uint8_t>& key, const void* data, size_t length) {
  BlowFishContext context;
  if (!BlowFishSetKey(&context, static_cast<int>(key.size()), key.data())) return {};
  // The payload's share is rounded up to whole blocks: 13 bytes give 8 + 16 = 24, and an empty
  // payload leaves just the magic block.
  std::string file(8 + BlowFishPaddedLength(length), '\0');
  auto* out = reinterpret_cast<uint8_t*>(file.data());
  BlowFishEncryptBuffer(out, kMagic, &context, sizeof kMagic);
  BlowFishEncryptBuffer(out + 8, static_cast<const uint8_t*>(data), &context, length);
  return file;
}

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
  // Deciphering into a local string keeps the caller's payload unchanged on every failure return.
  std::string plain(length, '\0');
  BlowFishDecryptBuffer(length, reinterpret_cast<uint8_t*>(plain.data()), &context, in + 8);
  payload = std::move(plain);
  return OpenResult::Ok;
}
