/*
 * Runs the whole unfurl sequence with real packages against a scratch dpkg root, so the machine's
 * own package database is left alone. The fixture points the runtime, config and data folders, the
 * root and the options into one temporary folder. Tests then place a package with Deliver, call
 * RunUnfurl and look at the status, the installed files and the logon entry. A started agent is a
 * real process: a test either tells it to exit or leaves its process id in agent_ for TearDown.
 * The last test runs the built program instead of the function.
 */
#include "installer/unfurl/Unfurl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/control/ControlChannel.h"
#include "platform/control/ControlPeer.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using installer::UnfurlStatus;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Members work in order: SetUp fills options_ for a dpkg installation into root_, a test adjusts
// single fields, and Deliver fills bundle_ to match them.
class UnfurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each folder is named after its variable, which is why later paths contain
    // "CORVANE_CONFIG_DIR" as a plain folder name.
    for (const char* var : {"CORVANE_RUNTIME_DIR", "CORVANE_CONFIG_DIR", "CORVANE_DATA_DIR"}) {
      fs::path dir = tmp_ / var;
      fs::create_directories(dir);
      setenv(var, dir.c_str(), 1);
    }
    root_ = tmp_ / "root";
    // The smallest database dpkg will work with; the empty status file below means that no package
    // is installed.
    for (const char* d : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"})
      fs::create_directories(root_ / d);
    WriteFile(root_ / "var/lib/dpkg/status", "");
    WriteFile(root_ / "var/lib/dpkg/available", "");
    // Two levels deep, so that the parent folder, where RunUnfurl puts its copy, also belongs to
    // this test.
    bundle_ = tmp_ / "delivery" / "bundle";
    fs::create_directories(bundle_);

    options_.programDir = bundle_;
    options_.packageFileName = std::string(installer::PackageFileName());
    options_.packageName = std::string(installer::PackageName());
    options_.packageVersion = std::string(installer::PackageVersion());
    options_.agentProgramFile = root_ / "usr/libexec/corvane/Corvane";
    options_.autostartTemplate = root_ / "usr/share/corvane/user@example.com.desktop";
    // Three rounds of 50 ms are enough, because dpkg has finished by the time the wait begins.
    options_.waitRounds = 3;
    options_.waitInterval = 50ms;
    options_.packageTool.root = root_;
    options_.packageTool.elevate = false;
  }
  void TearDown() override {
    // The test for a positive id matters: kill with 0 would signal the test's own process group,
    // and with -1 every process it may signal. waitpid returns at once if the agent is not a child
    // of this process.
    if (agent_ > 0) {
      kill(agent_, SIGKILL);
      waitpid(agent_, nullptr, 0);
    }
    for (const char* var : {"CORVANE_RUNTIME_DIR", "CORVANE_CONFIG_DIR", "CORVANE_DATA_DIR"}) unsetenv(var);
  }

  // A package of the given name and version holding the stand-in agent and
  // the logon entry, as `make package` lays them out.
  fs::path BuildPackage(const std::string& name, const std::string& version, const fs::path& out,
                        const std::string& depends = "") {
    // Name and version are part of the folder name, so two packages built in one test do not mix
    // their files.
    fs::path tree = tmp_ / ("tree-" + name + "-" + version);
    fs::create_directories(tree / "DEBIAN");
    WriteFile(tree / "DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                           "\nArchitecture: all\nMaintainer: Test <t@example.org>\n" +
                                           (depends.empty() ? "" : "Depends: " + depends + "\n") +
                                           "Description: test package\n test\n");
    fs::create_directories(tree / "usr/libexec/corvane");
    // The same tree can be built several times within one test, as in the refusal cases; without
    // overwriting, the second copy would throw.
    fs::copy_file(CORVANE_STANDIN_AGENT, tree / "usr/libexec/corvane/Corvane", fs::copy_options::overwrite_existing);
    fs::create_directories(tree / "usr/share/corvane");
    fs::copy_file(fs::path(CORVANE_SOURCE_DIR) / "package/files/user@example.com.desktop",
                  tree / "usr/share/corvane/user@example.com.desktop", fs::copy_options::overwrite_existing);
    // --root-owner-group records root as the owner of the files without needing root rights, and
    // -Znone skips compression.
    auto built = testsupport::Run({"dpkg-deb", "--root-owner-group", "-Znone", "--build", tree.string(), out.string()});
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // a path.
    EXPECT_EQ(built.exitCode, 0) << built.err;
    return out;
  }
  static std::string Sha(const fs::path& file) { return testsupport::Run({"sha256sum", file.string()}).out.substr(0, 64); }
  // The package beside Unfurl with its checksum file.
  fs::path Deliver(const std::string& name = "corvane", const std::string& depends = "") {
    // The file name and version are always the expected ones. A different package name thus shows
    // only in the control fields, with a checksum that matches.
    fs::path deb = BuildPackage(name, options_.packageVersion, bundle_ / options_.packageFileName, depends);
    WriteFile(bundle_ / (options_.packageFileName + ".sha256"),
              Sha(deb) + "  " + options_.packageFileName + "\n");
    return deb;
  }
  bool Installed() { return fs::exists(options_.agentProgramFile); }
  // The started agent answers on its window and exits when told.
  void AgentAnswersAndExits() {
    auto peer = platform::FindControlListener("Corvane", "Corvane@Agent");
    // Up to 300 tries of 10 ms, so about 3 seconds for the agent to open its channel.
    for (int i = 0; i < 300 && !peer; ++i) {
      std::this_thread::sleep_for(10ms);
      peer = platform::FindControlListener("Corvane", "Corvane@Agent");
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(peer);
    EXPECT_TRUE(platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""}));
  }

  testsupport::TempDir tmp_;
  fs::path root_, bundle_;
  installer::UnfurlOptions options_;
  // 0 means there is no process for TearDown to end.
  pid_t agent_ = 0;
};

