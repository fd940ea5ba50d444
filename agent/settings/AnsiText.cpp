/*
 * Converts text between UTF-8 and the stored multibyte form, trying CP932 first, and trims blanks
 * for the code that reads it back.
 */
#include "agent/settings/AnsiText.h"

#include "platform/text/Text.h"

std::optional<std::string> Utf8ToAnsi(std::string_view utf8) {
  if (auto ansi = platform::Utf8ToCp932(utf8)) return ansi;
  if (platform::IsValidUtf8(utf8)) return std::string(utf8);
  return std::nullopt;
}

std::optional<std::string> AnsiToUtf8(std::string_view ansi) {
  // Plain ASCII is valid UTF-8 but also converts to CP932, so it takes the CP932 path; "pässword"
  // does not convert and is returned as it is.
  if (platform::IsValidUtf8(ansi) && !platform::Utf8ToCp932(ansi)) return std::string(ansi);
  return platform::Cp932ToUtf8(ansi);
}

std::string_view TrimBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}
