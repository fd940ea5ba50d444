// The shell's self-update against the update server stand-in.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "common/Utils.h"
#include "platform/ini/IniFile.h"
#include "shell/ui/selfupdate/KFUpdater.h"
#include "tools/update-standin/PackageInstallers.h"
#include "tools/update-standin/UpdateStandin.h"

// This test program says it is version 2.1.0.
extern "C" const VersionBlock* CorvaneProgramVersionBlock() {
  static const VersionBlock block{0x0409, 0x04b0, "CorvaneShell", "2.1.0", "", ""};
  return &block;
}

namespace {

namespace fs = std::filesystem;

class ShellSelfUpdate : public ::testing::Test, public standin::UpdateScene {
 protected:
  ShellSelfUpdate() : UpdateScene("corvane-shell-update") {}
  std::string publicPem = publisher.publicPem;

  void Installed(const std::string& version, const std::string& versionUrl) {
    testsupport::WriteFile(program / CKFUpdater::kProfileName,
                           "[VersionInfo]\nCurrentVersion=" + version + "\n[UpdateServerInfo]\nVersionUrl=" +
                               versionUrl + "\n");
  }
  void Offered(const std::string& version, const std::string& updaterUrl = "") {
    server.MakeFile("shell.ini", "[VersionInfo]\nCurrentVersion=" + version + "\n[UpdateServerInfo]\nInstallerUrl=" +
                                     server.url + "/dl/setup\nUpdaterUrl=" + updaterUrl + "\n");
  }
  // The values fill KFUpdaterConfig by position, so a field added or moved there must be followed
  // here. An empty `root` leaves the choice to the effective user.
  CKFUpdater Make(std::function<bool()> root = {}) {
    return CKFUpdater({program, downloads, publicPem, certs.ca.string(), dir / "backup", {}, std::move(root)});
  }
};

// 2.0.9 is above the 2.0.0 in the file but below the program's 2.1.0, so its refusal shows that
// the comparison uses the synchronised version. 10.0.0 must win by number: compared as text, "10"
// would sort before "2".
TEST_F(ShellSelfUpdate, TheInstalledVersionFollowsTheProgramAndOnlyNewerIsOffered) {
  struct Case {
    const char* offered;
    bool newer;
  } cases[] = {{"2.1.1", true}, {"10.0.0", true}, {"2.1.0", false}, {"2.0.9", false}};
  for (const auto& c : cases) {
    Installed("2.0.0", server.url + "/shell.ini");
    Offered(c.offered);
    CKFUpdater updater = Make();
    EXPECT_EQ(updater.CheckNewerVersion(), c.newer) << c.offered;
    // The program says 2.1.0: the installed profile was brought in line first.
    EXPECT_EQ(platform::GetProfileString(program / CKFUpdater::kProfileName, "VersionInfo", "CurrentVersion", ""),
              "2.1.0");
    // The order of the cases matters: 10.0.0 leaves a new profile behind and the 2.1.0 case after
    // it expects none, so a check that finds nothing newer must not leave an earlier profile
    // either.
    EXPECT_EQ(fs::exists(downloads / CKFUpdater::kNewProfileName), c.newer) << c.offered;
  }
  // Updates come over https only.
  Installed("2.0.0", "http://127.0.0.1:1/shell.ini");
  EXPECT_FALSE(Make().CheckNewerVersion());
  fs::remove(program / CKFUpdater::kProfileName);
  EXPECT_FALSE(Make().CheckNewerVersion());
}

// The shell's printf repeats its format for each argument, so the record holds the script's own
// path and then one argument per line. The record path stands in single quotes and must contain
// none itself.
std::string Recorder(const fs::path& record) {
  return "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n";
}

// `pid` must be a direct child that nobody else has reaped. Waiting for its end makes the record
// complete; a script that never ran gives an empty string.
std::string RunAndRead(pid_t pid, const fs::path& record) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return fs::exists(record) ? testsupport::ReadFile(record) : "";
}

