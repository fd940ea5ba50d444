// CorvaneShell on a node served by rclone's WebDAV server, driven by keys as a
// person would: the folder's files show, Enter opens a subfolder, Backspace
// goes back up, File > Rename renames a folder in place and Delete removes a file after
// the question; the results are checked on the server's disk.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "platform/fs/Locations.h"
#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kShell = CORVANE_BINARY_DIR "/shell/ui/program/CorvaneShell";
const fs::path kShots = CORVANE_BINARY_DIR "/screenshots";

fs::path NodeListPath() { return platform::Locations::ConfigHome() / "Corvane/Shell/CorvaneShellNodeConf.dat"; }
fs::path SessionLogPath() { return platform::Locations::StateHome() / "Corvane/Shell/CorvaneShellSessionLog.txt"; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string Window(const std::string& title) {
  auto r = testsupport::Run({"xdotool", "search", "--onlyvisible", "--name", title}, "", 10s);
  std::istringstream in(r.out);
  std::string id;
  in >> id;
  return id;
}

// The keys go to the window in front (the frame, or a question box).
void Keys(const std::string& window, const std::vector<std::string>& keys) {
  if (!window.empty()) testsupport::Run({"xdotool", "windowactivate", "--sync", window}, "", 10s);
  for (const std::string& key : keys) {
    testsupport::Run({"xdotool", "key", "--clearmodifiers", key}, "", 10s);
    std::this_thread::sleep_for(300ms);
  }
}

// Clicks (twice: a double click) the row of that index (0 is the first),
// on its name.
void ClickRow(const std::string& window, int row, int clicks = 1) {
  testsupport::Run({"xdotool", "windowactivate", "--sync", window}, "", 10s);
  testsupport::Run({"xdotool", "mousemove", "--window", window, "60", std::to_string(143 + 23 * row), "click",
                    "--repeat", std::to_string(clicks), "--delay", "120", "1"},
                   "", 10s);
  std::this_thread::sleep_for(500ms);
}

void Screenshot(const std::string& name) {
  fs::create_directories(kShots);
  testsupport::Run({"import", "-window", "root", (kShots / name).string()}, "", 20s);
}

size_t RowsShown(const std::string& path) {
  return Count(testsupport::ReadFile(SessionLogPath()), " rows shown for \"" + path + "\"");
}

TEST(ShellBrowse, WalksRenamesAndDeletesOnAnRcloneNode) {
  testsupport::TempDir root("corvane-browse");
  const fs::path storage = root.path() / "dav" / "N" / "MyStorage";
  fs::create_directories(storage / "docs");
  testsupport::WriteFile(storage / "docs" / "inner.txt", "inside");
  testsupport::WriteFile(storage / "notes.txt", std::string(1500, 'x'));
  const int port = testsupport::FreePort();
  testsupport::ChildProcess rclone({"rclone", "serve", "webdav", (root.path() / "dav").string(), "--addr",
                                    "127.0.0.1:" + std::to_string(port), "--user", "me@example.com", "--pass",
                                    "s3cret", "--config", (root.path() / "rclone.conf").string()},
                                   root.path() / "rclone.log");
  ASSERT_TRUE(testsupport::WaitForPort(port));
  {
    BlowFishIO key;
    CNodeItemList list(&key);
    list.load(NodeListPath());
    fs::create_directories(NodeListPath().parent_path());
    list.addNode(1, "http://127.0.0.1:" + std::to_string(port), "N", "me@example.com", "s3cret", "/", "Files", 6, 0,
                 3);
    ASSERT_EQ(list.save(), 0);
  }
  testsupport::ChildProcess shell({kShell, "/crvnode", "/shortcut", "N:/MyStorage/"}, kShots.parent_path() / "shell-browse.log");

  // The folder view of /MyStorage/: the parent row, "docs" and "notes.txt".
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/") >= 1; })) << testsupport::ReadFile(SessionLogPath());
  EXPECT_NE(testsupport::ReadFile(SessionLogPath()).find("3 rows shown for \"/MyStorage/\""), std::string::npos);
  std::string window;
  ASSERT_TRUE(WaitFor([&] { return !(window = Window("^CorvaneShell - N:/MyStorage/$")).empty(); }));
  testsupport::Run({"xdotool", "windowactivate", "--sync", window}, "", 10s);
  std::this_thread::sleep_for(1s);
  Screenshot("shell-folder-view.png");

  // A double click into "docs" (the second row), then back up.
  ClickRow(window, 1, 2);
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/docs/") >= 1; })) << testsupport::ReadFile(SessionLogPath());
  ASSERT_TRUE(WaitFor([&] { return !Window("^CorvaneShell - N:/MyStorage/docs/$").empty(); }));
  std::this_thread::sleep_for(500ms);
  Screenshot("shell-subfolder-view.png");
  ClickRow(window, 1);
  Keys("", {"BackSpace"});
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/") >= 2; }));
  ASSERT_TRUE(WaitFor([&] { return !Window("^CorvaneShell - N:/MyStorage/$").empty(); }));

  // File > Rename on "docs": the in-place editor takes the new name.
  ClickRow(window, 1);
  Keys("", {"alt+f", "r", "ctrl+a"});
  testsupport::Run({"xdotool", "type", "--delay", "50", "papers"}, "", 10s);
  Screenshot("shell-rename.png");
  Keys("", {"Return"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(storage / "papers" / "inner.txt"); }, 30s))
      << testsupport::ReadFile(SessionLogPath());
  EXPECT_FALSE(fs::exists(storage / "docs"));
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/") >= 3; }));

  // A click on "notes.txt" (now the second row, before "papers"), Delete,
  // and Enter on the question.
  ClickRow(window, 1);
  Keys("", {"Delete"});
  std::this_thread::sleep_for(1s);
  Screenshot("shell-delete-question.png");
  Keys("", {"Return"});
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(storage / "notes.txt"); }, 30s))
      << testsupport::ReadFile(SessionLogPath());
  EXPECT_TRUE(fs::exists(storage / "papers" / "inner.txt"));
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/") >= 4; }));
  std::this_thread::sleep_for(500ms);
  Screenshot("shell-after-delete.png");

  Keys(window, {"alt+F4"});
  EXPECT_EQ(shell.Wait(30s), 0);
}

}  // namespace
