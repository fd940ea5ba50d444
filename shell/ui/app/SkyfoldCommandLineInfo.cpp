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

namespace {

// A switch `name`, once, with an argument after it: the switch (when it is
// not the last parameter) and then the next parameter, when that is no
// switch, which becomes `value`. True when `param` was taken; a switch where
// the argument should be is left to the steps after.
bool TakeSwitchWithArgument(std::string_view param, bool isSwitch, bool isLast, std::string_view name, int& seen,
                            int& expecting, std::string& value) {
  if (!seen && isSwitch && param == name && !isLast) {
    seen = 1;
    expecting = 1;
    return true;
  }
  if (expecting) {
    expecting = 0;
    if (!isSwitch) {
      value = CutToUtf16Units(param, CSkyfoldCommandLineInfo::kMaxTextUnits);
      return true;
    }
  }
  return false;
}

}  // namespace

void CSkyfoldCommandLineInfo::ParseParam(std::string_view param, bool isSwitch, bool isLast) {
  // 1. The node type, once.
  if (!nodeTypeSeen && isSwitch && (param == "crvnode" || param == "shfolder")) {
    nodeType = param == "crvnode" ? 1 : 2;
    nodeTypeSeen = 1;
    return;
  }
  // 2. "/shortcut" and the address after it.
  if (TakeSwitchWithArgument(param, isSwitch, isLast, "shortcut", shortcutSeen, expectingShortcutAddress,
                             shortcutAddress))
    return;
  // 3. "/eai" and the record name after it.
  if (TakeSwitchWithArgument(param, isSwitch, isLast, "eai", accountRecordSeen, expectingAccountRecordName,
                             accountRecordName))
    return;
  // 4. Anything else.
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
