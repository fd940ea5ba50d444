/*
 * Turns a setting into hex text enciphered with Blowfish, and deciphers such text again. On the
 * way in the text becomes multibyte, gets a marker in front and spaces behind up to whole blocks,
 * and is enciphered and written as hex. The way back runs these steps in reverse and uses the
 * marker to tell whether the deciphering worked. Both directions return 0 on success and 1 on
 * failure.
 */
#include "agent/server/SettingsScrambler.h"

#include <optional>

#include "platform/text/Text.h"
#include "shell/storage/BlowFish.h"
#include "shell/storage/Utils.h"

namespace {

// The multibyte form of a setting is CP932. A text that CP932 cannot hold is
// kept as UTF-8 rather than lost; reading takes bytes as UTF-8 only when they
// are valid UTF-8 for a text that CP932 could not have held.
std::optional<std::string> ToMultibyte(std::string_view text) {
  if (auto cp932 = platform::Utf8ToCp932(text)) return cp932;
  if (platform::IsValidUtf8(text)) return std::string(text);
  return std::nullopt;
}

std::optional<std::string> FromMultibyte(std::string_view bytes) {
  // Text that CP932 can hold was written as CP932, so bytes count as UTF-8 only when ToMultibyte
  // would have fallen back to it. Plain ASCII passes both tests and takes the CP932 path.
  if (platform::IsValidUtf8(bytes) && !platform::Utf8ToCp932(bytes)) return std::string(bytes);
  return platform::Cp932ToUtf8(bytes);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Enciphers or deciphers whole blocks in the customary byte order.
bool CipherCustomaryOrder(std::string& data, const std::vector<uint8_t>& key, bool encipher) {
  BlowFishContext context;
  if (!BlowFishSetKey(&context, static_cast<int>(key.size()), key.data())) return false;
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  BlowFishSwapWords(bytes, data.size());
  // The two calls take their arguments in different orders; both work in place, hence the same
  // pointer twice.
  if (encipher)
    BlowFishEncryptBuffer(bytes, bytes, &context, data.size());
  else
    BlowFishDecryptBuffer(data.size(), bytes, &context, bytes);
  BlowFishSwapWords(bytes, data.size());
  return true;
}

}  // namespace

int ScrambleSetting(std::string_view plain, std::string& scrambled, const std::vector<uint8_t>& key) {
  // Cleared before anything is read, so a failure leaves it empty; plain must therefore not be a
  // view into the same string.
  scrambled.clear();
  if (plain.empty()) return 1;
  auto multibyte = ToMultibyte(plain);
  if (!multibyte) return 1;
  std::string buffer = std::string(kScrambleMarker) + *multibyte;
  buffer.append(BlowFishPaddedLength(buffer.size()) - buffer.size(), ' ');
  if (!CipherCustomaryOrder(buffer, key, true)) return 1;
  static constexpr char kHex[] = "0123456789abcdef";
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7f; the byte 0xa5 becomes
  // "a5".
  for (unsigned char c : buffer) {
    scrambled += kHex[c >> 4];
    scrambled += kHex[c & 15];
  }
  return 0;
}

int UnscrambleSetting(std::string_view scrambled, std::string& plain, const std::vector<uint8_t>& key) {
  // A cipher block is 8 bytes, or 16 hex digits: 48 digits make three blocks, while 40 leave half
  // a block and are refused.
  if (scrambled.empty() || scrambled.size() % 16 != 0 || scrambled.size() > kMaxScrambledLength) return 1;
  std::string buffer;
  for (size_t i = 0; i < scrambled.size(); i += 2)
    buffer += static_cast<char>(Utils::HexDigitValue(scrambled[i]) << 4 | Utils::HexDigitValue(scrambled[i + 1]));
  if (!CipherCustomaryOrder(buffer, key, false)) return 1;
  if (size_t end = buffer.find('\0'); end != std::string::npos) buffer.resize(end);
  auto text = FromMultibyte(buffer);
  if (!text) return 1;
  std::string_view trimmed = Trim(*text);
  // A wrong key or damaged input gives bytes that do not start with the marker, and plain is then
  // left untouched.
  if (trimmed.size() <= kScrambleMarker.size() || !trimmed.starts_with(kScrambleMarker)) return 1;
  plain = std::string(trimmed);
  return 0;
}
