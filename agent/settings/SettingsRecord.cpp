/*
 * Turns the profile file into a SettingsRecord and back, driven by one table that gives each key's
 * section, stored form, length limit, default and field. Load reads the two cipher keys first,
 * since the scrambled rows need them, then walks the table through LoadEntry. Save parses the file
 * again, walks the same table through StoredForm and writes the merged result, so lines the table
 * does not name stay. Save does not write the scramble key, so a file that sets its own must be
 * loaded before the record is saved over it.
 */
#include "agent/settings/SettingsRecord.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "agent/settings/FileKey.h"
#include "agent/settings/SettingsScrambler.h"
#include "common/BlowFish.h"
#include "platform/fs/Files.h"
#include "platform/fs/Locations.h"
#include "platform/ini/IniFile.h"
#include "platform/text/Text.h"

namespace {

constexpr size_t kScrambledLimit = 1023;
constexpr size_t kMaxScramblePlain = 1023;
constexpr std::string_view kKeySection = "KeyInfo";

// The kind fixes both LoadEntry's parse and StoredForm's format. A new kind needs a case in both
// switches: otherwise LoadEntry leaves the field alone and StoredForm's default prints it as a
// decimal number.
enum class Kind {
  Text,              // plain text
  TextWhenSet,       // plain text, written only when not empty
  Scrambled,         // scrambled; anything else reads as empty
  ScrambledOrClear,  // scrambled; a clear-text value is taken as it is
  Flag,              // "%d", true for any non-zero number
  Int32,             // "%d"
  Port,              // "%d", 16 bits
  DecimalText,       // "%d", read as text and converted like atoi
  HexMask,           // "%06x"
};

using TextField = std::string& (*)(SettingsRecord&);
using NumberField = int64_t (*)(const SettingsRecord&);
using SetNumber = void (*)(SettingsRecord&, int64_t);

// A row has either text or the pair get and set, and the rest are null. The kind has to agree with
// that, since LoadEntry and StoredForm call the pointers without a check. Rows are filled by
// position, so the member order matters.
struct Entry {
  std::string_view section;
  std::string_view key;
  Kind kind;
  size_t limit;               // characters of the stored text that a load keeps
  std::string_view fallback;  // default, as stored text
  TextField text;
  NumberField get;
  SetNumber set;
};

// Expands to the row's last three initialisers. Lambdas without captures convert to plain function
// pointers, and the pasted field name can reach into a member, as in relay.broker.
#define CV_TEXT(field) [](SettingsRecord& r) -> std::string& { return r.field; }, nullptr, nullptr
#define CV_NUMBER(field, type)                                         \
  nullptr, [](const SettingsRecord& r) -> int64_t { return r.field; }, \
      [](SettingsRecord& r, int64_t v) { r.field = static_cast<type>(v); }

// Every key in the order of the file.
const Entry kEntries[] = {
    {"CorvaneInfo", "Account", Kind::Text, 127, "", CV_TEXT(account)},
    {"CorvaneInfo", "Password", Kind::Scrambled, kScrambledLimit, "", CV_TEXT(password)},
    {"CorvaneInfo", "NodeName", Kind::Text, 255, "", CV_TEXT(nodeName)},
    {"CorvaneInfo", "Location", Kind::Text, 31, "JP", CV_TEXT(location)},
    {"CorvaneInfo", "Proxy", Kind::Text, 255, kDefaultServiceHost, CV_TEXT(proxy)},
    {"GeneralInfo", "PublicAccess", Kind::Flag, 0, "0", CV_NUMBER(publicAccess, bool)},
    {"GeneralInfo", "AutoLogin", Kind::Flag, 0, "1", CV_NUMBER(autoLogin, bool)},
    {"GeneralInfo", "AutoTasktray", Kind::Flag, 0, "0", CV_NUMBER(autoTasktray, bool)},
    {"GeneralInfo", "UPnP", Kind::Flag, 0, "1", CV_NUMBER(upnp, bool)},
    {"GeneralInfo", "UploadPerm", Kind::Int32, 0, "1", CV_NUMBER(uploadPerm, int32_t)},
    {"GeneralInfo", "DesktopSearch", Kind::Int32, 0, "0", CV_NUMBER(desktopSearch, int32_t)},
    {"GeneralInfo", "MappingDirMyStorage", Kind::Text, 519, "", CV_TEXT(mappingDirMyStorage)},
    {"GeneralInfo", "MappingDirPublicHtml", Kind::Text, 519, "", CV_TEXT(mappingDirPublicHtml)},
    {"GeneralInfo", "MappingDirUpload", Kind::Text, 519, "", CV_TEXT(mappingDirUpload)},
    {"GeneralInfo", "SharePublic", Kind::Flag, 0, "0", CV_NUMBER(sharePublic, bool)},
    {"GeneralInfo", "ShareID", Kind::Text, 127, "", CV_TEXT(shareId)},
    {"GeneralInfo", "SharePass", Kind::ScrambledOrClear, kScrambledLimit, "", CV_TEXT(sharePass)},
    {"GeneralInfo", "UploadPass", Kind::ScrambledOrClear, kScrambledLimit, "", CV_TEXT(uploadPass)},
    {"LimitInfo", "IsDisclosure", Kind::Flag, 0, "0", CV_NUMBER(isDisclosure, bool)},
    {"LimitInfo", "AuthID", Kind::Text, 255, "", CV_TEXT(authId)},
    {"LimitInfo", "AuthPass", Kind::ScrambledOrClear, kScrambledLimit, "", CV_TEXT(authPass)},
    {"VNInfo", "Broker", Kind::Scrambled, kScrambledLimit, "", CV_TEXT(relay.broker)},
    {"VNInfo", "Account", Kind::Scrambled, kScrambledLimit, "", CV_TEXT(relay.account)},
    {"VNInfo", "Password", Kind::Scrambled, kScrambledLimit, "", CV_TEXT(relay.password)},
    {"VNInfo", "Antioverlap", Kind::Scrambled, kScrambledLimit, "", CV_TEXT(relay.antioverlap)},
    {"VNInfo", "HostKey", Kind::TextWhenSet, 1023, "", CV_TEXT(relayHostKey)},
    {"VNInfo", "KeyFile", Kind::TextWhenSet, 519, "", CV_TEXT(relayKeyFile)},
    {"ProxyInfo", "Proxy_Host", Kind::Text, 127, "", CV_TEXT(proxyHost)},
    {"ProxyInfo", "Proxy_Port", Kind::Port, 0, "1", CV_NUMBER(proxyPort, uint16_t)},
    {"ProxyInfo", "Proxy_Auth", Kind::Flag, 0, "1", CV_NUMBER(proxyAuth, bool)},
    {"ProxyInfo", "Proxy_Account", Kind::Text, 127, "", CV_TEXT(proxyAccount)},
    {"ProxyInfo", "Proxy_Password", Kind::Scrambled, kScrambledLimit, "", CV_TEXT(proxyPassword)},
    {"AppInfo", "GDS_ID", Kind::DecimalText, 255, "0", CV_NUMBER(gdsId, int32_t)},
    {"AppInfo", "DSResItemCount", Kind::Int32, 0, "15", CV_NUMBER(dsResItemCount, int32_t)},
    {"AppInfo", "RootPath", Kind::Text, 519, "", CV_TEXT(rootPath)},
    {"AppInfo", "AuthPath", Kind::Text, 519, "", CV_TEXT(authPath)},
    {"AppInfo", "LogMask", Kind::HexMask, 127, "0000001", CV_NUMBER(logMask, uint32_t)},
    {"AppInfo", "StartUp", Kind::Flag, 0, "1", CV_NUMBER(startUp, bool)},
    {"AppInfo", "AccessLog", Kind::Flag, 0, "1", CV_NUMBER(accessLog, bool)},
    {"AppInfo", "PathSkyfold", Kind::Text, 519, kDefaultShellProgram, CV_TEXT(pathSkyfold)},
};

#undef CV_TEXT
#undef CV_NUMBER

// atoi: optional white space and sign, then decimal digits; 0 without digits.
int32_t DecimalPrefix(const std::string& text) {
  // "12abc" gives 12 and "abc" gives 0. strtoll stops at the limits of its own type, and the two
  // checks bring the result into 32 bits, so 5000000000 reads as 2147483647.
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A key counts only when it decodes to exactly 8 bytes, which is 16 hexadecimal digits; a missing
// value or one like "short" gives the default key.
std::vector<uint8_t> KeySetting(const platform::IniDocument& doc, std::string_view key,
                                std::string_view fallbackHex) {
  auto value = doc.GetString(kKeySection, key, "", 64);
  auto bytes = BlowFishKeyFromHex(value, 8);
  if (bytes.size() == 8) return bytes;
  return BlowFishKeyFromHex(fallbackHex);
}

void LoadEntry(SettingsRecord& r, const platform::IniDocument& doc, const Entry& e) {
  switch (e.kind) {
    case Kind::Text:
    case Kind::TextWhenSet:
      // The last argument is one more than the characters to keep, as for a buffer with a closing
      // zero: 128 for Account's limit of 127.
      e.text(r) = doc.GetString(e.section, e.key, e.fallback, e.limit + 1);
      return;
    case Kind::Scrambled:
    case Kind::ScrambledOrClear:
      e.text(r) = ReadScrambledSetting(doc.GetString(e.section, e.key, e.fallback, e.limit + 1),
                                       r.scrambleKey, e.kind == Kind::ScrambledOrClear);
      return;
    case Kind::Flag:
      // atoi needs a closing zero, which data() has here only because the number fallbacks are
      // string literals. The comparison turns a stored 7 into 1.
      e.set(r, doc.GetInt(e.section, e.key, std::atoi(e.fallback.data())) != 0);
      return;
    case Kind::Int32:
    case Kind::Port:
      e.set(r, doc.GetInt(e.section, e.key, std::atoi(e.fallback.data())));
      return;
    case Kind::DecimalText:
      e.set(r, DecimalPrefix(doc.GetString(e.section, e.key, e.fallback, e.limit + 1)));
      return;
    case Kind::HexMask:
      // The present mask goes in as the value to keep, so a text without a number leaves the field
      // as it was, while a missing key takes the fallback 0000001, which is 1.
      e.set(r, ParseLogMask(doc.GetString(e.section, e.key, e.fallback, e.limit + 1),
                            static_cast<uint32_t>(e.get(r))));
      return;
  }
}

std::string StoredForm(const SettingsRecord& r, const Entry& e) {
  auto& record = const_cast<SettingsRecord&>(r);  // the text accessors only read here
  char number[32];
  switch (e.kind) {
    case Kind::Text:
    case Kind::TextWhenSet:
      return e.text(record);
    case Kind::Scrambled:
    case Kind::ScrambledOrClear:
      return WriteScrambledSetting(e.text(record), r.scrambleKey);
    case Kind::HexMask:
      std::snprintf(number, sizeof number, "%06x", static_cast<unsigned>(e.get(r)));
      return number;
    default:
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(e.get(r)));
      return number;
  }
}

}  // namespace

