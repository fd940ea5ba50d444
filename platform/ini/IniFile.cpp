#include "platform/ini/IniFile.h"

#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace platform {
namespace {

constexpr size_t npos = std::string::npos;

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

IniDocument::IniDocument(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == npos ? npos : nl - pos);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    lines_.push_back(Parse(raw));
    if (nl == npos) break;
    pos = nl + 1;
  }
}

IniDocument IniDocument::Load(const std::filesystem::path& path) {
  auto data = ReadWholeFile(path);
  return data ? IniDocument(*data) : IniDocument();
}

IniDocument::Line IniDocument::Parse(std::string_view raw) {
  Line line;
  line.raw = std::string(raw);
  std::string_view t = Trim(raw);
  if (t.empty() || t[0] == ';') return line;
  if (t[0] == '[') {
    size_t close = t.find(']');
    line.isSection = true;
    line.section = std::string(Trim(t.substr(1, close == npos ? npos : close - 1)));
    return line;
  }
  size_t eq = t.find('=');
  if (eq == npos) return line;
  line.isKey = true;
  line.key = std::string(Trim(t.substr(0, eq)));
  return line;
}

size_t IniDocument::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].isSection && EqualsIgnoreCaseAscii(lines_[i].section, Trim(section))) return i;
  return npos;
}

size_t IniDocument::SectionEnd(size_t head) const {
  size_t i = head + 1;
  while (i < lines_.size() && !lines_[i].isSection) ++i;
  return i;
}

size_t IniDocument::FindKey(size_t head, std::string_view key) const {
  for (size_t i = head + 1; i < lines_.size() && !lines_[i].isSection; ++i)
    if (lines_[i].isKey && EqualsIgnoreCaseAscii(lines_[i].key, Trim(key))) return i;
  return npos;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  size_t head = FindSection(section);
  if (head == npos) return std::nullopt;
  size_t k = FindKey(head, key);
  if (k == npos) return std::nullopt;
  std::string_view raw = lines_[k].raw;
  return std::string(Unquote(Trim(raw.substr(raw.find('=') + 1))));
}

std::string IniDocument::GetString(std::string_view section, std::string_view key, std::string_view fallback,
                                   size_t maxChars) const {
  auto v = Get(section, key);
  std::string value = v ? *v : std::string(Trim(fallback));
  if (maxChars == 0) return {};
  return std::string(TruncateUtf16Units(value, maxChars - 1));
}

int IniDocument::GetInt(std::string_view section, std::string_view key, int fallback) const {
  auto v = Get(section, key);
  if (!v || v->empty()) return fallback;
  std::string_view s = *v;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  unsigned long long n = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    n = (n * base + d) & 0xFFFFFFFFull;
  }
  auto u = static_cast<unsigned int>(n);
  return static_cast<int>(negative ? 0u - u : u);
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  Line line = Parse(std::string(Trim(key)) + "=" + std::string(value));
  size_t head = FindSection(section);
  if (head == npos) {
    lines_.push_back(Parse("[" + std::string(Trim(section)) + "]"));
    lines_.push_back(std::move(line));
    return;
  }
  size_t k = FindKey(head, key);
  if (k != npos) {
    lines_[k] = std::move(line);
    return;
  }
  // After the section's last key line, before any blank lines that end it.
  size_t end = SectionEnd(head);
  size_t at = end;
  while (at > head + 1 && Trim(lines_[at - 1].raw).empty()) --at;
  lines_.insert(lines_.begin() + static_cast<long>(at), std::move(line));
}

void IniDocument::Remove(std::string_view section, std::string_view key) {
  size_t head = FindSection(section);
  if (head == npos) return;
  size_t k = FindKey(head, key);
  if (k != npos) lines_.erase(lines_.begin() + static_cast<long>(k));
}

void IniDocument::RemoveSection(std::string_view section) {
  size_t head = FindSection(section);
  if (head == npos) return;
  lines_.erase(lines_.begin() + static_cast<long>(head), lines_.begin() + static_cast<long>(SectionEnd(head)));
}

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (l.isSection) out.push_back(l.section);
  return out;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> out;
  size_t head = FindSection(section);
  if (head == npos) return out;
  for (size_t i = head + 1; i < lines_.size() && !lines_[i].isSection; ++i)
    if (lines_[i].isKey) out.push_back(lines_[i].key);
  return out;
}

std::string IniDocument::Text() const {
  std::string out;
  for (const auto& l : lines_) {
    out += l.raw;
    out += '\n';
  }
  return out;
}

bool IniDocument::Save(const std::filesystem::path& path, mode_t mode) const {
  return WriteFileAtomic(path, Text(), mode);
}

std::string GetProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                             std::string_view fallback, size_t maxChars) {
  return IniDocument::Load(file).GetString(section, key, fallback, maxChars);
}

int GetProfileInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  int fallback) {
  return IniDocument::Load(file).GetInt(section, key, fallback);
}

bool WriteProfileString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                        std::optional<std::string_view> value) {
  IniDocument doc = IniDocument::Load(file);
  if (value)
    doc.Set(section, key, *value);
  else
    doc.Remove(section, key);
  return doc.Save(file);
}

}  // namespace platform
