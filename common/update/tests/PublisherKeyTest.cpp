/*
 * Writes small settings and key files into a temporary folder and checks which key text
 * LoadPublisherKey returns for them.
 */
#include <gtest/gtest.h>

#include "common/update/UpdateCore.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(PublisherKey, OnlyAReadablePemKeyNamedByTheSettingsCounts) {
  testsupport::TempDir dir("corvane-publisher-key");
  const fs::path settings = dir / "settings.ini";
  const std::string pem = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n";
  testsupport::WriteFile(dir / "key.pem", pem);
  testsupport::WriteFile(dir / "junk.pem", "not a key\n");
  struct Case {
    const char* settingsText;  // null: no settings file
    std::string expected;
  } cases[] = {
      {nullptr, ""},
      {"[Update]\n", ""},
      {"[Update]\nPublisherKeyFile=\n", ""},
      {"[Update]\nPublisherKeyFile=/nonexistent/key.pem\n", ""},
      {"[Update]\nPublisherKeyFile=JUNK\n", ""},
      {"[Other]\nPublisherKeyFile=KEY\n", ""},
      {"[Update]\nPublisherKeyFile=KEY\n", pem},
  };
  for (const auto& c : cases) {
    // Removing the previous row's file keeps the rows independent, and makes sure the null row has
    // no settings file.
    fs::remove(settings);
    std::string text = c.settingsText ? c.settingsText : "";
    // KEY and JUNK become full paths, which are known only once the folder exists. The search is
    // case-sensitive, so "PublisherKeyFile" and "/nonexistent/key.pem" stay as they are.
    for (auto [name, file] : {std::pair{"KEY", "key.pem"}, std::pair{"JUNK", "junk.pem"}}) {
      const size_t at = text.find(name);
      if (at != std::string::npos) text.replace(at, std::string(name).size(), (dir / file).string());
    }
    if (c.settingsText) testsupport::WriteFile(settings, text);
    EXPECT_EQ(update::LoadPublisherKey(settings), c.expected) << text;
  }
}

}  // namespace
