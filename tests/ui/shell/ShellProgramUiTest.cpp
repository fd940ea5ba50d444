// CorvaneShell as a person starts it: the node list of three nodes shows, a
// second start hands over to the first and ends with success, closing the
// last frame ends the program with the node list saved, and a start with an
// unknown switch says so and fails.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "platform/fs/Locations.h"
#include "shell/storage/nodes/BlowFishIO.h"
#include "shell/storage/nodes/NodeItemList.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/shell/ShellUiTestFiles.h"

namespace {

namespace fs = std::filesystem;

using shelltest::Count;
using shelltest::kShell;
using shelltest::kShots;
using shelltest::NodeListPath;
using shelltest::SessionLogPath;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::vector<std::string> ShellWindows() {
  auto r = testsupport::Run({"xdotool", "search", "--onlyvisible", "--name", "^CorvaneShell$"}, "",
                            std::chrono::seconds(10));
  std::vector<std::string> ids;
  std::istringstream in(r.out);
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

void Screenshot(const std::string& name) {
  fs::create_directories(kShots);
  testsupport::Run({"import", "-window", "root", (kShots / name).string()}, "", std::chrono::seconds(20));
}

TEST(ShellProgram, StartsHandsOverAndSavesOnExit) {
  {
    BlowFishIO key;
    CNodeItemList list(&key);
    list.load(NodeListPath());
    fs::create_directories(NodeListPath().parent_path());
    list.addNode(1, "127.0.0.1:9", "home", "alice@example.com", "pw", "/", "Home", 6, 0, 3);
    list.addNode(1, "http://127.0.0.1:9", "office", "alice@example.com", "pw", "/", "Office", 1, 0, 3);
    list.addNode(2, "http://127.0.0.1:9", "", "", "", "/share/", "Photos", 0, 0, 3);
    ASSERT_EQ(list.save(), 0);
  }
  testsupport::ChildProcess first({kShell}, kShots.parent_path() / "shell-first.log");
  // The start under the sanitizers takes minutes on a loaded machine.
  ASSERT_TRUE(WaitFor([] { return Count(testsupport::ReadFile(SessionLogPath()), "3 nodes shown") >= 1; },
                      std::chrono::seconds(180)))
      << testsupport::ReadFile(SessionLogPath());
  std::string log = testsupport::ReadFile(SessionLogPath());
  for (const char* title : {"Home", "Office", "Photos"})
    EXPECT_NE(log.find(std::string("\"") + title + "\""), std::string::npos) << title;
  ASSERT_TRUE(WaitFor([] { return ShellWindows().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Screenshot("shell-node-view.png");

  // A second start without arguments: the first opens a frame with the node
  // list, the second ends without a window.
  auto second = testsupport::Run({kShell}, "", std::chrono::seconds(60));
  EXPECT_EQ(second.exitCode, 0) << second.err;
  ASSERT_TRUE(WaitFor([] { return ShellWindows().size() == 2; }));
  // The new frame shows first and lists the nodes after.
  EXPECT_TRUE(WaitFor([] { return Count(testsupport::ReadFile(SessionLogPath()), "3 nodes shown") >= 2; }));
  EXPECT_EQ(Count(testsupport::ReadFile(SessionLogPath()), "3 nodes shown"), 2u);
  EXPECT_TRUE(first.Running());

  // Closing one frame leaves the other; closing the last ends the program.
  for (int left = 2; left > 0; --left) {
    // A search can come back empty while another client's window is going
    // away (the second start's), so the count is waited for, not read once.
    std::vector<std::string> windows;
    ASSERT_TRUE(WaitFor([&] {
      windows = ShellWindows();
      return static_cast<int>(windows.size()) == left;
    })) << windows.size()
        << " frames, expected " << left;
    testsupport::Run({"xdotool", "windowactivate", "--sync", windows[0]}, "", std::chrono::seconds(10));
    testsupport::Run({"xdotool", "key", "--clearmodifiers", "alt+F4"}, "", std::chrono::seconds(10));
    ASSERT_TRUE(WaitFor([&] { return static_cast<int>(ShellWindows().size()) == left - 1; }));
    if (left == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_TRUE(first.Running()) << "one of two frames closed";
    }
  }
  EXPECT_EQ(first.Wait(std::chrono::seconds(30)), 0);

  BlowFishIO key;
  CNodeItemList saved(&key);
  ASSERT_EQ(saved.load(NodeListPath()), 0);
  ASSERT_EQ(saved.nodes().size(), 3u);
  EXPECT_EQ(saved.lookup("Home")->address, "http://127.0.0.1:9") << "converted once and saved";
  EXPECT_EQ(saved.lookup("Home")->password, "pw");
  EXPECT_EQ(saved.lookup("Photos")->folder, "/share/");
  EXPECT_NE(testsupport::ReadFile(SessionLogPath()).find("CSkyfoldApp::ExitInstance() invoked..."),
            std::string::npos);

  // A command line it does not know: the box says so, and once it is
  // closed the program ends with a failure status.
  testsupport::ChildProcess refused({kShell, "/nosuchswitch"}, kShots.parent_path() / "shell-refused.log");
  std::vector<std::string> box;
  ASSERT_TRUE(WaitFor([&] { return (box = ShellWindows()).size() == 1; }, std::chrono::seconds(180)));
  testsupport::Run({"xdotool", "windowactivate", "--sync", box[0]}, "", std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  testsupport::Run({"xdotool", "key", "--clearmodifiers", "Return"}, "", std::chrono::seconds(10));
  const int status = refused.Wait(std::chrono::seconds(30));
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "it ended";
}

}  // namespace
