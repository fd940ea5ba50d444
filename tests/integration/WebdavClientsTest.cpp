// The headless runner's WebDAV and file serving against real clients: curl
// (ranges, conditional requests, uploads, form deletes), scripted cadaver
// sessions (also on a node and folders whose names hold "-" and "~"), a
// gvfs mount, rclone copying both ways with credentials from another
// address, and the litmus conformance suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <set>
#include <thread>

#include "agent/settings/SettingsRecord.h"
#include "tests/integration/RunnerPeer.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;


const std::string kOwner = "owner@example.com";
const std::string kPass = "owner pass";

class WebdavClients : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"root", "auth", "work"}) fs::create_directories(dir_ / folder);
    testsupport::WriteFile(dir_ / "auth/main.html", "<html>agent page</html>");
    SettingsRecord settings = runnertest::RunnerSettings(dir_.path(), kOwner, kPass);
    settings.nodeName = NodeName();
    settings.uploadPerm = 1;
    settings.rootPath = (dir_ / "root").string();
    settings.authPath = (dir_ / "auth").string();
    ASSERT_TRUE(settings.Save());
    port_ = runnertest::StartRunner(runner_, dir_.path(), settings.profilePath);
    ASSERT_FALSE(port_.empty()) << testsupport::ReadFile(dir_ / "runner.out");
  }

  virtual std::string NodeName() const { return "node"; }
  static void Need(std::initializer_list<const char*> programs) {
    for (const char* p : programs)
      if (!testsupport::HaveProgram(p)) GTEST_SKIP() << p << " is not installed";
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port_ + path; }
  fs::path Local(const std::string& relative) const { return dir_ / relative; }
  // curl's answer: its exit code, and what -w printed.
  testsupport::RunResult Curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"curl", "-s", "-S", "--max-time", "60"});
    return testsupport::Run(args);
  }

  testsupport::TempDir dir_{"corvane-webdav"};
  testsupport::ChildProcess runner_;
  std::string port_;
};

TEST_F(WebdavClients, CurlRangesConditionsUploadsAndFormDeletes) {
  Need({"curl"});
  const std::string data = testsupport::PatternBytes(300000, 1);
  testsupport::WriteFile(Local("work/up.bin"), data);

  // Upload, then download whole and in ranges.
  auto put = Curl({"-o", "/dev/null", "-w", "%{http_code}", "-T", Local("work/up.bin").string(), Url("/node/MyStorage/up.bin")});
  EXPECT_EQ(put.out, "200") << put.err;
  EXPECT_TRUE(testsupport::ReadFile(Local("store/up.bin")) == data);
  struct Case {
    std::string range;
    size_t first, length;
  } cases[] = {{"0-99", 0, 100}, {"299999-", 299999, 1}, {"-1000", 299000, 1000}, {"100000-100000", 100000, 1}};
  for (const auto& c : cases) {
    auto got = Curl({"-r", c.range, "-o", Local("work/part").string(), "-w", "%{http_code}", Url("/node/MyStorage/up.bin")});
    EXPECT_EQ(got.out, "206") << c.range;
    EXPECT_TRUE(testsupport::ReadFile(Local("work/part")) == data.substr(c.first, c.length)) << c.range;
  }
  auto past = Curl({"-r", "300000-", "-o", "/dev/null", "-w", "%{http_code}", Url("/node/MyStorage/up.bin")});
  EXPECT_EQ(past.out, "416");
  // An interrupted download resumed where it stopped.
  testsupport::WriteFile(Local("work/resumed"), data.substr(0, 123456));
  auto resumed = Curl({"-C", "-", "-o", Local("work/resumed").string(), "-w", "%{http_code}", Url("/node/MyStorage/up.bin")});
  EXPECT_EQ(resumed.out, "206");
  EXPECT_TRUE(testsupport::ReadFile(Local("work/resumed")) == data);

  // Conditional downloads: curl -z sends If-Modified-Since.
  auto fresh = Curl({"-z", "Sun, 01 Jan 2090 00:00:00 GMT", "-o", "/dev/null", "-w", "%{http_code}", Url("/node/MyStorage/up.bin")});
  EXPECT_EQ(fresh.out, "304");
  auto stale = Curl({"-z", "Sun, 01 Jan 2000 00:00:00 GMT", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                     Url("/node/MyStorage/up.bin")});
  EXPECT_EQ(stale.out, "200 300000");

  // A browser upload (multipart) with two files, then a form delete of one,
  // as the agent's own page sends them (with its script's mark).
  testsupport::WriteFile(Local("work/second.txt"), "second file");
  const std::string mark = "X-Requested-With: XMLHttpRequest";
  auto form = Curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", mark, "-F", "a=@" + Local("work/up.bin").string() + ";filename=form.bin",
                    "-F", "b=@" + Local("work/second.txt").string(), Url("/node/MyStorage/?rformat=JSON")});
  EXPECT_EQ(form.out, "200") << form.err;
  EXPECT_TRUE(testsupport::ReadFile(Local("store/form.bin")) == data);
  EXPECT_EQ(testsupport::ReadFile(Local("store/second.txt")), "second file");
  auto deleted = Curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", mark, "--data", "eid=form.bin&eid=..%2Fprofile.ini",
                       Url("/node/MyStorage/?rformat=JSON")});
  EXPECT_EQ(deleted.out, "200");
  EXPECT_FALSE(fs::exists(Local("store/form.bin")));
  EXPECT_TRUE(fs::exists(Local("profile.ini")));
  EXPECT_TRUE(fs::exists(Local("store/second.txt")));
}

