// Small helpers the shell's storage client, its user interface and the agent
// share: Base64 for Basic credentials, hex digits, CSV fields, UTF-8 and URL
// encoding, the clipboard, the message pump, starting programs, and the
// running program's version strings.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string Base64Encode(const void* bytes, size_t length);
inline std::string Base64Encode(std::string_view bytes) { return Base64Encode(bytes.data(), bytes.size()); }
// Strict decoding: nullopt for characters outside the alphabet or bad padding.
std::optional<std::string> Base64Decode(std::string_view text);

struct Utils {
  // "1"-"9", "a"-"f", "A"-"F" give 1-15; every other character gives 0.
  static int HexDigitValue(char c);
  // Splits at every ",", turns "%2C" back into ","; appends the fields and
  // returns the array's size.
  static size_t ParseCSV(const std::string& line, std::vector<std::string>& fields);
  // The inverse of ParseCSV's unescaping: every "," becomes "%2C".
  static std::string EscapeCSVField(std::string_view field);
  static std::string WideToUtf8(std::u16string_view text);
  static std::u16string Utf8ToWide(std::string_view text);
  // Percent-encodes the UTF-8 bytes of the text: ".", "/" and 0x30-0x7A stay,
  // every other byte becomes "%XX". `out` is cleared first.
  static void UrlEncode(std::string_view text, std::string& out);
  // Appends the text to `out` with every byte that `keep(unsigned char)`
  // refuses written as "%XX" (upper-case hex digits).
  template <class Keep>
  static void PercentEncodeAppend(std::string_view text, std::string& out, Keep keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.reserve(out.size() + text.size() * 3);
    for (char ch : text) {
      auto b = static_cast<unsigned char>(ch);
      if (keep(b)) {
        out += static_cast<char>(b);
      } else {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
    }
  }
  // "%XX" gives the byte (values below 10 are dropped), "+" a space; the
  // result is UTF-8 (undecodable bytes become U+FFFD).
  static std::string UrlDecode(std::string_view text);

  // The user interface installs the clipboard and the message pump; without
  // them the clipboard refuses and the pump does nothing.
  static void SetClipboardWriter(std::function<bool(const std::string&)> writer);
  static bool CopyTextToClipboard(const std::string& text);
  static void SetMessagePump(std::function<void()> pump);
  static void PumpMessages();

  // Opens a file with the desktop's default application, or starts a program
  // (an executable file) with the given arguments. No shell is involved. On
  // success the started process's id goes to *process when given (0 when no
  // process was started). The opener command can be replaced by the
  // environment variable CORVANE_OPENER (tests); the default is "xdg-open".
  static bool ShellExecuteCommand(pid_t* process, const std::string& file,
                                  const std::vector<std::string>& parameters = {});
  // Opens a file with the opener command (as above), never starting the
  // file itself, also when it is executable.
  static bool OpenDocument(pid_t* process, const std::string& file);
};

// The running program's version block, compiled into each program.
struct VersionBlock {
  unsigned short language;  // e.g. 0x0409
  unsigned short codePage;  // e.g. 0x04b0
  const char* productName;
  const char* productVersion;
  const char* legalCopyright;
  const char* comments;
};

// Each program that has a version block defines this (see cmake: corvane_version_block).
extern "C" const VersionBlock* CorvaneProgramVersionBlock() __attribute__((weak));

struct Version {
  // The first language and code-page pair; false when the program has none.
  static bool GetTranslation(unsigned short& language, unsigned short& codePage);
  // 1 and the value on success; 0 (out unchanged) when missing or empty.
  static int GetProductName(std::string& out);
  // A value of exactly 7 characters is cut to its first 5 ("2.0.0.0" -> "2.0.0").
  static int GetProductVersion(std::string& out);
  static int GetLegalCopyright(std::string& out);
  static int GetComments(std::string& out);
};
