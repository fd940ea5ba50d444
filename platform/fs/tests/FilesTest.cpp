/*
 * Checks the atomic save, its failure path and the environment overrides, each in a fresh
 * temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/fs/Files.h"
#include "platform/fs/Locations.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class ScratchDir : public ::testing::Test {
 protected:
  // Must stay above dir_, which is initialised from it: members are set up in the order they are
  // declared.
  testsupport::TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
};

TEST_F(ScratchDir, AtomicWriteReplacesWholeFileWithGivenMode) {
  fs::path f = dir_ / "secret.dat";
  ASSERT_TRUE(platform::WriteFileAtomic(f, "old", 0600));
  ASSERT_TRUE(platform::WriteFileAtomic(f, "new contents", 0600));
  EXPECT_EQ(platform::ReadWholeFile(f), "new contents");
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One entry in the folder means that neither save left its temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(ScratchDir, FailedWriteReportsFailureAndLeavesNoTemporary) {
  fs::path target = dir_ / "busy";
  fs::create_directory(target);
  fs::create_directory(target / "child");  // a non-empty folder cannot be replaced
  // The temporary file is written in full here and the rename fails, so this covers the clean-up;
  // the missing folder further down fails already when the temporary is created.
  EXPECT_FALSE(platform::WriteFileAtomic(target, "data"));
  EXPECT_TRUE(fs::is_directory(target / "child"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_FALSE(platform::WriteFileAtomic(dir_ / "missing" / "x", "data"));
}

TEST_F(ScratchDir, LocationsFollowEnvironmentOverrides) {
  setenv("CORVANE_CONFIG_DIR", (dir_ / "cfg").c_str(), 1);
  setenv("CORVANE_TMPDIR", (dir_ / "tmp").c_str(), 1);
  EXPECT_EQ(platform::Locations::ConfigHome(), dir_ / "cfg");
  EXPECT_EQ(platform::Locations::AutostartDir(), dir_ / "cfg" / "autostart");
  fs::path t = platform::Locations::PrivateTempDir();
  ASSERT_EQ(t, dir_ / "tmp");
  struct stat st {};
  ASSERT_EQ(stat(t.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  unsetenv("CORVANE_CONFIG_DIR");
  unsetenv("CORVANE_TMPDIR");
}

}  // namespace