TEST_F(WebdavClients, OtherAddressesNeedTheOwnersCredentials) {
  Need({"curl"});
  testsupport::WriteFile(Local("store/private.txt"), "private");
  // From 127.0.0.2 the agent does not see its own user.
  auto anonymous = Curl({"--interface", "127.0.0.2", "-o", "/dev/null", "-w", "%{http_code}", Url("/node/MyStorage/private.txt")});
  EXPECT_EQ(anonymous.out, "401");
  auto owner = Curl({"--interface", "127.0.0.2", "-u", kOwner + ":" + kPass, "-w", " %{http_code}",
                     Url("/node/MyStorage/private.txt")});
  EXPECT_EQ(owner.out, "private 200");
  auto refused = Curl({"--interface", "127.0.0.2", "-X", "DELETE", "-o", "/dev/null", "-w", "%{http_code}",
                       Url("/node/MyStorage/private.txt")});
  EXPECT_EQ(refused.out, "401");
  EXPECT_TRUE(fs::exists(Local("store/private.txt")));
}

TEST_F(WebdavClients, CadaverScriptedSession) {
  Need({"cadaver"});
  testsupport::WriteFile(Local("work/local.txt"), "cadaver's file\n");
  const std::string script = "mkcol d\nput " + Local("work/local.txt").string() + " d/f.txt\nls d\nget d/f.txt " +
                             Local("work/back.txt").string() + "\ncopy d/f.txt d/g.txt\nmove d/g.txt d/h.txt\n" +
                             "delete d/f.txt\nls d\nquit\n";
  auto session = testsupport::Run({"cadaver", Url("/node/MyStorage/")}, script, std::chrono::seconds(60), {{"HOME", dir_.path().string()}});
  EXPECT_EQ(session.exitCode, 0) << session.err;
  int count = 0;
  for (size_t at = session.out.find("succeeded"); at != std::string::npos; at = session.out.find("succeeded", at + 1))
    ++count;
  EXPECT_EQ(count, 8) << session.out;  // six changes and two listings
  EXPECT_NE(session.out.find("f.txt"), std::string::npos) << session.out;
  EXPECT_EQ(testsupport::ReadFile(Local("work/back.txt")), "cadaver's file\n");
  EXPECT_EQ(testsupport::ReadFile(Local("store/d/h.txt")), "cadaver's file\n");
  EXPECT_FALSE(fs::exists(Local("store/d/f.txt")));
  EXPECT_FALSE(fs::exists(Local("store/d/g.txt")));
}

// A node whose name holds unreserved characters that the agent's other
// encoding escapes: clients that compare the listing's hrefs with the URL
// they asked for must find their collection.
class WebdavClientsDashedNode : public WebdavClients {
 protected:
  std::string NodeName() const override { return "my-node~1"; }
};

