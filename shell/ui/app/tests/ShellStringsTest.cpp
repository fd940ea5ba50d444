// The string table's texts as the windows use them.
#include <gtest/gtest.h>

#include <string>

#include "shell/ui/app/ShellStrings.h"

namespace {

// The status bar's text of a selected node, with its four fields, in every
// language.
TEST(ShellStrings, TheSelectedNodesStatusTextHasItsFourFields) {
  for (ShellLanguage language : {ShellLanguage::English, ShellLanguage::Japanese, ShellLanguage::Chinese}) {
    const std::string text = ShellString(402, language);
    size_t fields = 0;
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2)) ++fields;
    EXPECT_EQ(fields, 4u) << text;
  }
  EXPECT_EQ(std::string(ShellString(402, ShellLanguage::English)),
            "Status:%s Device:%s Node Name:%s User Name:%s");
}

// English menu items carry one toolkit mnemonic inside their words, never a
// letter in brackets after them.
TEST(ShellStrings, EnglishMenusUseMnemonicsInTheirWords) {
  for (int id = IDS_MENU_FILE; id <= IDS_MENU_EDIT_NODE; ++id) {
    if (id == IDS_ABOUT_RIGHTS || id == IDS_OK || id == IDS_MENU_CANCEL) continue;
    const std::string text = ShellString(id, ShellLanguage::English);
    EXPECT_EQ(text.find("(&"), std::string::npos) << text;
    const size_t mark = text.find('&');
    ASSERT_NE(mark, std::string::npos) << text;
    EXPECT_EQ(text.find('&', mark + 1), std::string::npos) << text;
  }
}

}  // namespace
