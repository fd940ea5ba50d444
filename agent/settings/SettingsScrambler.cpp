/*
 * Turns a value into the hexadecimal text of enciphered blocks and back. ScrambleSetting converts
 * the value to its multibyte form, adds the marker and blanks, enciphers and writes the digits.
 * UnscrambleSetting takes the steps in reverse and uses the marker as the sign that key and text
 * belong together.
 */
#include "agent/settings/SettingsScrambler.h"

#include "agent/settings/AnsiText.h"
#include "common/BlowFish.h"
#include "common/Utils.h"

namespace {

// Enciphers or deciphers whole blocks in the customary byte order.
bool CipherCustomaryOrder(std::string& data, const std::vector<uint8_t>& key, bool encipher) {
  BlowFishContext context;
  if (!BlowFishSetKey(&context, static_cast<int>(key.size()), key.data())) return false;
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  // The words are swapped before the cipher and back after it, in both directions; dropping one
  // swap would make stored values unreadable.
  BlowFishSwapWords(bytes, data.size());
  if (encipher)
    BlowFishEncryptBuffer(bytes, bytes, &context, data.size());
  else
    BlowFishDecryptBuffer(data.size(), bytes, &context, bytes);
  BlowFishSwapWords(bytes, data.size());
  return true;
}

}  // namespace

int ScrambleSetting(std::string_view plain, std::string& scrambled, const std::vector<uint8_t>& key) {
  scrambled.clear();
  if (plain.empty()) return 1;
  auto multibyte = Utf8ToAnsi(plain);
  if (!multibyte) return 1;
  std::string buffer = std::string(kScrambleMarker) + *multibyte;
  // "Cfx_pw" has 6 bytes, so two blanks fill the 8-byte block and 16 digits come out.
  buffer.append(BlowFishPaddedLength(buffer.size()) - buffer.size(), ' ');
  if (!CipherCustomaryOrder(buffer, key, true)) return 1;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : buffer) {
    scrambled += kHex[c >> 4];
    scrambled += kHex[c & 15];
  }
  return 0;
}

int UnscrambleSetting(std::string_view scrambled, std::string& plain, const std::vector<uint8_t>& key) {
  if (scrambled.empty() || scrambled.size() % 16 != 0 || scrambled.size() > kMaxScrambledLength) return 1;
  std::string buffer;
  for (size_t i = 0; i < scrambled.size(); i += 2)
    buffer += static_cast<char>(Utils::HexDigitValue(scrambled[i]) << 4 | Utils::HexDigitValue(scrambled[i + 1]));
  if (!CipherCustomaryOrder(buffer, key, false)) return 1;
  if (size_t end = buffer.find('\0'); end != std::string::npos) buffer.resize(end);
  auto text = AnsiToUtf8(buffer);
  if (!text) return 1;
  // The padding goes here, and with it any blanks the value itself ended in; a value of blanks
  // alone leaves just the marker and fails.
  std::string_view trimmed = TrimBlanks(*text);
  if (trimmed.size() <= kScrambleMarker.size() || !trimmed.starts_with(kScrambleMarker)) return 1;
  plain = std::string(trimmed);
  return 0;
}
