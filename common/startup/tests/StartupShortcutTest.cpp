/*
 * Checks the upkeep of the logon entry against real files in a temporary folder. The fixture
 * points the settings and data folders there through two environment variables, so the routine
 * works on paths the test can fill and read back. A table of cases arranges the entry, its master
 * copy and the template, runs the routine once, and compares what is left in the autostart folder.
 * A last step puts a symbolic link in the entry's place.
 */
#include "common/startup/StartupShortcut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

class StartupShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVANE_CONFIG_DIR", (tmp_ / "config").c_str(), 1);
    setenv("CORVANE_DATA_DIR", (tmp_ / "data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CORVANE_CONFIG_DIR");
    unsetenv("CORVANE_DATA_DIR");
  }
  testsupport::TempDir tmp_;
};

TEST_F(StartupShortcutTest, PlacesTheMasterCopyAndRespectsWhatTheUserProtected) {
  const fs::path link = tmp_ / "config/autostart/user@example.com.desktop";
  const fs::path master = tmp_ / "data/Corvane/Agent/user@example.com.desktop";
  const fs::path templ = tmp_ / "template.desktop";
  // The first case's expected text is read from this file while the table is built, before a later
  // case deletes it.
  WriteFile(templ, "[Desktop Entry]\nType=Application\nName=Corvane\nExec=Corvane\n");
  EXPECT_EQ(startup::StartupShortcutPath(), link);
  EXPECT_EQ(startup::StartupShortcutMasterCopy(), master);

  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool copy;
    std::string expect;  // the entry's content afterwards; "" for no entry
  } cases[] = {
      {"missing entry, master made from the template", [] {}, true, ReadFile(templ)},
      {"an old entry is replaced by the master copy",
       [&] {
         WriteFile(master, "master\n");
         WriteFile(link, "old\n");
       },
       true, "master\n"},
      // Replaced by a rename over it, never removed first: a copy that
      // cannot be made (no master copy, no template) leaves the old entry.
      {"an old entry stays when there is nothing to copy",
       [&] {
         WriteFile(link, "old\n");
         fs::remove(templ);
       },
       true, "old\n"},
      {"start-up off removes the entry",
       [&] {
         WriteFile(master, "master\n");
         WriteFile(link, "old\n");
       },
       false, ""},
      {"a read-only entry is neither removed nor overwritten",
       [&] {
         WriteFile(master, "master\n");
         WriteFile(link, "mine\n");
         // Clears the owner's write bit. The routine looks at the mode bits and does not try a
         // write, so the refusal holds for root too.
         fs::permissions(link, fs::perms::owner_read);
       },
       true, "mine\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are emptied for each case, but the template is not restored: once the third
    // case has removed it, the later ones write their own master copy.
    fs::remove_all(tmp_ / "config");
    fs::remove_all(tmp_ / "data");
    fs::create_directories(link.parent_path());
    fs::create_directories(master.parent_path());
    c.arrange();
    startup::RefreshStartupShortcut(c.copy, templ);
    if (c.expect.empty())
      EXPECT_FALSE(fs::exists(link));
    else
      EXPECT_EQ(ReadFile(link), c.expect);
  }

  // A link in the autostart folder is never followed nor replaced.
  fs::remove_all(tmp_ / "config");
  fs::create_directories(link.parent_path());
  const fs::path target = tmp_ / "elsewhere.txt";
  WriteFile(target, "keep\n");
  fs::create_symlink(target, link);
  // The master copy of the last case is still in the data folder, so a source exists and the entry
  // survives because it is a link, not for want of something to copy.
  startup::RefreshStartupShortcut(true, templ);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "keep\n");
}

}  // namespace
