// Text conversions between the program's UTF-8 strings, UTF-16 (where a record
// or limit counts UTF-16 units) and the CP932 code page of some stored formats.
// Every conversion is strict: a sequence that cannot be converted fails the
// whole conversion instead of being replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16);

// Lenient forms for diagnostics: invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16Lossy(std::string_view utf8);
std::string Utf16ToUtf8Lossy(std::u16string_view utf16);

bool IsValidUtf8(std::string_view text);

// Number of UTF-16 units the UTF-8 text takes (invalid bytes count one each).
size_t Utf16Length(std::string_view utf8);
// Longest prefix of the UTF-8 text that fits in maxUnits UTF-16 units, never
// splitting a character.
std::string_view TruncateUtf16Units(std::string_view utf8, size_t maxUnits);

// iconv between named encodings, without substitution.
std::optional<std::string> ConvertEncoding(std::string_view in, const char* from, const char* to);
std::optional<std::string> Utf8ToCp932(std::string_view utf8);
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);

std::string ToLowerAscii(std::string_view text);
// The same into `out`, in place of what it held (its room is kept).
void ToLowerAsciiInto(std::string& out, std::string_view text);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks); none for
// any other text.
std::optional<std::string> Base64Decode(std::string_view text);
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a
// space becomes "+", every other byte "%XX".
std::string FormEncode(std::string_view bytes);

}  // namespace platform
