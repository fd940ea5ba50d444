/*
 * Turns text and paths from outside into forms the server can use, and answers questions about the
 * machine it runs on. The encoders and decoders work byte by byte on UTF-8. The folder checks
 * resolve links on both sides and then share one comparison: ResolvesWithin judges a path, before
 * a file need exist, and DescriptorWithin judges a file that is already open. The remaining
 * functions read the route, the environment or the process limits, and keep no state between
 * calls.
 */
#include "agent/server/core/ServerUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/Utils.h"
#include "platform/text/Text.h"

void UrlEncode(std::string_view text, std::string& out) {
  out.clear();
  UrlEncodeAppend(text, out);
}

void UrlEncodeAppend(std::string_view text, std::string& out) {
  // A space is written "%20" like every other escaped byte.
  Utils::PercentEncodeAppend(text, out, [](unsigned char b) {
    // The range 0x30 to 0x7A holds more than letters and digits: ":", ";", "=", "?" and "@" stay
    // too, while "-" (0x2D) lies below it and is escaped.
    return b == '.' || b == '/' || (b >= 0x30 && b <= 0x7A && b != '[' && b != ']');
  });
}

void UrlEncodeHref(std::string_view text, std::string& out) {
  out.clear();
  UrlEncodeHrefAppend(text, out);
}

void UrlEncodeHrefAppend(std::string_view text, std::string& out) {
  Utils::PercentEncodeAppend(text, out, [](unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
           std::string_view("-._~/:;=@").find(static_cast<char>(b)) != std::string_view::npos;
  });
}

std::string UrlDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int v = 16 * Utils::HexDigitValue(text[i + 1]) + Utils::HexDigitValue(text[i + 2]);
      // "%41" gives 65, "A"; "%09" is dropped, while "%0A" gives 10 and is kept.
      if (v > 0x09) out += static_cast<char>(v);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool UrlDecodePath(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') return false;
    // Both digits are tested before they are converted, so "100%" and "%zz" stay as text.
    if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      int v = 16 * Utils::HexDigitValue(text[i + 1]) + Utils::HexDigitValue(text[i + 2]);
      if (v == 0) return false;
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

std::optional<std::string> ToMultiByte(std::string_view text, CodePage page) {
  if (page == CodePage::Utf8) return std::string(text);
  return platform::Utf8ToCp932(text);
}

std::optional<std::string> FromMultiByte(std::string_view bytes, CodePage page) {
  if (page == CodePage::Utf8) return std::string(bytes);
  return platform::Cp932ToUtf8(bytes);
}

std::vector<std::string> SplitString(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  // An empty separator would match without moving forward, so the whole text comes back as one
  // piece.
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t pos = 0;
  // "a,,b" split at "," gives "a", "" and "b"; an empty text gives one empty piece.
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, pos)) {
    pieces.emplace_back(text.substr(pos, at - pos));
    pos = at + separator.size();
  }
  pieces.emplace_back(text.substr(pos));
  return pieces;
}

std::string ResolveShortcut(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Follows one link only; a link that leads to another link takes a further call.
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::read_symlink(path, ec);
  if (ec || target.empty()) return path;
  // A link "/a/b/l" to "../c" becomes "/a/b/../c", which the normalization below shortens to
  // "/a/c" by text alone.
  if (target.is_relative()) target = fs::path(path).parent_path() / target;
  return target.lexically_normal().string();
}

namespace {

// Expects a path that is already resolved and resolves only the folder. The character after the
// prefix must be "/", so "/srv/pub" takes "/srv/pub/x" but not "/srv/public". The root needs its
// own case, since its prefix already ends with the slash.
bool RealPathWithin(const std::string& real, const std::string& folder) {
  char* resolved = realpath(folder.c_str(), nullptr);
  if (!resolved) return false;
  std::string root = resolved;
  std::free(resolved);
  if (root == "/") return real.starts_with("/");
  return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                          real[root.size()] == '/');
}

}  // namespace