TEST_F(ShellSelfUpdate, TheVerifiedUpdaterProgramIsStartedWithTheInstaller) {
  const fs::path ran = dir / "ran";
  Installed("2.1.0", server.url + "/shell.ini");
  Publish("dl/setup", Recorder(ran));
  Publish("dl/updater", Recorder(ran));
  Offered("2.2.0", server.url + "/dl/updater");
  CKFUpdater updater = Make();
  ASSERT_TRUE(updater.CheckNewerVersion());
  ASSERT_TRUE(updater.DownloadNewerVersion());
  EXPECT_EQ(updater.installerPath(), downloads / CKFUpdater::kInstallerName);
  EXPECT_EQ(updater.updaterPath(), downloads / CKFUpdater::kUpdaterName);
  pid_t pid = 0;
  ASSERT_TRUE(updater.InstallNewerVersion(&pid));
  const std::string lines = RunAndRead(pid, ran);
  // Both scripts write to the same record, and the arguments tell them apart: only the updater
  // gets /install and /backupdir. The leading newline follows the path line, and the backup folder
  // is expected with a slash at its end.
  EXPECT_NE(lines.find("\n/install\n" + (downloads / CKFUpdater::kInstallerName).string() + "\n/backupdir\n" +
                       (dir / "backup").string() + "/\n"),
            std::string::npos)
      << lines;
}

TEST_F(ShellSelfUpdate, WithoutAnUpdaterTheInstallerStartsAloneAndForgeriesStartNothing) {
  const fs::path ran = dir / "ran";
  Installed("2.1.0", server.url + "/shell.ini");
  Publish("dl/setup", Recorder(ran));
  Offered("2.2.0");
  {
    CKFUpdater updater = Make();
    ASSERT_TRUE(updater.CheckNewerVersion());
    ASSERT_TRUE(updater.DownloadNewerVersion());
    pid_t pid = 0;
    ASSERT_TRUE(updater.InstallNewerVersion(&pid));
    const std::string lines = RunAndRead(pid, ran);
    EXPECT_EQ(lines.substr(lines.find('\n')), "\n") << "no arguments: " << lines;
  }
  // The first half's record has to go, or the final check for its absence would fail.
  fs::remove(ran);
  Publish("dl/updater", Recorder(ran), /*forged=*/true);
  Offered("2.2.0", server.url + "/dl/updater");
  CKFUpdater updater = Make();
  ASSERT_TRUE(updater.CheckNewerVersion());
  ASSERT_TRUE(updater.DownloadNewerVersion());
  pid_t pid = 0;
  // Only the updater is forged, and that is enough to keep the installer from starting too. The
  // download still succeeds, as the refusal comes at the start.
  EXPECT_FALSE(updater.InstallNewerVersion(&pid));
  EXPECT_EQ(pid, 0);
  EXPECT_FALSE(fs::exists(ran));
}

// With an updater program, a package installer is the updater's to install:
// the shell starts the program and waits for no dpkg.
TEST_F(ShellSelfUpdate, AnUpdaterProgramTakesAPackageInstallerAndNoPkexecRuns) {
  const fs::path ran = dir / "ran";
  standin::PackageInstallers tools(dir / "tools");
  tools.Pkexec();
  tools.Dpkg(0);
  Installed("2.1.0", server.url + "/shell.ini");
  Publish("dl/setup.deb", "package bytes");
  Publish("dl/updater", Recorder(ran));
  // Written out by hand because Offered fixes the installer to /dl/setup, and this test needs the
  // .deb ending, which the local name keeps.
  server.MakeFile("shell.ini", "[VersionInfo]\nCurrentVersion=2.2.0\n[UpdateServerInfo]\nInstallerUrl=" + server.url +
                                   "/dl/setup.deb\nUpdaterUrl=" + server.url + "/dl/updater\n");
  // Not root: a package started by the shell itself would go through pkexec, so the empty pkexec
  // record below means something.
  CKFUpdater updater = Make([] { return false; });
  ASSERT_TRUE(updater.CheckNewerVersion());
  ASSERT_TRUE(updater.DownloadNewerVersion());
  pid_t pid = 0;
  ASSERT_TRUE(updater.InstallNewerVersion(&pid));
  EXPECT_FALSE(updater.installingPackage());
  const std::string lines = RunAndRead(pid, ran);
  EXPECT_NE(lines.find("\n/install\n" + (downloads / "CorvaneShell-update.deb").string() + "\n"), std::string::npos)
      << lines;
  EXPECT_TRUE(tools.PkexecArguments().empty());
  EXPECT_TRUE(tools.DpkgArguments().empty());
}

}  // namespace