// Both keys are usable before any Load. location, proxy and pathSkyfold are not set here: they
// stay empty until Load takes their defaults from the table.
SettingsRecord::SettingsRecord()
    : scrambleKey(BlowFishKeyFromHex(kDefaultScrambleKeyHex)),
      ticketKey(BlowFishKeyFromHex(kDefaultTicketKeyHex)) {}

bool SettingsRecord::Load() {
  auto text = platform::ReadWholeFile(profilePath);
  platform::IniDocument doc(text ? *text : std::string());
  scrambleKey = KeySetting(doc, "ScrambleKey", kDefaultScrambleKeyHex);
  ticketKey = KeySetting(doc, "TicketKey", kDefaultTicketKeyHex);
  for (const Entry& e : kEntries) LoadEntry(*this, doc, e);
  mailFolders = doc.GetString("AppInfo", "MailFolders", "", 4095);
  // A fresh record supplies the defaults, so loading again from a file without these keys resets
  // them and does not keep this record's present values.
  const SettingsRecord defaults;
  sessionLifetime = doc.GetInt("AppInfo", "SessionLifetime", defaults.sessionLifetime);
  guessDelayMs = doc.GetInt("AppInfo", "GuessDelayMs", defaults.guessDelayMs);
  accessLogRows = doc.GetInt("AppInfo", "AccessLogRows", defaults.accessLogRows);
  return text.has_value();
}

