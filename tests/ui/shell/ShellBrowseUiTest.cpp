// CorvaneShell on a node served by rclone's WebDAV server, driven by keys as a
// person would: the folder's files show, Enter opens a subfolder, Backspace
// goes back up, File > Rename renames a folder in place and Delete removes the
// file selected before the order changed, after the question; Ctrl+V pastes
// files another program put on the desktop's clipboard into the folder shown;
// and a file opened with a double click goes to the desktop's handler of its
// type (a stand-in editor) and, changed, back to the server after the
// question. The results are checked on the server's disk.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/fs/Locations.h"
#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "tests/support/DisplayWindows.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/shell/ShellUiTestFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using shelltest::Count;
using shelltest::kShell;
using shelltest::kShots;
using shelltest::NodeListPath;
using shelltest::SessionLogPath;

// The shell's start under the sanitizers takes minutes on a loaded machine.
constexpr std::chrono::seconds kStart = 180s;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string Window(const std::string& title) {
  auto ids = testsupport::WindowsNamed(title);
  return ids.empty() ? std::string() : ids.front();
}

// The shell's question box (titled "CorvaneShell", the frames name their
// folder) is shown and has the keyboard: its keys reach it.
bool QuestionAsked() {
  const std::string box = Window("^CorvaneShell$");
  return !box.empty() && box == testsupport::ActiveWindow();
}

// The in-place editor took the row's name (it has the keyboard then).
bool EditingName(const std::string& name) {
  return testsupport::ReadFile(SessionLogPath()).find("OnLvnBeginlabeledit(): \"" + name + "\"") != std::string::npos;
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

// Clicks the header of the Name column.
void ClickNameHeader(const std::string& window) {
  testsupport::Run({"xdotool", "windowactivate", "--sync", window}, "", 10s);
  testsupport::Run({"xdotool", "mousemove", "--window", window, "60", "119", "click", "1"}, "", 10s);
  std::this_thread::sleep_for(500ms);
}

void Screenshot(const std::string& name) {
  fs::create_directories(kShots);
  testsupport::Run({"import", "-window", "root", (kShots / name).string()}, "", 20s);
}

size_t RowsShown(const std::string& path) {
  return Count(testsupport::ReadFile(SessionLogPath()), " rows shown for \"" + path + "\"");
}

// rclone serving root/dav on a free loopback port, and the node list of the
// shell holding one node "Files" (node name "N") on it.
testsupport::ChildProcess ServeNode(const fs::path& root, int* port) {
  *port = testsupport::FreePort();
  testsupport::ChildProcess rclone({"rclone", "serve", "webdav", (root / "dav").string(), "--addr",
                                    "127.0.0.1:" + std::to_string(*port), "--user", "me@example.com", "--pass",
                                    "s3cret", "--config", (root / "rclone.conf").string()},
                                   root / "rclone.log");
  if (!testsupport::WaitForPort(*port, 60s)) return rclone;
  std::error_code ignored;
  fs::remove(NodeListPath(), ignored);
  fs::create_directories(NodeListPath().parent_path());
  BlowFishIO key;
  CNodeItemList list(&key);
  list.load(NodeListPath());
  list.addNode(1, "http://127.0.0.1:" + std::to_string(*port), "N", "me@example.com", "s3cret", "/", "Files", 6, 0,
               3);
  if (list.save() != 0) ADD_FAILURE() << "the node list was not saved";
  return rclone;
}

// A file:// URI of a local path (the test's paths need only spaces escaped).
std::string FileUri(const fs::path& path) {
  std::string uri = "file://";
  for (char c : path.string()) uri += c == ' ' ? std::string("%20") : std::string(1, c);
  return uri;
}

TEST(ShellBrowse, WalksRenamesAndDeletesOnAnRcloneNode) {
  testsupport::TempDir root("corvane-browse");
  const fs::path storage = root.path() / "dav" / "N" / "MyStorage";
  fs::create_directories(storage / "docs");
  testsupport::WriteFile(storage / "docs" / "inner.txt", "inside");
  testsupport::WriteFile(storage / "notes.txt", std::string(1500, 'x'));
  int port = 0;
  testsupport::ChildProcess rclone = ServeNode(root.path(), &port);
  ASSERT_TRUE(testsupport::WaitForPort(port, 60s));
  testsupport::ChildProcess shell({kShell, "/crvnode", "/shortcut", "N:/MyStorage/"}, kShots.parent_path() / "shell-browse.log");

  // The folder view of /MyStorage/: the parent row, "docs" and "notes.txt".
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/") >= 1; }, kStart)) << testsupport::ReadFile(SessionLogPath());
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

  // File > Rename on "docs": the in-place editor takes the new name (typed
  // once the editor is there to take it).
  ClickRow(window, 1);
  Keys("", {"alt+f", "r"});
  ASSERT_TRUE(WaitFor([] { return EditingName("docs"); })) << testsupport::ReadFile(SessionLogPath());
  Keys("", {"ctrl+a"});
  testsupport::Run({"xdotool", "type", "--delay", "50", "papers"}, "", 10s);
  Screenshot("shell-rename.png");
  Keys("", {"Return"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(storage / "papers" / "inner.txt"); }))
      << testsupport::ReadFile(SessionLogPath());
  EXPECT_FALSE(fs::exists(storage / "docs"));
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/") >= 3; }));

  // A click on "notes.txt" (now the second row, before "papers"); a click
  // on the Name header turns the order round and the selection goes with
  // "notes.txt" to the last row; Delete, and Enter on the question.
  ClickRow(window, 1);
  ClickNameHeader(window);
  Keys("", {"Delete"});
  ASSERT_TRUE(WaitFor(QuestionAsked)) << "the delete question";
  std::this_thread::sleep_for(500ms);
  Screenshot("shell-delete-question.png");
  Keys("", {"Return"});
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(storage / "notes.txt"); }))
      << testsupport::ReadFile(SessionLogPath());
  EXPECT_TRUE(fs::exists(storage / "papers" / "inner.txt"));
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/") >= 4; }));
  std::this_thread::sleep_for(500ms);
  Screenshot("shell-after-delete.png");

  Keys(window, {"alt+F4"});
  EXPECT_EQ(shell.Wait(30s), 0);
}

