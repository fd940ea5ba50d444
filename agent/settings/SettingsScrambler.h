// Scrambled settings: passwords in "profile.ini" are kept as lower-case
// hexadecimal text of Blowfish-ECB blocks (customary big-endian block order)
// that encipher the marker "Cfx_", the value and blank padding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The scrambler's key when the setting "ScrambleKey" is not given.
inline constexpr std::string_view kDefaultScrambleKeyHex = "5e9a03c7b1d4f268";
inline constexpr std::string_view kScrambleMarker = "Cfx_";
// Longest scrambled text that can be read back.
inline constexpr size_t kMaxScrambledLength = 496;

// 0 with the scrambled text; 1 (output left empty) for an empty text or a
// text that has no multibyte form.
int ScrambleSetting(std::string_view plain, std::string& scrambled, const std::vector<uint8_t>& key);
// 0 with the plain text, marker included; 1 when the text is not a scrambled
// form (length, key or marker wrong).
int UnscrambleSetting(std::string_view scrambled, std::string& plain, const std::vector<uint8_t>& key);