bool SettingsRecord::Save() const {
  if (profilePath.empty()) return false;
  std::error_code ec;
  // The file is read anew and not remembered from Load, so lines changed in it since then survive
  // unless their keys are in the table.
  auto text = platform::ReadWholeFile(profilePath);
  // An existing file that cannot be read is not replaced: its other lines would be lost.
  if (!text && std::filesystem::exists(profilePath, ec)) return false;
  platform::IniDocument doc(text ? *text : std::string());
  // A key of its own kind that is not set leaves the file's line as it is.
  for (const Entry& e : kEntries)
    if (e.kind != Kind::TextWhenSet || !e.text(const_cast<SettingsRecord&>(*this)).empty())
      doc.Set(e.section, e.key, StoredForm(*this, e));
  // Set by hand in the file; a record that names mail folders keeps them.
  if (!mailFolders.empty()) doc.Set("AppInfo", "MailFolders", mailFolders);
  return doc.Save(profilePath, 0600);
}

// Sets only the path and makes the folders; Load must follow to read the file.
void MakeProfilePath(SettingsRecord& record) {
  auto company = platform::Locations::ConfigHome() / "Corvane";
  auto folder = company / "Agent";
  platform::EnsureDirectory(company);
  platform::EnsureDirectory(folder);
  record.profilePath = folder / "profile.ini";
}