TEST_F(UnfurlTest, InstallsTheCopyStartsTheAgentAndPlacesAValidLogonEntry) {
  const fs::path deb = Deliver();
  // An older package of the project in the parent folder is replaced.
  const fs::path copy = bundle_.parent_path() / options_.packageFileName;
  // Version 0.0.1 still counts as the project's package, since only the name decides whether the
  // file may be replaced.
  BuildPackage("corvane", "0.0.1", copy);

  auto result = installer::RunUnfurl(options_);
  agent_ = result.agent;
  ASSERT_EQ(result.status, UnfurlStatus::kStarted) << result.reason;
  EXPECT_EQ(result.installed, copy);
  // Equal hashes show that the 0.0.1 package is gone and the copy is complete.
  EXPECT_EQ(Sha(copy), Sha(deb));
  EXPECT_TRUE(Installed());

  // The started agent is the installed program and answers on its window.
  for (int i = 0; i < 300 && !platform::FindControlListener("Corvane", "Corvane@Agent"); ++i)
    std::this_thread::sleep_for(10ms);
  auto peer = platform::FindControlListener("Corvane", "Corvane@Agent");
  ASSERT_TRUE(peer);
  // The id from the launch must be that of the agent itself, not of a process in between, or
  // TearDown would kill the wrong one.
  EXPECT_EQ(peer->pid, result.agent);
  EXPECT_TRUE(platform::SendControlMessage("Corvane", "Corvane@Agent", {"exit", ""}));

  const fs::path entry = tmp_ / "CORVANE_CONFIG_DIR/autostart/user@example.com.desktop";
  ASSERT_TRUE(fs::exists(entry));
  // Refreshing the logon entry leaves a file of the same name under the data folder too.
  EXPECT_TRUE(fs::exists(tmp_ / "CORVANE_DATA_DIR/Corvane/Agent/user@example.com.desktop"));
  auto valid = testsupport::Run({"desktop-file-validate", entry.string()});
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  // The validator can print hints and still exit with 0, so its output must be empty as well.
  EXPECT_EQ(valid.out, "");
}

TEST_F(UnfurlTest, AUsersFileWithThePackagesNameIsLeftAlone) {
  Deliver();
  const fs::path mine = bundle_.parent_path() / options_.packageFileName;
  // dpkg-deb cannot read fields from plain text, so the target counts as taken and the delivered
  // package is installed directly.
  WriteFile(mine, "my own notes\n");
  auto result = installer::RunUnfurl(options_);
  agent_ = result.agent;
  EXPECT_EQ(result.status, UnfurlStatus::kStarted);
  EXPECT_EQ(result.installed, bundle_ / options_.packageFileName);
  EXPECT_EQ(ReadFile(mine), "my own notes\n");
}

