// The agent's web pages in a real browser: headless Chromium driven by
// Selenium (web_pages_browser.py) against the runner, locally and through
// the relay broker's ports 8080 (the owner) and 80 (a guest with the share
// ID). The runner serves the pages installed beside it, as "AuthPath"
// names them when the profile names no folder of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/integration/RelayPeers.h"
#include "tests/integration/RunnerPeer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kRelayAccount = "relay@corvane.test";
const std::string kOwner = "owner@corvane.test";
const std::string kPass = "owner \"pass\" 1";
const std::string kShareId = "visitor";
const std::string kSharePass = "share pass";

TEST(WebPagesBrowser, OwnerAndGuestUseTheFolderPagesInChromium) {
  for (const char* program : {"/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/recollindex"})
    ASSERT_TRUE(fs::exists(program)) << program << " is missing (scripts/packages.txt installs it)";
  testsupport::TempDir dir("web-pages");
  for (const char* folder : {"store", "pub", "upload", "RootDir", "downloads"})
    fs::create_directories(dir / folder);

  relaytest::TestBroker broker;
  ASSERT_TRUE(relaytest::StartTestBroker(broker, dir.path(), kRelayAccount, 0, 0))
      << testsupport::ReadFile(broker.log);
  const fs::path brokerLog = broker.log;

  SettingsRecord settings = runnertest::RunnerSettings(dir.path(), kOwner, kPass);
  // The access log ("access.db") lives in the storage folder, whose rows the
  // test counts.
  settings.accessLog = false;
  settings.uploadPerm = 1;
  settings.publicAccess = true;
  settings.sharePublic = true;
  settings.shareId = kShareId;
  settings.sharePass = kSharePass;
  settings.mappingDirUpload = (dir / "upload").string();
  settings.rootPath = (dir / "RootDir").string();
  // Desktop search through the system index, which the browser script
  // builds of the storage folder once it has written its files.
  settings.desktopSearch = 2;
  ASSERT_TRUE(settings.authPath.empty());
  ASSERT_TRUE(settings.Save());
  const fs::path recoll = dir / "data" / "Corvane" / "Agent" / "recoll";
  fs::create_directories(recoll);
  testsupport::WriteFile(recoll / "recoll.conf", "topdirs = " + (dir / "store").string() + "\n");

  testsupport::ChildProcess runner;
  std::vector<std::string> args{"--lang", "en"};
  args.insert(args.end(), broker.runnerArgs.begin(), broker.runnerArgs.end());
  args.insert(args.end(), {"--search-index-interval", "0"});
  std::string local =
      runnertest::StartRunner(runner, dir.path(), settings.profilePath, args, std::chrono::seconds(60),
                              {{"CORVANE_DATA_DIR", (dir / "data").string()}});
  auto out = dir / "runner.out";
  ASSERT_FALSE(local.empty()) << testsupport::ReadFile(out);
  ASSERT_TRUE(relaytest::WaitForLogLine(out, "WM_AGENT_SERVERSTATE(0x464) wParam=1 ", 120s))
      << testsupport::ReadFile(out) << testsupport::ReadFile(brokerLog);
  std::string relay[2];
  for (int i = 0; i < 2; ++i) {
    std::string prefix = "expose " + kRelayAccount + " " + (i == 0 ? "80" : "8080") + " 127.0.0.1:";
    auto line = relaytest::WaitForLogLine(brokerLog, prefix, 60s);
    ASSERT_TRUE(line) << testsupport::ReadFile(brokerLog);
    relay[i] = line->substr(prefix.size());
  }

  const char* shots = std::getenv("CORVANE_SHOTS_DIR");
  auto browserLog = dir / "browser.log";
  testsupport::ChildProcess browser(
      {"/usr/bin/python3", std::string(CORVANE_SOURCE_DIR) + "/tests/integration/web_pages_browser.py"},
      browserLog,
      {{"CV_DIR", dir.path().string()},
       {"CV_LOCAL", local},
       {"CV_RELAY80", relay[0]},
       {"CV_RELAY8080", relay[1]},
       {"CV_NODE", "node"},
       {"CV_OWNER", kOwner},
       {"CV_PASS", kPass},
       {"CV_SHARE_ID", kShareId},
       {"CV_SHARE_PASS", kSharePass},
       {"CV_RECOLL_CONF", recoll.string()},
       {"CV_SHOTS", shots && *shots ? std::string(shots) : (dir / "shots").string()}});
  EXPECT_EQ(browser.Wait(600s), 0) << testsupport::ReadFile(browserLog);
  EXPECT_TRUE(runner.Running()) << testsupport::ReadFile(out);
}

