/*
 * Builds the text of a .desktop launcher and writes it under the first free file name. Exec passes
 * through two layers in a fixed order, QuoteExecArgument for each argument and then
 * EscapeDesktopValue for the whole line, because a reader undoes them the other way round.
 */
#include "shell/ui/desktop/DesktopLauncher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string QuoteExecArgument(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // In Exec a "%" starts a field code such as %f, so a literal one is doubled: 100% becomes
    // 100%%.
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string EscapeDesktopValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Where char is signed, the bytes of non-ASCII UTF-8 are negative; without the cast they
        // would be dropped as control characters.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
        break;
    }
  }
  return out;
}

std::string DesktopEntryText(const LauncherEntry& entry) {
  std::string exec = QuoteExecArgument(entry.program);
  for (const std::string& argument : entry.arguments) exec += " " + QuoteExecArgument(argument);
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + EscapeDesktopValue(entry.name) + "\n";
  if (!entry.comment.empty()) text += "Comment=" + EscapeDesktopValue(entry.comment) + "\n";
  // A backslash in an argument ends up as four here: quoting makes two, and the value escape
  // doubles each.
  text += "Exec=" + EscapeDesktopValue(exec) + "\n";
  if (!entry.workingFolder.empty()) text += "Path=" + EscapeDesktopValue(entry.workingFolder) + "\n";
  if (!entry.icon.empty()) text += "Icon=" + EscapeDesktopValue(entry.icon) + "\n";
  text += "Terminal=false\n";
  return text;
}

std::string LauncherFileStem(const std::string& title) {
  std::string stem;
  for (char c : title) stem += c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '_' : c;
  if (stem.empty()) stem = "_";
  if (stem.front() == '.') stem.front() = '_';
  // Room for " (n).desktop" within one file name.
  if (stem.size() > 200) stem.resize(200);
  return stem;
}

std::string WriteLauncher(const std::string& folder, const std::string& title, const LauncherEntry& entry,
                          std::string* error) {
  const std::string stem = LauncherFileStem(title);
  const std::string text = DesktopEntryText(entry);
  std::string base = folder;
  if (base.empty() || base.back() != '/') base += '/';
  for (int n = 1; n < 1000; ++n) {
    std::string path = base + stem + (n == 1 ? "" : " (" + std::to_string(n) + ")") + ".desktop";
    // O_EXCL makes finding a free name and taking it one step, so two writers cannot get the same
    // file.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    // Only a taken name leads on to the next number; other errors end the search at once.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      if (error) *error = "open(\"" + path + "\"): " + std::strerror(errno);
      return {};
    }
    // The mode asked for, whatever the process's umask.
    bool ok = fchmod(fd, 0755) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close may be the first to report a failed write, so its result counts too.
    if (close(fd) != 0) ok = false;
    if (!ok) {
      if (error) *error = "write(\"" + path + "\"): " + std::strerror(errno);
      // Leaves no partly written launcher behind and frees the name again.
      unlink(path.c_str());
      return {};
    }
    return path;
  }
  if (error) *error = "every launcher name of \"" + stem + "\" is taken";
  return {};
}