TEST_F(UnfurlTest, RefusesAnyPackageItDoesNotExpect) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no package", [] {}},
      {"no checksum file", [&] { Deliver(); fs::remove(bundle_ / (options_.packageFileName + ".sha256")); }},
      {"checksum differs",
       [&] {
         Deliver();
         // 64 letters "a" are a well-formed checksum, so this reaches the comparison instead of
         // failing as unreadable.
         WriteFile(bundle_ / (options_.packageFileName + ".sha256"),
                   std::string(64, 'a') + "  " + options_.packageFileName + "\n");
       }},
      {"another package under the name", [&] { Deliver("someone-else"); }},
      {"a link to a package",
       [&] {
         // The package and its checksum are both right here, so the link alone must cause the
         // refusal.
         fs::path real = BuildPackage("corvane", options_.packageVersion, tmp_ / "elsewhere.deb");
         fs::create_symlink(real, bundle_ / options_.packageFileName);
         WriteFile(bundle_ / (options_.packageFileName + ".sha256"), Sha(real) + "  " + options_.packageFileName + "\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, or a package or checksum left by the case before
    // could decide the result.
    fs::remove_all(bundle_);
    fs::create_directories(bundle_);
    c.arrange();
    auto result = installer::RunUnfurl(options_);
    EXPECT_EQ(result.status, UnfurlStatus::kRefused);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_FALSE(Installed());
  }
}

TEST_F(UnfurlTest, AFailedInstallationStartsNothingAndSaysWhatIsMissing) {
  // libc6 is reported too, because the scratch root's database is empty whatever the machine has
  // installed.
  Deliver("corvane", "libc6, corvane-no-such-library (>= 2)");
  // /bin/false ignores its arguments and exits with 1, the code expected in the message.
  options_.packageTool.dpkg = "/bin/false";
  auto result = installer::RunUnfurl(options_);
  EXPECT_EQ(result.status, UnfurlStatus::kInstallFailed);
  EXPECT_NE(result.reason.find("failed (exit code 1); not installed: libc6, corvane-no-such-library"),
            std::string::npos)
      << result.reason;
  // RunUnfurl returns before the launch and the logon entry when the package tool fails.
  EXPECT_FALSE(fs::exists(tmp_ / "CORVANE_CONFIG_DIR/autostart/user@example.com.desktop"));
}

// apt-get installs the checked copy (the stand-in installs it into the
// scratch root as apt-get would through dpkg); its failure starts nothing.
TEST_F(UnfurlTest, InstallsTheCheckedCopyWithApt) {
  Deliver("corvane", "corvane-no-such-library");
  const fs::path copy = bundle_.parent_path() / options_.packageFileName;
  const fs::path log = tmp_ / "apt.log";
  // The second round finds the first round's copy in the parent folder and replaces it, as it is
  // the project's own package.
  for (int exitCode : {0, 100}) {
    SCOPED_TRACE(exitCode);
    const fs::path apt = tmp_ / ("apt-get-" + std::to_string(exitCode));
    // The script logs its arguments. The empty loop leaves the last one, the package path, in f,
    // and exec hands dpkg's exit status on as the script's own.
    WriteFile(apt, "#!/bin/sh\necho \"$@\" > '" + log.string() + "'\n" +
                       (exitCode == 0 ? "for f; do :; done; exec dpkg --root='" + root_.string() +
                                            "' --force-depends -i \"$f\" >/dev/null\n"
                                      : "exit 100\n"));
    fs::permissions(apt, fs::perms::owner_all);
    // A root would select dpkg, so it is cleared here and written into the script instead.
    options_.packageTool.root.clear();
    // If the code fell back to dpkg, the installation would fail and the test would notice.
    options_.packageTool.dpkg = "/bin/false";
    options_.packageTool.apt = apt.string();
    auto result = installer::RunUnfurl(options_);
    agent_ = result.agent;
    // The path in the log is the copy in the parent folder, not the delivered file.
    EXPECT_EQ(ReadFile(log), "install --yes --no-remove " + copy.string() + "\n");
    if (exitCode == 0) {
      EXPECT_EQ(result.status, UnfurlStatus::kStarted) << result.reason;
      EXPECT_TRUE(Installed());
      EXPECT_TRUE(fs::exists(tmp_ / "CORVANE_CONFIG_DIR/autostart/user@example.com.desktop"));
      AgentAnswersAndExits();
      waitpid(agent_, nullptr, 0);
      // The id may belong to another process once the agent is gone, so TearDown must not signal
      // it.
      agent_ = 0;
      // Without this the next round would find the old entry and its check for absence would fail.
      fs::remove(tmp_ / "CORVANE_CONFIG_DIR/autostart/user@example.com.desktop");
    } else {
      EXPECT_EQ(result.status, UnfurlStatus::kInstallFailed);
      // With apt-get the reason names no missing packages, although the dependency is not met.
      EXPECT_EQ(result.reason, "apt-get install of " + copy.string() + " failed (exit code 100)");
      EXPECT_FALSE(fs::exists(tmp_ / "CORVANE_CONFIG_DIR/autostart/user@example.com.desktop"));
    }
  }
}

TEST_F(UnfurlTest, ProgramInstallsFromItsOwnFolder) {
  Deliver();
  // The program looks for the package in the folder it runs from, so it is copied beside the
  // delivery.
  fs::copy_file(CORVANE_UNFURL, bundle_ / "Unfurl");
  auto run = testsupport::Run({(bundle_ / "Unfurl").string()}, "", 60s,
                 {{"CORVANE_DPKG_ROOT", root_.string()},
                  {"CORVANE_AGENT_PROGRAM_FILE", options_.agentProgramFile.string()},
                  {"CORVANE_AUTOSTART_TEMPLATE", options_.autostartTemplate.string()}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Installed());
  // The agent outlives the program, and its id is not known here, so the exit message is what ends
  // it.
  AgentAnswersAndExits();
}

}  // namespace