// Climbs from the path until realpath succeeds, collecting the missing names in `rest`, then joins
// them to the resolved folder. For "/srv/pub/new/a.txt" without "new" it climbs twice and judges
// "new/a.txt" below the real "/srv/pub".
bool ResolvesWithin(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  fs::path existing = fs::path(path).lexically_normal();
  fs::path rest;
  for (;;) {
    if (char* resolved = realpath(existing.c_str(), nullptr)) {
      fs::path real = fs::path(resolved) / rest;
      std::free(resolved);
      std::string text = real.lexically_normal().string();
      while (text.size() > 1 && text.back() == '/') text.pop_back();
      return RealPathWithin(text, folder);
    }
    // Other errors, such as a folder that may not be searched or a loop of links, do not mean the
    // name is missing, so the path is refused.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    fs::path parent = existing.parent_path();
    if (parent == existing || existing.empty()) return false;
    // A dangling link is not a missing file: it leads wherever it names.
    struct stat st {};
    // lstat does not follow the last link, so it succeeds here just when the name exists as a link
    // without a target.
    if (lstat(existing.c_str(), &st) == 0) return false;
    // Joining a name to the empty `rest` leaves a slash at the end, which is why trailing slashes
    // are cut before the comparison.
    rest = existing.filename() / rest;
    existing = parent;
  }
}

bool DescriptorWithin(int fd, const std::string& folder) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t n = readlink(link, target, sizeof target - 1);
  // readlink cuts a long target without an error, so a full buffer counts as a failure. It also
  // writes no terminator, which the next line adds.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target - 1) return false;
  target[n] = '\0';
  // Sockets and pipes show a text such as "pipe:[7]" here, not a path.
  if (target[0] != '/') return false;
  return RealPathWithin(target, folder);
}

bool RunProgram(const std::string& file, const std::vector<std::string>& parameters) {
  return Utils::ShellExecuteCommand(nullptr, file, parameters);
}

void GetLocalIpAddress(std::string& out, const std::string& target) {
  out.clear();
  sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);  // any port: a UDP connect only picks the route
  if (inet_pton(AF_INET, target.c_str(), &to.sin_addr) != 1) return;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in self {};
  socklen_t len = sizeof self;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) == 0 && self.sin_addr.s_addr != to.sin_addr.s_addr) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &self.sin_addr, text, sizeof text)) out = text;
  }
  close(fd);
}

void GetUiLanguage(std::string& out) {
  const char* value = nullptr;
  // The first variable that is set and not empty decides alone, even if its language is not one of
  // those below.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  std::string lang = platform::ToLowerAscii(value ? value : "");
  // Only the beginning counts, in lower case: "ja_JP.UTF-8" gives "ja", while "C" or no value
  // gives "en".
  if (lang.rfind("ja", 0) == 0)
    out = "ja";
  else if (lang.rfind("zh_cn", 0) == 0 || lang.rfind("zh-cn", 0) == 0)
    out = "zh-cn";
  else if (lang.rfind("zh_hk", 0) == 0 || lang.rfind("zh_tw", 0) == 0)
    out = "zh-hk";
  else
    out = "en";
}

bool RefuseToRunAsRoot(bool allowRoot, const char* program) {
  const char* allowed = std::getenv("CORVANE_ALLOW_ROOT");
  // The effective user decides, so a program started with set-user-ID root is refused too. The
  // variable counts only when it is exactly "1".
  if (geteuid() != 0 || allowRoot || (allowed && std::string_view(allowed) == "1")) return false;
  std::fprintf(
      stderr,
      "%s does not run as root: every file of the machine would be open to the owner's web pages.\n"
      "Run it as the desktop user, or give --allow-root (or CORVANE_ALLOW_ROOT=1) to run it as root\n"
      "all the same.\n",
      program);
  return true;
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  // Raising the soft limit up to the hard one needs no privilege; if it fails, the old limit
  // simply stays.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}
