/*
 * Chooses, checks and prints item names for the view's commands, working on plain strings alone.
 */
#include "shell/ui/browse/ItemNames.h"

#include <set>

#include "shell/ui/app/ShellStrings.h"

std::string UniqueNewFolderName(const std::vector<std::string>& names) {
  std::set<std::string> taken(names.begin(), names.end());
  std::string name = ShellString(608);
  for (int n = 2; taken.count(name); ++n) name = FormatShellString(609, n);
  return name;
}

std::string NamesForQuestion(const std::vector<std::string>& names, size_t shown) {
  std::string out;
  // Ten names with `shown` at 8 give eight quoted lines and "(and 2 more)".
  for (size_t i = 0; i < names.size() && i < shown; ++i) out += "\n\"" + names[i] + "\"";
  if (names.size() > shown) out += "\n(and " + std::to_string(names.size() - shown) + " more)";
  return out.empty() ? out : "\n" + out;
}

bool IsListedItemName(const std::string& name) {
  // The explicit length 2 keeps the NUL in the search set; as a plain C string it would end after
  // "/".
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

bool IsUsableItemName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // Read as unsigned, since UTF-8 bytes from 0x80 up could otherwise be negative and fail the
  // control-character test.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  return true;
}