TEST_F(WebdavClientsDashedNode, CadaverWorksOnDashedNamesOfNodeAndFolders) {
  Need({"cadaver"});
  testsupport::WriteFile(Local("work/local.txt"), "dashed file\n");
  testsupport::WriteFile(Local("store/read-me~.txt"), "listed at the top\n");
  const std::string local = Local("work/local.txt").string(), back = Local("work/back.txt").string();
  // cadaver escapes nothing unreserved, so every href here comes back as sent.
  const std::string script = "ls\nmkcol a-b~c\ncd a-b~c\nput " + local + " f-1~x.txt\nls\nget f-1~x.txt " + back +
                             "\ncopy f-1~x.txt g-2~y.txt\nmkcol sub-~\nmove g-2~y.txt sub-~/h.txt\n" +
                             "delete f-1~x.txt\nls sub-~\nquit\n";
  auto session = testsupport::Run({"cadaver", Url("/my-node~1/MyStorage/")}, script, std::chrono::seconds(60),
                                  {{"HOME", dir_.path().string()}});
  EXPECT_EQ(session.exitCode, 0) << session.err;
  EXPECT_EQ(session.out.find("Could not access"), std::string::npos) << session.out;
  EXPECT_EQ(session.out.find("not a collection"), std::string::npos) << session.out;
  EXPECT_EQ(session.out.find("failed"), std::string::npos) << session.out;
  int count = 0;
  for (size_t at = session.out.find("succeeded"); at != std::string::npos; at = session.out.find("succeeded", at + 1))
    ++count;
  EXPECT_EQ(count, 10) << session.out;  // seven changes and three listings
  EXPECT_NE(session.out.find("read-me~.txt"), std::string::npos) << session.out;
  EXPECT_NE(session.out.find("f-1~x.txt"), std::string::npos) << session.out;
  EXPECT_EQ(testsupport::ReadFile(Local("work/back.txt")), "dashed file\n");
  EXPECT_EQ(testsupport::ReadFile(Local("store/a-b~c/sub-~/h.txt")), "dashed file\n");
  EXPECT_FALSE(fs::exists(Local("store/a-b~c/f-1~x.txt")));
  EXPECT_FALSE(fs::exists(Local("store/a-b~c/g-2~y.txt")));
}

// GNOME's gvfs asks for a folder without its final "/" and does not follow
// a redirect: mounted on a bus and runtime folder of its own, it lists the
// folder and copies both ways.
TEST_F(WebdavClientsDashedNode, GvfsMountsListsAndCopiesBothWays) {
  Need({"gio", "dbus-run-session"});
  if (!fs::exists("/usr/libexec/gvfsd-dav")) GTEST_SKIP() << "gvfs-backends is not installed";
  const std::string up = testsupport::PatternBytes(300000, 3), down = testsupport::PatternBytes(70000, 4);
  testsupport::WriteFile(Local("work/up.bin"), up);
  fs::create_directories(Local("store/in-dir~"));
  testsupport::WriteFile(Local("store/in-dir~/down.bin"), down);
  for (const char* folder : {"xdg", "home"}) fs::create_directories(Local(folder));
  fs::permissions(Local("xdg"), fs::perms::owner_all);
  const std::string mount = "dav://127.0.0.1:" + port_ + "/my-node~1/MyStorage/";
  // Each step prints its name when it fails, and the session ends there.
  const std::string script = "set -e; trap 'echo failed at $step' ERR\n"
                             "step=mount; gio mount '" + mount + "'\n"
                             "step=list; gio list '" + mount + "in-dir~/'\n"
                             "step=up; gio copy '" + Local("work/up.bin").string() + "' '" + mount + "in-dir~/up.bin'\n"
                             "step=down; gio copy '" + mount + "in-dir~/down.bin' '" + Local("work/down.bin").string() +
                             "'\nstep=unmount; gio mount -u '" + mount + "'\n";
  auto session = testsupport::Run({"dbus-run-session", "--", "bash", "-c", script}, "", std::chrono::seconds(90),
                                  {{"HOME", Local("home").string()}, {"XDG_RUNTIME_DIR", Local("xdg").string()}});
  EXPECT_EQ(session.exitCode, 0) << session.out << session.err;
  EXPECT_NE(session.out.find("down.bin\n"), std::string::npos) << session.out;
  EXPECT_TRUE(testsupport::ReadFile(Local("store/in-dir~/up.bin")) == up);
  EXPECT_TRUE(testsupport::ReadFile(Local("work/down.bin")) == down);
}

