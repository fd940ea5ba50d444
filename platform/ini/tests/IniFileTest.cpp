#include "platform/ini/IniFile.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

const char* kSample =
    "; settings\n"
    "[Account]\r\n"
    "Name = alice \n"
    "Quoted=\"  spaced  \"\n"
    "\n"
    "[Server]\n"
    "Port=8080\n"
    "Mask=0x10\n"
    "Neg=-5\n"
    "Junk=12abc\n"
    "Empty=\n";

TEST(IniDocument, ReadsLikePrivateProfiles) {
  platform::IniDocument doc(kSample);
  struct Case {
    const char *section, *key, *want;
  } cases[] = {
      {"account", "NAME", "alice"},  // case-insensitive, trimmed
      {"Account", "Quoted", "  spaced  "},
      {"Server", "Missing", "dflt"},
      {"Nowhere", "Name", "dflt"},
      {"Server", "Empty", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(doc.GetString(c.section, c.key, "dflt"), c.want) << c.key;
  EXPECT_EQ(doc.GetString("Account", "Name", "", 4), "ali");  // buffer of 4 holds 3
  EXPECT_EQ(doc.GetInt("Server", "Port", 1), 8080);
  EXPECT_EQ(doc.GetInt("Server", "Mask", 1), 16);
  EXPECT_EQ(doc.GetInt("Server", "Neg", 1), -5);
  EXPECT_EQ(doc.GetInt("Server", "Junk", 1), 12);
  EXPECT_EQ(doc.GetInt("Server", "Empty", 7), 7);
  EXPECT_EQ(doc.GetInt("Server", "None", 7), 7);
}

TEST(IniDocument, WritesKeepOtherLines) {
  platform::IniDocument doc(kSample);
  doc.Set("ACCOUNT", "name", "bob");     // replaces in place
  doc.Set("Account", "Added", "1");      // after the section's last key
  doc.Set("New", "K", "v");              // new section at the end
  doc.Remove("Server", "Junk");
  EXPECT_EQ(doc.Text(),
            "; settings\n[Account]\nname=bob\nQuoted=\"  spaced  \"\nAdded=1\n\n"
            "[Server]\nPort=8080\nMask=0x10\nNeg=-5\nEmpty=\n[New]\nK=v\n");
  EXPECT_EQ(doc.Keys("account"), (std::vector<std::string>{"name", "Quoted", "Added"}));
}

TEST(IniDocument, PerCallFormsRoundTripThroughTheFile) {
  testsupport::TempDir dir;
  auto file = dir / "profile.ini";
  EXPECT_EQ(platform::GetProfileString(file, "A", "k", "none"), "none");
  ASSERT_TRUE(platform::WriteProfileString(file, "A", "k", "日本語"));
  EXPECT_EQ(platform::GetProfileString(file, "a", "K", "none"), "日本語");
  EXPECT_EQ(platform::GetProfileString(file, "a", "K", "none", 3), "日本");
  ASSERT_TRUE(platform::WriteProfileString(file, "A", "k", std::nullopt));
  EXPECT_EQ(platform::GetProfileString(file, "A", "k", "none"), "none");
}

}  // namespace