// Another program (xclip) offers a folder and a file of the desktop as
// "text/uri-list"; Ctrl+V in the folder view uploads both into the folder
// shown, the view lists them, and the paste takes the clipboard (xclip loses
// it and ends).
TEST(ShellBrowse, PastesFilesAnotherProgramCopiedIntoTheFolderShown) {
  if (!testsupport::HaveProgram("xclip")) GTEST_SKIP() << "xclip is not installed";
  testsupport::TempDir root("corvane-paste");
  const fs::path inbox = root.path() / "dav" / "N" / "MyStorage" / "inbox";
  fs::create_directories(inbox);
  testsupport::WriteFile(inbox / "already there.txt", "old");
  int port = 0;
  testsupport::ChildProcess rclone = ServeNode(root.path(), &port);
  ASSERT_TRUE(testsupport::WaitForPort(port, 60s));

  const fs::path desk = root.path() / "desk";
  fs::create_directories(desk / "holiday photos");
  const std::string beach = testsupport::PatternBytes(150000, 1), dunes = testsupport::PatternBytes(90000, 2);
  testsupport::WriteFile(desk / "holiday photos" / "beach.jpg", beach);
  testsupport::WriteFile(desk / "holiday photos" / "dunes.jpg", dunes);
  testsupport::WriteFile(desk / "trip notes.txt", "notes");
  testsupport::WriteFile(root.path() / "offer.txt",
                         FileUri(desk / "holiday photos") + "\r\n" + FileUri(desk / "trip notes.txt") + "\r\n");
  testsupport::ChildProcess offer({"xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i",
                                   (root.path() / "offer.txt").string()},
                                  root.path() / "xclip.log");
  ASSERT_TRUE(WaitFor([] {
    return testsupport::Run({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, "", 10s).out.find(
               "text/uri-list") != std::string::npos;
  }));

  testsupport::ChildProcess shell({kShell, "/crvnode", "/shortcut", "N:/MyStorage/inbox/"},
                                  kShots.parent_path() / "shell-paste.log");
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/inbox/") >= 1; }, kStart)) << testsupport::ReadFile(SessionLogPath());
  std::string window;
  ASSERT_TRUE(WaitFor([&] { return !(window = Window("^CorvaneShell - N:/MyStorage/inbox/$")).empty(); }));
  std::this_thread::sleep_for(1s);
  // A click below the rows: the keys go to the list, no row is selected.
  ClickRow(window, 5);
  Keys("", {"ctrl+v"});
  ASSERT_TRUE(WaitFor([&] { return fs::exists(inbox / "trip notes.txt") && fs::exists(inbox / "holiday photos" / "dunes.jpg") &&
                                   fs::file_size(inbox / "holiday photos" / "dunes.jpg") == dunes.size(); },
                      60s))
      << testsupport::ReadFile(SessionLogPath());
  EXPECT_EQ(testsupport::ReadFile(inbox / "holiday photos" / "beach.jpg"), beach);
  EXPECT_EQ(testsupport::ReadFile(inbox / "holiday photos" / "dunes.jpg"), dunes);
  EXPECT_EQ(testsupport::ReadFile(inbox / "trip notes.txt"), "notes");
  EXPECT_EQ(testsupport::ReadFile(inbox / "already there.txt"), "old");
  // A copy: the desktop keeps its files.
  EXPECT_TRUE(fs::exists(desk / "holiday photos" / "beach.jpg"));
  EXPECT_TRUE(fs::exists(desk / "trip notes.txt"));
  // The view lists the folder again; the clipboard was taken from xclip.
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/inbox/") >= 2; }));
  EXPECT_NE(testsupport::ReadFile(SessionLogPath()).find("4 rows shown for \"/MyStorage/inbox/\""), std::string::npos);
  EXPECT_EQ(offer.Wait(10s), 0);
  std::this_thread::sleep_for(1s);
  Screenshot("shell-after-paste.png");

  Keys(window, {"alt+F4"});
  EXPECT_EQ(shell.Wait(30s), 0);
}

// Enter on a text file: the shell downloads it into a private copy
// and hands it to the desktop's handler of text files (a stand-in editor that
// appends a line and ends); the upload question comes, Enter answers Yes,
// and the changed file is on the server.
TEST(ShellBrowse, AFileOpenedForEditingIsUploadedBackAfterTheQuestion) {
  // The private desktop is this test's only: the next tests get the
  // display's own again.
  struct Restore {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    Restore() {
      for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      }
    }
    ~Restore() {
      for (const auto& [name, value] : saved) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
      }
    }
  } restore;
  testsupport::TempDir desktop("corvane-editor");
  testsupport::UsePrivateDesktop(desktop.path(), "#!/bin/sh\nsleep 1\necho 'a line from the editor' >> \"$1\"\n",
                                 "text/plain");
  testsupport::TempDir root("corvane-edit");
  const fs::path storage = root.path() / "dav" / "N" / "MyStorage";
  fs::create_directories(storage);
  testsupport::WriteFile(storage / "notes.txt", "first line\n");
  int port = 0;
  testsupport::ChildProcess rclone = ServeNode(root.path(), &port);
  ASSERT_TRUE(testsupport::WaitForPort(port, 60s));
  testsupport::ChildProcess shell({kShell, "/crvnode", "/shortcut", "N:/MyStorage/"},
                                  kShots.parent_path() / "shell-edit.log");
  ASSERT_TRUE(WaitFor([] { return RowsShown("/MyStorage/") >= 1; }, kStart)) << testsupport::ReadFile(SessionLogPath());
  std::string window;
  ASSERT_TRUE(WaitFor([&] { return !(window = Window("^CorvaneShell - N:/MyStorage/$")).empty(); }));
  std::this_thread::sleep_for(1s);
  // Opened by the keyboard: a select and Enter. Two clicks would be read as a
  // second click on a selected row (a rename) whenever a loaded machine
  // delivers them further apart than the double-click time.
  ClickRow(window, 1);
  Keys("", {"Return"});
  // The editor's change reaches the view, which asks.
  ASSERT_TRUE(WaitFor([] {
    return testsupport::ReadFile(SessionLogPath()).find("CSkyfoldWxApp::DeliverFileMonitor(): 1435") !=
           std::string::npos;
  }, 60s)) << testsupport::ReadFile(SessionLogPath());
  ASSERT_TRUE(WaitFor(QuestionAsked)) << "the upload question";
  std::this_thread::sleep_for(500ms);
  Screenshot("shell-upload-question.png");
  Keys("", {"Return"});
  ASSERT_TRUE(WaitFor([&] {
    return testsupport::ReadFile(storage / "notes.txt") == "first line\na line from the editor\n";
  })) << testsupport::ReadFile(SessionLogPath());
  EXPECT_NE(testsupport::ReadFile(SessionLogPath()).find(
                "CSkyfoldView::OnFileMonitorClosedModified(): registered CCrvComnActionUpload()"),
            std::string::npos);
  std::this_thread::sleep_for(1s);
  Keys(window, {"alt+F4"});
  EXPECT_EQ(shell.Wait(30s), 0);
}