TEST_F(WebdavClients, RcloneCopiesBothWaysAndChecks) {
  Need({"rclone"});
  // A tree with nested folders, blanks, non-ASCII names and an empty file.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.txt", "alpha"},
      {"sub/b c.bin", testsupport::PatternBytes(200000, 2)},
      {"sub/deeper/ü 日本.txt", "unicode"},
      {"empty", ""}};
  for (const auto& [name, data] : files) {
    fs::create_directories(Local("work/src/" + name).parent_path());
    testsupport::WriteFile(Local("work/src/" + name), data);
  }
  auto obscured = testsupport::Run({"rclone", "obscure", kPass});
  ASSERT_EQ(obscured.exitCode, 0);
  std::string pass = obscured.out.substr(0, obscured.out.find('\n'));
  // From another address, with the owner's credentials.
  auto rclone = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "rclone");
    for (const std::string& a : {std::string("--webdav-url"), Url("/node/"), std::string("--webdav-user"), kOwner,
                                 std::string("--webdav-pass"), pass, std::string("--bind"), std::string("127.0.0.2"),
                                 std::string("--config"), Local("rclone.conf").string(), std::string("--low-level-retries"),
                                 std::string("1"), std::string("--retries"), std::string("1")})
      args.push_back(a);
    return testsupport::Run(args, "", std::chrono::seconds(120));
  };
  auto up = rclone({"copy", Local("work/src").string(), ":webdav:MyStorage/dst"});
  ASSERT_EQ(up.exitCode, 0) << up.err;
  for (const auto& [name, data] : files) EXPECT_TRUE(testsupport::ReadFile(Local("store/dst/" + name)) == data) << name;

  auto listed = rclone({"lsf", "-R", ":webdav:MyStorage/dst"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::set<std::string> lines;
  for (size_t at = 0, end; (end = listed.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.insert(listed.out.substr(at, end - at));
  EXPECT_EQ(lines, (std::set<std::string>{"a.txt", "empty", "sub/", "sub/b c.bin", "sub/deeper/", "sub/deeper/ü 日本.txt"}));

  auto check = rclone({"check", Local("work/src").string(), ":webdav:MyStorage/dst"});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  auto down = rclone({"copy", ":webdav:MyStorage/dst", Local("work/back").string()});
  ASSERT_EQ(down.exitCode, 0) << down.err;
  for (const auto& [name, data] : files) EXPECT_TRUE(testsupport::ReadFile(Local("work/back/" + name)) == data) << name;

  // A changed file is found by check.
  testsupport::WriteFile(Local("store/dst/a.txt"), "changed");
  EXPECT_NE(rclone({"check", Local("work/src").string(), ":webdav:MyStorage/dst"}).exitCode, 0);
}

// The litmus tests each suite fails because of what the agent is made to do:
// COPY and MOVE never replace an existing destination and answer 403 (and
// the shallow copy then finds the folder the failed copy left); MKCOL does
// not look at a body; PROPFIND does not read its body; PROPPATCH stores
// nothing; LOCK answers 200 without a lock.
const std::map<std::string, std::set<std::string>> kExpectedFailures = {
    {"basic", {"mkcol_with_body"}},
    {"copymove", {"copy_overwrite", "copy_coll", "copy_shallow", "move", "move_coll"}},
    {"props", {"propfind_invalid", "propfind_invalid2", "propget"}},
    {"locks", {"lock_excl", "fail_cond_put_unlocked", "lock_shared", "lock_collection", "unmapped_lock"}},
    {"http", {}},
};

TEST_F(WebdavClients, LitmusFailsOnlyWhereTheAgentIsMadeToDiffer) {
  Need({"litmus"});
  for (const auto& [suite, expected] : kExpectedFailures) {
    auto run = testsupport::Run({"litmus", Url("/node/MyStorage/")}, "", std::chrono::seconds(120),
                   {{"TESTS", suite}, {"HOME", dir_.path().string()}});
    // " 4. copy_overwrite.... FAIL (...)"; warnings may come between a
    // test's name and its result.
    std::set<std::string> failed;
    std::string text = run.out;
    std::replace(text.begin(), text.end(), '\r', '\n');  // litmus rewrites its lines
    std::istringstream lines(text);
    std::string line, current;
    while (std::getline(lines, line)) {
      // The last "N. name" on the line names the test.
      for (size_t dot = line.find(". "); dot != std::string::npos; dot = line.find(". ", dot + 1)) {
        size_t start = dot;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
        if (start < dot && (start == 0 || line[start - 1] == ' '))
          current = line.substr(dot + 2, line.find_first_of(". ", dot + 2) - dot - 2);
      }
      if (line.find("FAIL") != std::string::npos) failed.insert(current);
    }
    for (const std::string& name : failed) EXPECT_TRUE(expected.count(name)) << suite << ": " << name << "\n" << run.out;
    size_t summary = run.out.find("<- summary for `" + suite + "'");
    ASSERT_NE(summary, std::string::npos) << run.out;
    std::cout << "litmus " << run.out.substr(summary + 3, run.out.find('\n', summary) - summary - 3) << "\n";
  }
}

}  // namespace
