/*
 * Checks which publisher key is chosen, by running LoadAgentPublisherKey against a settings file
 * and a system key file in a temporary folder. Each case starts from the same acceptable system
 * key and changes one thing about it or about the settings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "agent/app/updater/Updater.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

const std::string kPem = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n";
const std::string kOtherPem = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEB\n-----END PUBLIC KEY-----\n";

// The settings' key wins; without one, only a system key file that no one but
// root may change is taken.
TEST(PublisherKey, SettingsKeyElseTheSystemsOwnKeptByRoot) {
  testsupport::TempDir tmp;
  const fs::path profile = tmp / "profile.ini";
  const fs::path userKey = tmp / "user.pem";
  const fs::path systemKey = tmp / "system.pem";
  testsupport::WriteFile(userKey, kOtherPem);
  // Files made by the test belong to the user running it, so the plain system key is accepted only
  // when that user is root; otherwise the expected result is empty.
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    std::string profileText;
    std::function<void()> arrange;
    std::string want;
  } cases[] = {
      {"the settings name a key", "[Update]\nPublisherKeyFile=" + userKey.string() + "\n", [] {}, kOtherPem},
      {"the settings name a broken key: no other one",
       "[Update]\nPublisherKeyFile=" + (tmp / "missing.pem").string() + "\n", [] {}, ""},
      {"no setting, no system key", "[AppInfo]\nStartUp=1\n", [&] { fs::remove(systemKey); }, ""},
      {"no setting, the system key", "", [] {}, root ? kPem : ""},
      {"a system key others may write", "", [&] { chmod(systemKey.c_str(), 0666); }, ""},
      {"a link as the system key", "",
       [&] {
         // The link's target is the acceptable key itself, so under root the link alone accounts
         // for the refusal.
         fs::rename(systemKey, tmp / "real.pem");
         fs::create_symlink(tmp / "real.pem", systemKey);
       },
       ""},
      {"a system file without a key", "", [&] { testsupport::WriteFile(systemKey, "not a key\n"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What the previous case left, a link or a renamed key, must go first, or the write below
    // could follow the link.
    fs::remove(systemKey);
    fs::remove(tmp / "real.pem");
    testsupport::WriteFile(systemKey, kPem);
    chmod(systemKey.c_str(), 0644);
    testsupport::WriteFile(profile, c.profileText);
    // Runs last so that the case's change is not overwritten by the common set-up.
    c.arrange();
    EXPECT_EQ(agentupdate::LoadAgentPublisherKey(profile, systemKey), c.want);
  }
}

}  // namespace
