/*
 * Runs LoadPluginFolder over temporary folders of real plug-in copies and checks the count it
 * returns, the reasons it collects and what the table then holds. Each test builds its own
 * PluginFolder, puts files in it, and loads it into a fresh PluginTable. Exact file modes matter
 * throughout, because the loader refuses entries by their permission bits. The refusal tests
 * compare reasons as text, so rewording a message in the loader breaks them.
 */
#include "agent/server/actions/PluginTable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A plug-in folder as the agent expects it: 0755, files 0644.
struct PluginFolder {
  // Must stay above `folder`, whose initializer uses it: members are initialized in declaration
  // order.
  testsupport::TempDir dir{"corvane-plugins"};
  fs::path folder = dir / "plugins";
  PluginFolder() {
    fs::create_directory(folder);
    // Creation modes are filtered by the umask: with umask 002 the folder would come out 0775,
    // writable by the group, and be refused. chmod sets the exact mode.
    chmod(folder.c_str(), 0755);
  }
  fs::path Put(const std::string& name, mode_t mode = 0644) {
    fs::path path = folder / name;
    fs::copy_file(CORVANE_ECHO_PLUGIN, path);
    chmod(path.c_str(), mode);
    return path;
  }
};

TEST(PluginTable, LoadsACheckedPluginAndAnswersThroughIt) {
  PluginFolder plugins;
  plugins.Put("echo.so");
  PluginTable table;
  std::vector<std::string> refused;
  EXPECT_EQ(LoadPluginFolder(plugins.folder, table, &refused), 1);
  EXPECT_TRUE(refused.empty());
  auto entry = table.Find("echo");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->enabled, 1);

  PluginRequest request{};
  std::u16string method = u"gone";
  // copy() writes no terminator. The zeroed request supplies it: after the four units of "gone",
  // method[4] is still 0.
  method.copy(request.method, method.size());
  PluginResult result{};
  entry->handler(&request, &result);
  EXPECT_EQ(result.status, 404u);
  // The handler allocated the body with new[] and the caller owns it, for a 404 too.
  delete[] result.body;
  table.RemoveAll();
  EXPECT_FALSE(table.Find("echo"));
}

TEST(PluginTable, RefusesWhatSomeoneElseCouldHaveChanged) {
  struct Case {
    const char* what;
    std::function<void(PluginFolder&)> prepare;
    std::string reason;  // part of the logged reason
  } cases[] = {
      {"group-writable file", [](PluginFolder& p) { p.Put("a.so", 0664); }, "a.so: writable by group or others"},
      {"world-writable file", [](PluginFolder& p) { p.Put("a.so", 0646); }, "a.so: writable by group or others"},
      {"world-writable folder", [](PluginFolder& p) { p.Put("a.so"); chmod(p.folder.c_str(), 0777); },
       ".: folder writable by group or others"},
      {"link to a plug-in elsewhere",
       [](PluginFolder& p) { fs::create_symlink(CORVANE_ECHO_PLUGIN, p.folder / "a.so"); },
       "a.so: cannot be opened"},
      {"not a library", [](PluginFolder& p) { testsupport::WriteFile(p.folder / "a.so", "text"); chmod((p.folder / "a.so").c_str(), 0644); },
       "a.so: cannot be loaded"},
      {"a folder named like one", [](PluginFolder& p) { fs::create_directory(p.folder / "a.so"); },
       "a.so: not a regular file"},
  };
  for (const auto& c : cases) {
    PluginFolder plugins;
    c.prepare(plugins);
    PluginTable table;
    std::vector<std::string> refused;
    EXPECT_EQ(LoadPluginFolder(plugins.folder, table, &refused), 0) << c.what;
    EXPECT_EQ(table.Size(), 0u) << c.what;
    ASSERT_EQ(refused.size(), 1u) << c.what;
    // rfind(reason, 0) == 0 tests for a prefix, so text after the reason may vary.
    EXPECT_EQ(refused[0].rfind(c.reason, 0), 0u) << c.what << ": " << refused[0];
  }
}

TEST(PluginTable, FolderItselfMustNotBeALink) {
  PluginFolder plugins;
  plugins.Put("echo.so");
  fs::path link = plugins.dir / "linked";
  fs::create_directory_symlink(plugins.folder, link);
  PluginTable table;
  // The link's target would load by itself, so the 0 comes from the link.
  EXPECT_EQ(LoadPluginFolder(link, table), 0);
  EXPECT_EQ(LoadPluginFolder(plugins.dir / "missing", table), 0);
}

TEST(PluginTable, NamespacesAreUniqueAndNeverTheAgentsOwn) {
  PluginFolder plugins;
  plugins.Put("a.so");
  plugins.Put("b.so");
  // The hidden file and the text file are skipped silently: the single refusal expected below is
  // b.so's.
  plugins.Put(".hidden.so");
  plugins.Put("readme.txt");
  PluginTable table;
  std::vector<std::string> refused;
  EXPECT_EQ(LoadPluginFolder(plugins.folder, table, &refused), 1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], "b.so: namespace \"echo\" is already taken");
  EXPECT_EQ(table.Find("echo")->file, "a.so");

  setenv("CORVANE_ECHO_PLUGIN_NAMESPACE", "qn", 1);
  PluginFolder agentOwn;
  agentOwn.Put("c.so");
  PluginTable other;
  refused.clear();
  EXPECT_EQ(LoadPluginFolder(agentOwn.folder, other, &refused), 0);
  // Cleared before the ASSERT, which returns from the test on failure and would leave the variable
  // set for later tests.
  unsetenv("CORVANE_ECHO_PLUGIN_NAMESPACE");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], "c.so: namespace \"qn\" cannot be served by a plug-in");
}

}  // namespace

namespace {

// The test plug-in cannot be unloaded (it has unique symbols); a file opened
// later under the same descriptor number must still be loaded as itself.
TEST(PluginTable, AnUnloadablePluginIsNeverHandedOutForAnotherFile) {
  {
    PluginFolder first;
    first.Put("echo.so");
    PluginTable table;
    ASSERT_EQ(LoadPluginFolder(first.folder, table), 1);
  }
  PluginFolder second;
  testsupport::WriteFile(second.folder / "a.so", "not a library");
  // Mode 0644 gets the file past the permission check, so that loading is what refuses it.
  chmod((second.folder / "a.so").c_str(), 0644);
  PluginTable table;
  std::vector<std::string> refused;
  EXPECT_EQ(LoadPluginFolder(second.folder, table, &refused), 0);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("a.so: cannot be loaded", 0), 0u) << refused[0];
}

}  // namespace
