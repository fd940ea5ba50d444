#include "shell/ui/app/SkyfoldCommandLineInfo.h"

std::string CutToUtf16Units(std::string_view text, size_t units) {
  size_t used = 0, i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    size_t cost = len == 4 ? 2 : 1;
    if (used + cost > units || i + len > text.size()) break;
    used += cost;
    i += len;
  }
  return std::string(text.substr(0, i));
}

void CSkyfoldCommandLineInfo::ParseParam(std::string_view param, bool isSwitch, bool isLast) {
  // 1. The node type, once.
  if (!nodeTypeSeen && isSwitch && (param == "crvnode" || param == "shfolder")) {
    nodeType = param == "crvnode" ? 1 : 2;
    nodeTypeSeen = 1;
    return;
  }
  // 2. "/shortcut", once, with an argument after it.
  if (!shortcutSeen && isSwitch && param == "shortcut" && !isLast) {
    shortcutSeen = 1;
    expectingShortcutAddress = 1;
    return;
  }
  // 3. The address after "/shortcut".
  if (expectingShortcutAddress) {
    expectingShortcutAddress = 0;
    if (!isSwitch) {
      shortcutAddress = CutToUtf16Units(param, kMaxTextUnits);
      return;
    }
  }
  // 4. "/eai", once, with an argument after it.
  if (!accountRecordSeen && isSwitch && param == "eai" && !isLast) {
    accountRecordSeen = 1;
    expectingAccountRecordName = 1;
    return;
  }
  // 5. The record name after "/eai".
  if (expectingAccountRecordName) {
    expectingAccountRecordName = 0;
    if (!isSwitch) {
      accountRecordName = CutToUtf16Units(param, kMaxTextUnits);
      return;
    }
  }
  // 6. Anything else.
  invalid = 1;
}

void CSkyfoldCommandLineInfo::ParseCommandLine(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    bool isSwitch = !arg.empty() && (arg[0] == '/' || arg[0] == '-');
    if (isSwitch) arg.remove_prefix(1);
    ParseParam(arg, isSwitch, i + 1 == args.size());
  }
  // A switch whose argument never came (a node-type switch took the last
  // place) is as invalid as one written last.
  if (expectingShortcutAddress || expectingAccountRecordName) invalid = 1;
}
