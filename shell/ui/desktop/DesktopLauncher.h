// Launcher files of the desktop (.desktop files, type Application) that
// start the shell on a node or folder: the shell's shortcut files. Every
// argument of Exec is quoted and escaped by the desktop-entry rules and
// every value is escaped as a string value, so no title, node name or path
// can add a command, an argument or a key.
#pragma once

#include <string>
#include <vector>

struct LauncherEntry {
  std::string name;     // Name=
  std::string comment;  // Comment= (may hold line breaks)
  std::string program;  // the program's absolute path
  std::vector<std::string> arguments;
  std::string workingFolder;  // Path=, empty for none
  std::string icon;           // Icon= (a theme icon name), empty for none
};

// One Exec argument: in double quotes, with `"`, "`", "$" and "\" escaped by
// a backslash and "%" doubled.
std::string QuoteExecArgument(const std::string& argument);
// A string value: "\" as "\\", line breaks, tabs and carriage returns as
// "\n", "\t", "\r"; other control characters are dropped.
std::string EscapeDesktopValue(const std::string& value);
// The whole file.
std::string DesktopEntryText(const LauncherEntry& entry);

// A file name for the launcher of `title`: "/" and control characters
// become "_", a leading "." too; never empty.
std::string LauncherFileStem(const std::string& title);

// Writes <folder>/<stem>.desktop, or "<stem> (n).desktop" with n = 2, 3 ...
// when that name is taken (created exclusively, never through a link; mode
// 0755, as the desktop trusts launchers that may run). The path written, or
// "" with the cause in *error.
std::string WriteLauncher(const std::string& folder, const std::string& title, const LauncherEntry& entry,
                          std::string* error);