// A marked text needs at least one character after the marker. "clear share" has 11 characters,
// not a multiple of 16, so unscrambling fails and keepClearText decides whether that text or an
// empty string comes back. Only the first marker is cut off, so a value that is itself "Cfx_"
// survives.
std::string ReadScrambledSetting(std::string_view stored, const std::vector<uint8_t>& key,
                                 bool keepClearText) {
  std::string plain;
  if (UnscrambleSetting(stored, plain, key) != 0 || plain.size() < kScrambleMarker.size() + 1 ||
      !plain.starts_with(kScrambleMarker))
    return keepClearText ? std::string(stored) : std::string();
  return plain.substr(kScrambleMarker.size());
}

// An empty text cannot be scrambled, so an unset password becomes an empty value in the file,
// which ReadScrambledSetting reads back as empty.
std::string WriteScrambledSetting(std::string_view text, const std::vector<uint8_t>& key) {
  std::string scrambled;
  if (ScrambleSetting(platform::TruncateUtf16Units(text, kMaxScramblePlain), scrambled, key) != 0) return {};
  return scrambled;
}

uint32_t ParseLogMask(std::string_view text, uint32_t previous) {
  std::string s(text);
  const char* begin = s.c_str();
  char* end = nullptr;
  unsigned long long v = std::strtoull(begin, &end, 16);
  if (end == begin) return previous;
  // With " ff " only blanks follow the number and the mask is 0xff; with "ff zz" the first z makes
  // the whole value 1.
  for (const char* p = end; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != '\v' && *p != '\f') return 1;
  return static_cast<uint32_t>(v);
}
