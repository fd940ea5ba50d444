// The desktop side of the shell without windows: private edit copies, the
// desktop's handler for a file (a stand-in handler in a private XDG
// environment), and launcher files checked by desktop-file-validate and
// started through GIO's own parser of desktop entries.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/ui/desktop/DesktopLauncher.h"
#include "shell/ui/desktop/DesktopOpener.h"
#include "shell/ui/desktop/EditCopies.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

CNodeItem Node(const std::string& address, const std::string& nodeName, const std::string& user) {
  return CNodeItem(1, address, nodeName, user, "pw", "/MyStorage/", "T", 1, 0, 0);
}

// Waits until `path` holds a whole text ending with "\n".
std::string WaitForText(const fs::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) {
      std::string text = testsupport::ReadFile(path);
      if (!text.empty() && text.back() == '\n') return text;
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// A private XDG environment whose only program is a stand-in handler for
// text/plain that writes its arguments to "handled". Set before the first
// GIO call of this test program.
class PrivateDesktop {
 public:
  PrivateDesktop() {
    testsupport::UsePrivateDesktop(
        dir_.path(), "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >> \"" + Handled().string() + "\"\n",
        "text/plain");
  }
  fs::path Handled() const { return dir_ / "handled"; }
  const testsupport::TempDir& dir() const { return dir_; }

 private:
  testsupport::TempDir dir_{"corvane-desktop"};
};

PrivateDesktop& Desktop() {
  static PrivateDesktop desktop;
  return desktop;
}

}  // namespace