// The folder page on a phone and on a desktop through the relay's owner
// port (web_layout_browser.py): first refused, the page a browser shows when
// its password dialog is cancelled; then signed in, each size's layout, and
// desktop search over the runner's own index (paged file hits, a mail hit
// shown as the message).
TEST(WebPagesBrowser, FolderPageOnAPhoneAndADesktopAndTheWayToSignIn) {
  for (const char* program : {"/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/recollindex"})
    ASSERT_TRUE(fs::exists(program)) << program << " is missing (scripts/packages.txt installs it)";
  testsupport::TempDir dir("web-layout");
  for (const char* folder :
       {"store/sub folder", "pub", "RootDir", "Maildir/cur", "Maildir/new", "Maildir/tmp"})
    fs::create_directories(dir / folder);
  for (int i = 1; i <= 22; ++i)
    testsupport::WriteFile(dir / "store" / ("wombat-" + std::to_string(100 + i) + ".txt"),
                           "a wombat, number " + std::to_string(i) + "\n");
  testsupport::WriteFile(dir / "store" / "small.txt", std::string(56, 's') + "\n");
  testsupport::WriteFile(dir / "store" / "big.bin", std::string(150000, 'b'));
  testsupport::WriteFile(dir / "store" / "huge.bin", std::string(2500000, 'h'));
  testsupport::WriteFile(dir / "Maildir" / "cur" / "1765000000.M1P1.host:2,S",
                         "From: Ann <ann@example.org>\nTo: owner@corvane.test\nSubject: Platypus sighting\n"
                         "Date: Tue, 15 Dec 2026 10:20:00 +0000\nMIME-Version: 1.0\n"
                         "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n"
                         "A platypus by the river.\nAnd a second line.\n--b\nContent-Type: text/plain\n"
                         "Content-Disposition: attachment; filename=notes.txt\n\nattached\n--b--\n");

  relaytest::TestBroker broker;
  ASSERT_TRUE(relaytest::StartTestBroker(broker, dir.path(), kRelayAccount, 0, 0))
      << testsupport::ReadFile(broker.log);
  SettingsRecord settings = runnertest::RunnerSettings(dir.path(), kOwner, kPass);
  settings.accessLog = false;
  settings.rootPath = (dir / "RootDir").string();
  settings.desktopSearch = 2;
  settings.dsResItemCount = 15;
  settings.mailFolders = (dir / "Maildir").string();
  ASSERT_TRUE(settings.Save());
  testsupport::ChildProcess runner;
  std::vector<std::string> args{"--lang", "en"};
  args.insert(args.end(), broker.runnerArgs.begin(), broker.runnerArgs.end());
  std::string local =
      runnertest::StartRunner(runner, dir.path(), settings.profilePath, args, std::chrono::seconds(60),
                              {{"CORVANE_DATA_DIR", (dir / "data").string()}});
  auto out = dir / "runner.out";
  ASSERT_FALSE(local.empty()) << testsupport::ReadFile(out);
  const std::string prefix = "expose " + kRelayAccount + " 8080 127.0.0.1:";
  auto line = relaytest::WaitForLogLine(broker.log, prefix, 120s);
  ASSERT_TRUE(line) << testsupport::ReadFile(broker.log);

  const char* shots = std::getenv("CORVANE_SHOTS_DIR");
  auto browserLog = dir / "browser.log";
  testsupport::ChildProcess browser(
      {"/usr/bin/python3", std::string(CORVANE_SOURCE_DIR) + "/tests/integration/web_layout_browser.py"},
      browserLog,
      {{"CV_RELAY8080", line->substr(prefix.size())},
       {"CV_NODE", "node"},
       {"CV_OWNER", kOwner},
       {"CV_PASS", kPass},
       {"CV_SHOTS", shots && *shots ? std::string(shots) : (dir / "shots").string()}});
  EXPECT_EQ(browser.Wait(600s), 0) << testsupport::ReadFile(browserLog);
  EXPECT_TRUE(runner.Running()) << testsupport::ReadFile(out);
}

// The folder page in the agent's other languages ("lang" ja and zh): its
// own texts, and Japanese and Chinese names, as a browser shows them on the
// agent's own machine.
TEST(WebPagesBrowser, FolderPageInJapaneseAndChinese) {
  for (const char* program : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
    ASSERT_TRUE(fs::exists(program)) << program << " is missing (scripts/packages.txt installs it)";
  const char* shots = std::getenv("CORVANE_SHOTS_DIR");
  for (const std::string lang : {"ja", "zh"}) {
    testsupport::TempDir dir("web-pages-" + lang);
    SettingsRecord settings = runnertest::RunnerSettings(dir.path(), kOwner, kPass);
    settings.accessLog = false;
    ASSERT_TRUE(settings.Save());
    testsupport::ChildProcess runner;
    std::string local = runnertest::StartRunner(runner, dir.path(), settings.profilePath, {"--lang", lang});
    ASSERT_FALSE(local.empty()) << testsupport::ReadFile(dir / "runner.out");
    auto browserLog = dir / "browser.log";
    testsupport::ChildProcess browser(
        {"/usr/bin/python3", std::string(CORVANE_SOURCE_DIR) + "/tests/integration/web_pages_browser.py",
         "--lang", lang},
        browserLog,
        {{"CV_DIR", dir.path().string()},
         {"CV_LOCAL", local},
         {"CV_NODE", "node"},
         {"CV_SHOTS", shots && *shots ? std::string(shots) : (dir / "shots").string()}});
    EXPECT_EQ(browser.Wait(300s), 0) << lang << "\n" << testsupport::ReadFile(browserLog);
  }
}

}  // namespace