// File > Create Shortcut > Desktop on a node row of the node view: a launcher
// on the desktop folder that desktop-file-validate accepts and that starts
// the shell on the node's folder.
TEST(ShellBrowse, CreateShortcutPutsAValidLauncherOnTheDesktop) {
  testsupport::TempDir root("corvane-shortcut");
  int port = 0;
  fs::create_directories(root.path() / "dav" / "N" / "MyStorage");
  testsupport::ChildProcess rclone = ServeNode(root.path(), &port);
  ASSERT_TRUE(testsupport::WaitForPort(port, 60s));
  const fs::path desktop = fs::path(std::getenv("HOME")) / "Desktop";
  std::error_code ignored;
  fs::remove_all(desktop, ignored);
  testsupport::ChildProcess shell({kShell}, kShots.parent_path() / "shell-shortcut.log");
  std::string window;
  ASSERT_TRUE(WaitFor([&] { return !(window = Window("^CorvaneShell$")).empty(); }, kStart));
  std::this_thread::sleep_for(1500ms);
  // Rows: "Add Node", "Add Shared Folder", "Files".
  ClickRow(window, 2);
  Keys("", {"alt+f", "s"});
  std::this_thread::sleep_for(500ms);
  Screenshot("shell-create-shortcut-menu.png");
  Keys("", {"d"});
  const fs::path launcher = desktop / "Files.desktop";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(launcher); })) << testsupport::ReadFile(SessionLogPath());
  auto valid = testsupport::Run({"desktop-file-validate", launcher.string()});
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  const std::string text = testsupport::ReadFile(launcher);
  EXPECT_NE(text.find("Exec=\"" + fs::canonical(kShell).string() + "\" \"/crvnode\" \"/shortcut\" \"N:/\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Name=Files\n"), std::string::npos) << text;
  Keys(window, {"alt+F4"});
  EXPECT_EQ(shell.Wait(30s), 0);
}

}  // namespace
