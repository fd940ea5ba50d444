/*
 * Runs whole argument lists through ParseCommandLine, a fresh CSkyfoldCommandLineInfo for each,
 * and compares the results with a table. Because parsing carries state from one argument to the
 * next, the rows vary order and repetition as well as spelling. The second test calls the
 * text-cutting helper directly, at its limit.
 */
#include <gtest/gtest.h>

#include "shell/ui/app/SkyfoldCommandLineInfo.h"

namespace {

// A refused line is still compared field by field, since the parser keeps what it took before the
// fault: "/eai a /eai b" is refused, yet the record stays "a".
struct Case {
  std::vector<std::string> args;
  bool refused;
  int nodeType;
  bool shortcut;
  std::string address;
  std::string record;
};

TEST(CommandLine, SwitchesPrefixesAndCase) {
  const std::string longName(300, 'n');
  const Case cases[] = {
      {{}, false, 0, false, "", ""},
      {{"/crvnode", "/shortcut", "Home:/docs"}, false, 1, true, "Home:/docs", ""},
      {{"-shfolder", "-shortcut", "Home:"}, false, 2, true, "Home:", ""},
      {{"/shortcut", "Home:/docs", "-crvnode"}, false, 1, true, "Home:/docs", ""},
      // A node-type switch between "/shortcut" and its address.
      {{"/shortcut", "/crvnode", "Home:/x"}, false, 1, true, "Home:/x", ""},
      {{"/eai", "CExchangeAccountInfo_MMF_7"}, false, 0, false, "", "CExchangeAccountInfo_MMF_7"},
      {{"-eai", longName}, false, 0, false, "", std::string(259, 'n')},
      {{"/crvnode", "/eai", "R", "/shortcut", "N:/p"}, false, 1, true, "N:/p", "R"},
      // Refused.
      {{"/shortcut", "Home:/docs"}, true, 0, true, "Home:/docs", ""},  // no node type
      {{"/crvnode", "/shortcut"}, true, 1, false, "", ""},             // last argument
      {{"/CRVNODE"}, true, 0, false, "", ""},
      {{"/Shortcut", "a:b", "/crvnode"}, true, 1, false, "", ""},
      {{"/crvnode", "/crvnode"}, true, 1, false, "", ""},
      {{"/crvnode", "/shfolder"}, true, 1, false, "", ""},
      {{"/eai", "/crvnode"}, true, 1, false, "", ""},  // a switch where the name should be
      {{"/eai", "a", "/eai", "b"}, true, 0, false, "", "a"},
      {{"file.txt"}, true, 0, false, "", ""},
      {{"/unknown"}, true, 0, false, "", ""},
      // Any other switch after "/shortcut" leaves the address empty.
      {{"/crvnode", "/shortcut", "/eai", "R"}, false, 1, true, "", "R"},
      {{"/shortcut", "/crvnode"}, true, 1, true, "", ""},  // the address never came
  };
  // In "/crvnode /shortcut /eai R", "/eai" ends the wait for an address and is then taken as a
  // switch itself, so the line stands with an empty address.
  for (const auto& c : cases) {
    CSkyfoldCommandLineInfo info;
    info.ParseCommandLine(c.args);
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(info.Refused(), c.refused) << line;
    EXPECT_EQ(info.nodeType, c.nodeType) << line;
    EXPECT_EQ(info.IsShortcut(), c.shortcut) << line;
    EXPECT_EQ(info.shortcutAddress, c.address) << line;
    EXPECT_EQ(info.accountRecordName, c.record) << line;
  }
}

TEST(CommandLine, LongTextsAreCutByUtf16UnitsNeverInsideACharacter) {
  EXPECT_EQ(CutToUtf16Units(std::string(300, 'a'), 259).size(), 259u);
  // 3-byte characters count one unit each; a 4-byte one counts two.
  std::string kana;
  for (int i = 0; i < 300; ++i) kana += "\xE3\x81\x82";
  EXPECT_EQ(CutToUtf16Units(kana, 259).size(), 259u * 3);
  // The 258 letters leave one unit of 259, but the emoji costs two, so it is dropped whole.
  std::string emoji = std::string(258, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(CutToUtf16Units(emoji, 259), std::string(258, 'a'));
}

}  // namespace
