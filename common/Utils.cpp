/*
 * Converts text between the forms its callers exchange (Base64, CSV fields, percent-encoding,
 * UTF-8 and UTF-16), starts programs, and reads the running program's version strings. The
 * conversions keep no state. The clipboard and message pump hooks are process-wide, sit behind one
 * mutex and are called only after it is released. Program starts all end in one spawn helper,
 * which also decides who waits for the child.
 */
#include "common/Utils.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/text/Text.h"

extern char** environ;

namespace {

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct UiHooks {
  std::mutex mutex;
  std::function<bool(const std::string&)> clipboard;
  std::function<void()> pump;
};

// The function-local static is built on first call, so a hook can be installed even from another
// file's static initialiser.
UiHooks& Hooks() {
  static UiHooks hooks;
  return hooks;
}

// The member pointer picks the string, so the four public getters share one set of checks. The
// block function is a weak symbol: its address is null in a program that does not define it, and
// has to be tested before the call.
int GetVersionValue(const char* VersionBlock::*field, std::string& out) {
  if (!CorvaneProgramVersionBlock) return 0;
  const VersionBlock* block = CorvaneProgramVersionBlock();
  if (!block || block->language == 0) return 0;
  const char* value = block->*field;
  if (!value || !*value) return 0;
  out = value;
  return 1;
}

}  // namespace

std::string Base64Encode(const void* bytes, size_t length) {
  auto p = static_cast<const unsigned char*>(bytes);
  std::string out;
  // Every started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // One byte left over fills two characters, the second padded with zero bits. For "M" (0x4D) v is
  // 0x4D0000, the indexes are 19 and 16, and the result is "TQ==".
  if (length - i == 1) {
    unsigned v = p[i] << 16;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += "==";
  } else if (length - i == 2) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) { return platform::Base64Decode(text); }

int Utils::HexDigitValue(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

size_t Utils::ParseCSV(const std::string& line, std::vector<std::string>& fields) {
  // The search resumes behind the comma just put in, so replaced text is not scanned again. Only
  // the upper-case "%2C" is recognised.
  auto unescape = [](std::string field) {
    for (size_t at = field.find("%2C"); at != std::string::npos; at = field.find("%2C", at + 1))
      field.replace(at, 3, ",");
    return field;
  };
  size_t pos = 0;
  // Splitting comes before unescaping, so a restored comma cannot split a field: "a%2Cb,c" gives
  // "a,b" and "c".
  for (size_t comma = line.find(',', pos); comma != std::string::npos; comma = line.find(',', pos)) {
    fields.push_back(unescape(line.substr(pos, comma - pos)));
    pos = comma + 1;
  }
  // The rest after the last comma is always a field, so an empty line gives one empty field and
  // "a," gives two.
  fields.push_back(unescape(line.substr(pos)));
  return fields.size();
}

std::string Utils::EscapeCSVField(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    if (c == ',')
      out += "%2C";
    else
      out += c;
  }
  return out;
}

std::string Utils::WideToUtf8(std::u16string_view text) { return platform::Utf16ToUtf8Lossy(text); }

std::u16string Utils::Utf8ToWide(std::string_view text) { return platform::Utf8ToUtf16Lossy(text); }

void Utils::UrlEncode(std::string_view text, std::string& out) {
  out.clear();
  // "%", "+" and "&" lie below 0x30 and are encoded, so a literal plus sign is not taken for a
  // space by UrlDecode.
  PercentEncodeAppend(text, out, [](unsigned char b) { return b == '.' || b == '/' || (b >= 0x30 && b <= 0x7A); });
}

std::string Utils::UrlDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      // "%41" gives 16 * 4 + 1 = 65, an "A". "%0A" gives 10 and is kept, while "%09" is dropped.
      int v = 16 * HexDigitValue(text[i + 1]) + HexDigitValue(text[i + 2]);
      if (v >= 10) bytes += static_cast<char>(v);
      i += 2;
    } else if (c == '+') {
      bytes += ' ';
    } else {
      // Also a "%" without two characters after it: kept as it is.
      bytes += c;
    }
  }
  // Validity is judged on the whole result, because one character may be spread over several "%XX"
  // groups. Valid text is returned as it is, and only other bytes take the lossy trip through
  // UTF-16.
  return platform::IsValidUtf8(bytes) ? bytes : platform::Utf16ToUtf8Lossy(platform::Utf8ToUtf16Lossy(bytes));
}

void Utils::SetClipboardWriter(std::function<bool(const std::string&)> writer) {
  std::lock_guard lock(Hooks().mutex);
  Hooks().clipboard = std::move(writer);
}

bool Utils::CopyTextToClipboard(const std::string& text) {
  std::function<bool(const std::string&)> writer;
  {
    std::lock_guard lock(Hooks().mutex);
    // The hook is copied under the lock and called without it, so it may install another hook
    // itself; calling it with the mutex held would deadlock then.
    writer = Hooks().clipboard;
  }
  return writer ? writer(text) : false;
}

void Utils::SetMessagePump(std::function<void()> pump) {
  std::lock_guard lock(Hooks().mutex);
  Hooks().pump = std::move(pump);
}

void Utils::PumpMessages() {
  std::function<void()> pump;
  {
    std::lock_guard lock(Hooks().mutex);
    pump = Hooks().pump;
  }
  if (pump) pump();
}

namespace {

// Starts args[0] (searched in PATH) with the arguments; no shell.
bool SpawnProgram(pid_t* process, std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which is taken by value and outlives the spawn
  // call. The array needs the null entry as its end mark.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  // A caller that takes the id also takes on waiting for the process. Without one, a detached
  // thread waits, so that the ended child does not stay behind as a zombie.
  if (process)
    *process = pid;
  else
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();  // nobody else reaps it
  return true;
}

}  // namespace

bool Utils::ShellExecuteCommand(pid_t* process, const std::string& file, const std::vector<std::string>& parameters) {
  if (process) *process = 0;
  if (file.empty()) return false;
  struct stat st {};
  // Directories usually carry the execute bit too, hence the test for a regular file. Whatever
  // fails these tests goes to the opener, and the parameters are not passed on.
  bool program = stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0;
  if (!program) return OpenDocument(process, file);
  std::vector<std::string> args;
  args.push_back(file);
  args.insert(args.end(), parameters.begin(), parameters.end());
  return SpawnProgram(process, args);
}

bool Utils::OpenDocument(pid_t* process, const std::string& file) {
  if (process) *process = 0;
  if (file.empty()) return false;
  const char* opener = std::getenv("CORVANE_OPENER");
  return SpawnProgram(process, {opener && *opener ? opener : "xdg-open", file});
}

bool Version::GetTranslation(unsigned short& language, unsigned short& codePage) {
  if (!CorvaneProgramVersionBlock) return false;
  const VersionBlock* block = CorvaneProgramVersionBlock();
  if (!block || block->language == 0) return false;
  language = block->language;
  codePage = block->codePage;
  return true;
}

int Version::GetProductName(std::string& out) { return GetVersionValue(&VersionBlock::productName, out); }

int Version::GetProductVersion(std::string& out) {
  std::string value;
  if (!GetVersionValue(&VersionBlock::productVersion, value)) return 0;
  out = value.size() == 7 ? value.substr(0, 5) : value;
  return 1;
}

int Version::GetLegalCopyright(std::string& out) { return GetVersionValue(&VersionBlock::legalCopyright, out); }

int Version::GetComments(std::string& out) { return GetVersionValue(&VersionBlock::comments, out); }
