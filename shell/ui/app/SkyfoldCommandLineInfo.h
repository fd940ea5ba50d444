// The shell's command line: "/crvnode" or "/shfolder" (the node type),
// "/shortcut" followed by an address ("node:path"), "/eai" followed by the
// name of the account record the agent wrote. A switch starts with "/" or
// "-"; names are matched exactly (case-sensitive); anything else, a repeated
// switch or a plain argument that no switch expects, makes the line invalid.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CSkyfoldCommandLineInfo {
 public:
  // Texts keep at most this many UTF-16 units (the records hold 260 with the
  // terminator).
  static constexpr size_t kMaxTextUnits = 259;

  // One argument, the switch character already stripped.
  void ParseParam(std::string_view param, bool isSwitch, bool isLast);
  // Every argument after the program name.
  void ParseCommandLine(const std::vector<std::string>& args);

  bool IsShortcut() const { return shortcutSeen != 0; }
  // Invalid, or "/shortcut" without a node type: start-up refuses it.
  bool Refused() const { return invalid != 0 || (shortcutSeen != 0 && nodeTypeSeen == 0); }

  int invalid = 0;
  std::string shortcutAddress;
  int expectingShortcutAddress = 0;
  int shortcutSeen = 0;
  int nodeTypeSeen = 0;
  int nodeType = 0;  // 1 "/crvnode", 2 "/shfolder", 0 neither
  std::string accountRecordName;
  int expectingAccountRecordName = 0;
  int accountRecordSeen = 0;
};

// The UTF-8 text cut to at most `units` UTF-16 units, never inside a
// character.
std::string CutToUtf16Units(std::string_view text, size_t units);
