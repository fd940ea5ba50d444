// The agent's update check and installer start against the update server
// stand-in: what is offered, what is downloaded, what is started.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "agent/app/updater/Updater.h"
#include "tools/update-standin/UpdateStandin.h"

namespace {

namespace fs = std::filesystem;

class AgentUpdater : public ::testing::Test, public standin::UpdateScene {
 protected:
  AgentUpdater() : UpdateScene("corvane-agent-update") {}
  std::string publicPem = publisher.publicPem;

  // The extra text lands at the end, inside the [UpDate] section, so "AllowDowngrade=1\n" becomes
  // a key of that section.
  void LocalVersion(const std::string& version, const std::string& extra = "") {
    testsupport::WriteFile(program / "version.ini", "[Version]\nCurrentVersion=" + version +
                                                        "\n[UpDate]\nVersionURL=" + server.url +
                                                        "/version.ini\n" + extra);
  }
  void PublishedVersion(const std::string& version, const std::string& second = "") {
    server.MakeFile("version.ini", "[Version]\nCurrentVersion=" + version + "\n[UpDate]\nExecDLURL=" + server.url +
                                       "/dl/setup\nDLURL=" + second + "\n");
  }
  // The key is a parameter so that a test can leave it empty.
  agentupdate::Updater Make(const std::string& pem) {
    return agentupdate::Updater({program, downloads, pem, certs.ca.string(), {}, {}});
  }
};

TEST_F(AgentUpdater, WithoutAVersionAddressNothingIsAsked) {
  auto updater = Make(publicPem);
  EXPECT_FALSE(updater.ReadLocalVersion());
  EXPECT_FALSE(updater.CheckForUpdate());
  // Now there is a version but no VersionURL, and reading must still fail.
  testsupport::WriteFile(program / "version.ini", "[Version]\nCurrentVersion=2.0.0\n");
  EXPECT_FALSE(updater.ReadLocalVersion());
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(AgentUpdater, OnlyANewerVersionIsOfferedUnlessTheLocalFileAllowsGoingBack) {
  // 9.0.0 to 10.0.0 catches a comparison as text, where "10" sorts before "9".
  struct Case {
    const char* local;
    const char* published;
    const char* extra;
    bool offered;
  } cases[] = {
      {"2.0.0", "2.0.1", "", true},   {"9.0.0", "10.0.0", "", true},
      {"2.0.0", "2.0.0", "", false},  {"2.0.1", "2.0.0", "", false},
      {"2.0.1", "2.0.0", "AllowDowngrade=1\n", true},
  };
  for (const auto& c : cases) {
    LocalVersion(c.local, c.extra);
    PublishedVersion(c.published);
    auto updater = Make(publicPem);
    ASSERT_TRUE(updater.ReadLocalVersion());
    EXPECT_EQ(updater.CheckForUpdate(), c.offered) << c.local << " -> " << c.published;
    EXPECT_FALSE(fs::exists(downloads / "new-version.ini")) << "the downloaded copy is deleted after reading";
  }
  // The last case left a local file that allows going back from 2.0.1 to 2.0.0, so only the 404
  // can turn this check down.
  server.Answer("/version.ini", 404, "gone");
  auto updater = Make(publicPem);
  EXPECT_FALSE(updater.CheckForUpdate());
}

TEST_F(AgentUpdater, AVerifiedInstallerIsStartedAndTheSecondFileIsCheckedToo) {
  const fs::path record = dir / "installer-ran";
  LocalVersion("2.0.0");
  Publish("dl/setup", "#!/bin/sh\necho ran > '" + record.string() + "'\n");
  Publish("dl/data", "second file");
  PublishedVersion("2.1.0", server.url + "/dl/data");

  auto updater = Make(publicPem);
  ASSERT_TRUE(updater.CheckForUpdate());
  uint64_t progressDone = 0;
  // Each call overwrites the value, so it ends as the last count reported: the 11 bytes of the
  // second file, not a sum over both downloads.
  updater.progressBar = [&](uint64_t done, uint64_t) { progressDone = done; };
  ASSERT_TRUE(updater.DownloadInstaller()) << updater.lastError();
  EXPECT_EQ(progressDone, std::string("second file").size()) << "the second download shows progress";
  EXPECT_EQ(updater.installerPath(), downloads / "Corvane-update");
  EXPECT_EQ(testsupport::ReadFile(downloads / "Corvane-update-data"), "second file");

  pid_t pid = 0;
  std::string error;
  ASSERT_TRUE(updater.StartInstaller(&pid, error)) << error;
  int status = 0;
  // Waiting for the script to exit ensures that its record is written before it is read.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(testsupport::ReadFile(record), "ran\n");
}

TEST_F(AgentUpdater, AnythingThatDoesNotVerifyIsNeitherKeptNorStarted) {
  LocalVersion("2.0.0");
  struct Case {
    const char* name;
    bool forgeInstaller;
    bool forgeSecond;
    bool withKey;
  } cases[] = {
      {"forged installer signature", true, false, true},
      {"forged second-file signature", false, true, true},
      {"no publisher key configured", false, false, false},
  };
  for (const auto& c : cases) {
    Publish("dl/setup", "#!/bin/sh\nexit 0\n", c.forgeInstaller);
    Publish("dl/data", "second", c.forgeSecond);
    PublishedVersion("3.0", server.url + "/dl/data");
    auto updater = Make(c.withKey ? publicPem : "");
    // The offer depends on neither signatures nor key; refusal comes with the download.
    ASSERT_TRUE(updater.CheckForUpdate()) << c.name;
    EXPECT_FALSE(updater.DownloadInstaller()) << c.name;
    EXPECT_TRUE(updater.installerPath().empty()) << c.name;
    // In the second case the installer's own signature is good, yet it must not stay either: one
    // bad file rejects both.
    EXPECT_FALSE(fs::exists(downloads / "Corvane-update")) << c.name;
    EXPECT_FALSE(fs::exists(downloads / "Corvane-update-data")) << c.name;
    pid_t pid = 0;
    std::string error;
    EXPECT_FALSE(updater.StartInstaller(&pid, error)) << c.name;
    // Still the preset 0, so no process was reported.
    EXPECT_EQ(pid, 0) << c.name;
  }
}

}  // namespace
