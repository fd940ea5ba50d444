// Initialisation files ("profile.ini", "version.ini", update profiles) with the
// private-profile behaviour the programs rely on: sections and keys match
// without regard to ASCII case, values are trimmed and lose one pair of
// enclosing quotes, every read has a length limit in UTF-16 units, and a write
// changes only its own line and keeps every other line as it was. Files are
// UTF-8.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniDocument {
 public:
  IniDocument() = default;
  explicit IniDocument(std::string_view text);
  // A missing or unreadable file gives an empty document.
  static IniDocument Load(const std::filesystem::path& path);

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // The value, or `fallback` when the key is missing, cut to maxChars - 1
  // UTF-16 units as a read into a buffer of maxChars characters would be.
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                        size_t maxChars = 65536) const;
  // Decimal (or 0x hexadecimal) number with optional sign; digits stop at the
  // first other character; `fallback` when the key is missing or empty.
  int GetInt(std::string_view section, std::string_view key, int fallback) const;

  void Set(std::string_view section, std::string_view key, std::string_view value);
  void Remove(std::string_view section, std::string_view key);
  void RemoveSection(std::string_view section);

  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  std::string Text() const;
  // Safe save (temporary file and rename); false when it failed.
  bool Save(const std::filesystem::path& path, mode_t mode = 0644) const;

 private:
  struct Line {
    std::string raw;      // the line as read (without line end)
    std::string section;  // for a section head: its name
    std::string key;      // for a key line: its name
    bool isSection = false;
    bool isKey = false;
  };
  static Line Parse(std::string_view raw);
  // Index of the section head, or npos.
  size_t FindSection(std::string_view section) const;
  // Index of the key line within the section starting at head, or npos.
  size_t FindKey(size_t head, std::string_view key) const;
  size_t SectionEnd(size_t head) const;

  std::vector<Line> lines_;
};

// The per-call forms: each read loads the file anew, each write saves it.
std::string GetProfileString(const std::filesystem::path& file, std::string_view section,
                             std::string_view key, std::string_view fallback, size_t maxChars = 65536);
int GetProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  int fallback);
// A value of nullopt removes the key.
bool WriteProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::optional<std::string_view> value);

}  // namespace platform