TEST(EditCopies, NoTwoFilesOrOpensShareACopy) {
  testsupport::TempDir temp;
  const std::string folder = temp.path().string() + "/";
  const CNodeItem a = Node("http://127.0.0.1:1", "N", "me"), b = Node("http://127.0.0.1:2", "N", "me"),
                  c = Node("http://127.0.0.1:1", "M", "me"), d = Node("http://127.0.0.1:1", "N", "you");
  struct Case {
    const char* name;
    const CNodeItem* node;
    std::string path;
    std::string leaf;
  } cases[] = {
      {"file", &a, "/MyStorage/notes.txt", "notes.txt"},
      {"same name, other folder", &a, "/MyStorage/old/notes.txt", "notes.txt"},
      {"same path, other address", &b, "/MyStorage/notes.txt", "notes.txt"},
      {"same path, other node name", &c, "/MyStorage/notes.txt", "notes.txt"},
      {"same path, other user", &d, "/MyStorage/notes.txt", "notes.txt"},
      {"fields shifted", &a, "/MyStorage/notes.tx", "notes.tx"},
      {"a parent segment", &a, "/MyStorage/..", "file"},
      {"a folder's path", &a, "/MyStorage/", "MyStorage"},
      {"nothing", &a, "", "file"},
  };
  std::set<std::string> keys, paths;
  for (const auto& k : cases) {
    keys.insert(EditCopyKey(*k.node, k.path));
    std::string error;
    const std::string path = CreateEditCopy(folder, *k.node, k.path, &error);
    ASSERT_FALSE(path.empty()) << k.name << ": " << error;
    // Directly below a folder of its own in the temporary folder.
    const fs::path copy(path);
    EXPECT_EQ(copy.filename().string(), k.leaf) << k.name;
    EXPECT_EQ(copy.parent_path().parent_path(), temp.path()) << k.name;
    EXPECT_EQ(copy.parent_path().filename().string().rfind(EditCopyKey(*k.node, k.path) + "-", 0), 0u)
        << k.name;
    struct stat st {};
    ASSERT_EQ(stat(copy.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << k.name;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << k.name;
    EXPECT_TRUE(paths.insert(path).second) << k.name << " shares " << path;
  }
  EXPECT_EQ(keys.size(), std::size(cases)) << "two cases share a key";
  // The same file opened twice: two copies.
  std::string error;
  EXPECT_NE(CreateEditCopy(folder, a, "/MyStorage/notes.txt", &error), *paths.begin());
  EXPECT_NE(CreateEditCopy(folder, a, "/MyStorage/notes.txt", &error),
            CreateEditCopy(folder, a, "/MyStorage/notes.txt", &error));
  // No private folder: no copy.
  EXPECT_EQ(CreateEditCopy("", a, "/x", &error), "");
  EXPECT_FALSE(error.empty());
}

// At exit the copies go, except one an editor still has open and one whose
// edit was not handled yet; other folders of the temporary folder, a link
// named like a copy and a copy another shell made stay.
TEST(EditCopies, ExitRemovesCopiesNoEditorHoldsOpen) {
  testsupport::TempDir temp;
  const std::string folder = temp.path().string() + "/";
  const CNodeItem node = Node("http://127.0.0.1:1", "N", "me");
  std::string error;
  const std::string done = CreateEditCopy(folder, node, "/MyStorage/done.txt", &error);
  const std::string open = CreateEditCopy(folder, node, "/MyStorage/open.txt", &error);
  const std::string pending = CreateEditCopy(folder, node, "/MyStorage/pending.txt", &error);
  ASSERT_FALSE(done.empty() || open.empty() || pending.empty()) << error;
  std::filesystem::create_directories(temp.path() / "other");
  testsupport::TempDir outside;
  std::filesystem::create_directory_symlink(outside.path(), temp.path() / "edit-0000000000000000-link");
  testsupport::WriteFile(outside.path() / "kept.txt", "kept");
  const fs::path others = temp.path() / (EditCopyKey(node, "/MyStorage/theirs.txt") + "-AbC123");
  fs::create_directory(others, temp.path());
  testsupport::WriteFile(others / "theirs.txt", "another shell's copy");
  const int held = ::open(open.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  EXPECT_EQ(RemoveEditCopies(folder, {pending}), 1);
  ::close(held);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(done).parent_path()));
  EXPECT_TRUE(std::filesystem::exists(open));
  EXPECT_TRUE(std::filesystem::exists(pending));
  EXPECT_TRUE(std::filesystem::exists(temp.path() / "other"));
  EXPECT_TRUE(std::filesystem::exists(outside.path() / "kept.txt"));
  EXPECT_TRUE(std::filesystem::exists(others / "theirs.txt"));
  EXPECT_EQ(RemoveEditCopies(folder, {}), 2) << "once closed and handled, they go too";
  EXPECT_TRUE(std::filesystem::exists(others / "theirs.txt")) << "another shell's copy is never this one's";
}

TEST(DesktopOpener, TheTypesHandlerGetsTheFileWhichIsNeverRun) {
  PrivateDesktop& desktop = Desktop();
  // An executable text file: run, it would leave "ran" behind.
  const fs::path file = desktop.dir() / "script.txt";
  const fs::path ran = desktop.dir() / "ran";
  testsupport::WriteFile(file, "#!/bin/sh\ntouch '" + ran.string() + "'\n");
  chmod(file.c_str(), 0755);
  pid_t process = 0;
  std::string error;
  ASSERT_TRUE(OpenWithDesktopHandler(file.string(), &process, &error)) << error;
  ASSERT_GT(process, 0);
  int status = 0;
  ASSERT_EQ(waitpid(process, &status, 0), process);
  EXPECT_EQ(WaitForText(desktop.Handled()), file.string() + "\n");
  EXPECT_FALSE(fs::exists(ran));
  // A type without a handler.
  const fs::path image = desktop.dir() / "picture.png";
  testsupport::WriteFile(image, "\x89PNG\r\n\x1a\n");
  EXPECT_FALSE(OpenWithDesktopHandler(image.string(), &process, &error));
  EXPECT_NE(error.find("image/png"), std::string::npos) << error;
  EXPECT_FALSE(OpenWithDesktopHandler((desktop.dir() / "missing.txt").string(), &process, &error));
}

TEST(DesktopLauncher, NamesAndArgumentsCannotInjectAndTheFilesValidate) {
  PrivateDesktop& desktop = Desktop();
  testsupport::TempDir out;
  const fs::path dump = out / "dump.sh";
  testsupport::WriteFile(
      dump, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.part\" && mv \"$0.part\" \"" +
                (out / "args").string() + "\"\n");
  chmod(dump.c_str(), 0755);
  struct Case {
    const char* name;
    std::string title;
    std::string address;
  } cases[] = {
      {"plain", "Home", "N:/MyStorage/"},
      {"spaces and quotes", "My \"best\" node", "N:/MyStorage/a b/it's/"},
      {"shell words", "$(touch x); `id` | rm -rf ~ &", "N:/MyStorage/$HOME/`id`/;x/"},
      {"field codes", "100% %f %u", "N:/MyStorage/%f %%/"},
      {"backslashes", "a\\b\\\\", "N:/MyStorage/c\\d\\\"/"},
      {"line break in a path", "T", "N:/MyStorage/a\nExec=evil\n"},
      {"a key in the name", "x\nExec=evil", "N:/"},
      {"a slash and a dot", ".hidden/name", "N:/"},
  };
  for (const auto& c : cases) {
    fs::remove(out / "args");
    LauncherEntry entry{c.title,
                        "Node Name:N\nFolder Name:/MyStorage/",
                        dump.string(),
                        {"/crvnode", "/shortcut", c.address},
                        out.path().string(),
                        "network-server"};
    std::string error;
    const std::string path = WriteLauncher(out.path().string(), c.title, entry, &error);
    ASSERT_FALSE(path.empty()) << c.name << ": " << error;
    EXPECT_EQ(fs::path(path).parent_path(), out.path()) << c.name;
    EXPECT_NE(fs::path(path).filename().string().front(), '.') << c.name;
    auto valid = testsupport::Run({"desktop-file-validate", path});
    EXPECT_EQ(valid.exitCode, 0) << c.name << ": " << valid.out << valid.err << testsupport::ReadFile(path);
    // The desktop's own reading of the file starts the program with exactly
    // the three arguments (a line break inside an argument cannot be told
    // apart in the dump, so those compare as written lines).
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
    ASSERT_NE(info, nullptr) << c.name;
    EXPECT_EQ(std::string(g_app_info_get_name(G_APP_INFO(info))), c.title) << c.name;
    GError* failure = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &failure)) << c.name;
    if (failure) g_error_free(failure);
    g_object_unref(info);
    EXPECT_EQ(WaitForText(out / "args"), "/crvnode\n/shortcut\n" + c.address + "\n") << c.name;
    EXPECT_FALSE(fs::exists(out / "x")) << c.name;
  }
  // The same title again: the next free name.
  LauncherEntry entry{"Home", "", dump.string(), {}, "", ""};
  std::string error;
  EXPECT_EQ(fs::path(WriteLauncher(out.path().string(), "Home", entry, &error)).filename(),
            "Home (2).desktop");
  EXPECT_EQ(fs::path(WriteLauncher(out.path().string(), "Home", entry, &error)).filename(),
            "Home (3).desktop");
  (void)desktop;
}
