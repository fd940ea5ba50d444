// The headless runner's WebDAV and file serving against real clients: curl
// (ranges, conditional requests, uploads, form deletes), scripted cadaver
// sessions (also on a node and folders whose names hold "-" and "~"), a
// gvfs mount, rclone copying both ways with credentials from another
// address, and the litmus conformance suites.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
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
// - basic mkcol_with_body: MKCOL does not look at a body (so no 415);
// - copymove: COPY and MOVE never replace an existing destination and
//   answer 403 whatever "Overwrite" says (copy_overwrite, move, move_coll),
//   and the shallow and collection copies then find the folder a failed
//   copy left (copy_shallow, copy_coll);
// - props propfind_invalid, propfind_invalid2: PROPFIND does not read its
//   body, so a malformed one gets the listing (207) rather than 400;
// - props propget (after every PROPPATCH): PROPPATCH stores nothing.
// Locks pass whole: LOCK, UNLOCK, the If header and 423 work as WebDAV
// says.
const std::map<std::string, std::set<std::string>> kExpectedFailures = {
    {"basic", {"mkcol_with_body"}},
    {"copymove", {"copy_overwrite", "copy_coll", "copy_shallow", "move", "move_coll"}},
    {"props", {"propfind_invalid", "propfind_invalid2", "propget"}},
    {"locks", {}},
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
    std::cout << "litmus " << run.out.substr(summary + 3, run.out.find('\n', summary) - summary - 3);
    for (const std::string& name : failed) std::cout << " " << name;
    std::cout << "\n";
  }
}

// The first href of a Depth 1 listing (the resource itself must come first).
std::string FirstHref(const std::string& body) {
  size_t open = body.find("<D:href>");
  if (open == std::string::npos) return {};
  open += 8;
  return body.substr(open, body.find("</D:href>", open) - open);
}

// rclone takes the first response of a listing for the folder itself: on
// folders made on disk (so the file system's own order of names decides)
// it lists, copies down and syncs up every one.
TEST_F(WebdavClients, RcloneWorksOnEveryFreshFolder) {
  Need({"rclone", "curl"});
  constexpr int kFolders = 20;
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = "store/fresh" + std::to_string(i);
    fs::create_directories(Local(folder + "/sub"));
    for (const char* name : {"a.txt", "b.bin", "c d.txt", "zz.txt"})
      testsupport::WriteFile(Local(folder + "/" + name), std::string(name) + " in " + folder);
    testsupport::WriteFile(Local(folder + "/sub/inner.txt"), "inner");
  }
  fs::create_directories(Local("work/up/deep"));
  testsupport::WriteFile(Local("work/up/new.txt"), "synced up");
  testsupport::WriteFile(Local("work/up/deep/more.bin"), testsupport::PatternBytes(70000, 5));
  auto rclone = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "rclone");
    for (const std::string& a :
         {std::string("--webdav-url"), Url("/node/"), std::string("--config"), Local("rclone.conf").string(),
          std::string("--low-level-retries"), std::string("1"), std::string("--retries"), std::string("1")})
      args.push_back(a);
    return testsupport::Run(args, "", std::chrono::seconds(120));
  };
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = "fresh" + std::to_string(i);
    SCOPED_TRACE(folder);
    auto listing = Curl({"-X", "PROPFIND", "-H", "Depth: 1", Url("/node/MyStorage/" + folder + "/")});
    EXPECT_EQ(FirstHref(listing.out), "/node/MyStorage/" + folder + "/") << listing.out;

    auto listed = rclone({"lsf", ":webdav:MyStorage/" + folder});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "a.txt\nb.bin\nc d.txt\nsub/\nzz.txt\n");
    auto down = rclone({"copy", ":webdav:MyStorage/" + folder, Local("work/down/" + folder).string()});
    EXPECT_EQ(down.exitCode, 0) << down.err;
    EXPECT_EQ(testsupport::ReadFile(Local("work/down/" + folder + "/c d.txt")), "c d.txt in store/" + folder);
    EXPECT_EQ(testsupport::ReadFile(Local("work/down/" + folder + "/sub/inner.txt")), "inner");
    auto up = rclone({"sync", Local("work/up").string(), ":webdav:MyStorage/" + folder + "/sub"});
    EXPECT_EQ(up.exitCode, 0) << up.err;
    EXPECT_EQ(testsupport::ReadFile(Local("store/" + folder + "/sub/new.txt")), "synced up");
    EXPECT_TRUE(testsupport::ReadFile(Local("store/" + folder + "/sub/deep/more.bin")) ==
                testsupport::PatternBytes(70000, 5));
    EXPECT_FALSE(
        fs::exists(Local("store/" + folder + "/sub/inner.txt")));  // sync removes what is not in the source
  }
}

// davfs2 with its default settings locks before it writes (the agent says
// it is of class 2). It runs as root; the kernel must let it mount a FUSE
// file system, or the test says why it cannot run.
TEST_F(WebdavClients, DavfsMountsAndWritesWithDefaultSettings) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting davfs2 needs root";
  if (!fs::exists("/sbin/mount.davfs") && !fs::exists("/usr/sbin/mount.davfs"))
    GTEST_SKIP() << "davfs2 is not installed";
  if (!fs::exists("/dev/fuse"))
    GTEST_SKIP() << "no /dev/fuse: the kernel cannot mount FUSE file systems here";
  const fs::path mount = Local("mnt");
  fs::create_directories(mount);
  fs::create_directories(Local("home"));
  const std::map<std::string, std::string> env = {{"HOME", Local("home").string()}};
  // The daemon runs as its own user, not the agent's: it signs in as the
  // owner, the password on standard input.
  auto mountIt = [&] {
    return testsupport::Run(
        {"mount", "-t", "davfs", "-o", "username=" + kOwner, Url("/node/MyStorage/"), mount.string()},
        kPass + "\n", std::chrono::seconds(60), env);
  };
  auto unmount = [&] {
    return testsupport::Run({"umount", mount.string()}, "", std::chrono::seconds(120), env);
  };
  auto mounted = mountIt();
  // A mount that a failed check leaves behind is taken away.
  struct Unmounter {
    fs::path at;
    ~Unmounter() {
      if (testsupport::Run({"mountpoint", "-q", at.string()}).exitCode == 0)
        testsupport::Run({"umount", "-l", at.string()});
    }
  } unmounter{mount};
  if (mounted.exitCode != 0) {
    const std::string& why = mounted.err;
    for (const char* kernel : {"fuse", "Operation not permitted", "Permission denied", "mount failed"})
      if (why.find(kernel) != std::string::npos)
        GTEST_SKIP() << "the kernel does not let davfs2 mount here: " << why;
    FAIL() << mounted.out << mounted.err;
  }
  const std::string big = testsupport::PatternBytes(500000, 6);
  testsupport::WriteFile(Local("work/big.bin"), big);
  const std::string script =
      "set -e; mkdir '" + (mount / "d").string() + "'; cp '" + Local("work/big.bin").string() + "' '" +
      (mount / "d/in.bin").string() + "'; echo small > '" + (mount / "d/s.txt").string() + "'; mv '" +
      (mount / "d/s.txt").string() + "' '" + (mount / "d/renamed.txt").string() + "'; echo gone > '" +
      (mount / "d/gone.txt").string() + "'; sync; rm '" + (mount / "d/gone.txt").string() + "'; cmp '" +
      Local("work/big.bin").string() + "' '" + (mount / "d/in.bin").string() + "'";
  auto work = testsupport::Run({"sh", "-c", script}, "", std::chrono::seconds(120));
  auto unmounted = unmount();
  EXPECT_EQ(work.exitCode, 0) << work.out << work.err;
  ASSERT_EQ(unmounted.exitCode, 0) << unmounted.err;
  // What the mount wrote is on the agent's disk.
  EXPECT_TRUE(testsupport::ReadFile(Local("store/d/in.bin")) == big);
  EXPECT_EQ(testsupport::ReadFile(Local("store/d/renamed.txt")), "small\n");
  EXPECT_FALSE(fs::exists(Local("store/d/s.txt")));
  EXPECT_FALSE(fs::exists(Local("store/d/gone.txt")));
  // Mounted afresh, it reads back what the agent has.
  testsupport::WriteFile(Local("store/d/server.txt"), "from the agent");
  ASSERT_EQ(mountIt().exitCode, 0);
  EXPECT_EQ(testsupport::ReadFile(mount / "d/server.txt"), "from the agent");
  EXPECT_TRUE(testsupport::ReadFile(mount / "d/in.bin") == big);
  EXPECT_EQ(unmount().exitCode, 0);
}

// Dates, validators, HEAD and names, as curl sees them.
TEST_F(WebdavClients, CurlSeesGmtDatesValidatorsHeadsAndNames) {
  Need({"curl"});
  testsupport::WriteFile(Local("store/v.txt"), "validated");
  // "-D -" prints the head; "-o /dev/null" drops the body.
  auto headOf = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-D", "-", "-o", "/dev/null"});
    std::string text = Curl(args).out;
    std::map<std::string, std::string> headers;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    headers[""] = line.substr(0, line.find('\r'));
    while (std::getline(lines, line)) {
      size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      headers[name] = line.substr(colon + 2, line.find('\r') - colon - 2);
    }
    return headers;
  };
  auto get = headOf({Url("/node/MyStorage/v.txt")});
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  auto imfDate = [](const std::string& text) {
    return text.size() == 29 && text.substr(3, 2) == ", " && text.ends_with(" GMT") && text[16] == ' ';
  };
  EXPECT_TRUE(imfDate(get["date"])) << get["date"];
  EXPECT_TRUE(imfDate(get["last-modified"])) << get["last-modified"];
  const std::string tag = get["etag"];
  EXPECT_FALSE(tag.empty());
  auto listing = Curl({"-X", "PROPFIND", "-H", "Depth: 0", Url("/node/MyStorage/v.txt")});
  EXPECT_NE(listing.out.find("<lp1:getetag>" + tag + "</lp1:getetag>"), std::string::npos) << listing.out;
  EXPECT_NE(listing.out.find("<lp1:getlastmodified>" + get["last-modified"] + "</lp1:getlastmodified>"),
            std::string::npos);

  auto head = headOf({"-I", Url("/node/MyStorage/v.txt")});
  EXPECT_EQ(head["content-length"], "9");
  EXPECT_EQ(head["content-type"], "text/plain");
  EXPECT_EQ(head["etag"], tag);
  auto status = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"-o", "/dev/null", "-w", "%{http_code}"});
    return Curl(args).out;
  };
  EXPECT_EQ(status({"-H", "If-None-Match: " + tag, Url("/node/MyStorage/v.txt")}), "304");
  EXPECT_EQ(status({"-I", "-H", "If-None-Match: " + tag, Url("/node/MyStorage/v.txt")}), "304");
  EXPECT_EQ(status({"-H", "If-Match: \"stale\"", Url("/node/MyStorage/v.txt")}), "412");
  EXPECT_EQ(
      status({"-X", "PUT", "--data-binary", "x", "-H", "If-Match: \"stale\"", Url("/node/MyStorage/v.txt")}),
      "412");
  EXPECT_EQ(testsupport::ReadFile(Local("store/v.txt")), "validated");

  // Names that go in come out as sent.
  testsupport::WriteFile(Local("store/x"), "plain x");
  struct Name {
    std::string target, stored;
  } names[] = {
      {"@note.txt", "@note.txt"}, {"x;sessid=abc.txt", "x;sessid=abc.txt"}, {"tab%09x.txt", "tab\tx.txt"}};
  for (const auto& n : names) {
    testsupport::WriteFile(Local("work/body"), "body of " + n.stored);
    EXPECT_EQ(status({"-T", Local("work/body").string(), Url("/node/MyStorage/" + n.target)}), "200")
        << n.target;
    EXPECT_EQ(testsupport::ReadFile(Local("store/" + n.stored)), "body of " + n.stored) << n.target;
    auto back = Curl({Url("/node/MyStorage/" + n.target)});
    EXPECT_EQ(back.out, "body of " + n.stored) << n.target;
  }
  EXPECT_EQ(testsupport::ReadFile(Local("store/x")), "plain x");

  // curl -OJ saves a download under the name of the file.
  testsupport::WriteFile(Local("store/my report final.txt"), "report");
  fs::create_directories(Local("work/saved"));
  auto saved =
      testsupport::Run({"sh", "-c",
                        "cd '" + Local("work/saved").string() + "' && curl -s -S -O -J '" +
                            Url("/node/MyStorage/my%20report%20final.txt?disposition=download") + "'"});
  EXPECT_EQ(saved.exitCode, 0) << saved.err;
  EXPECT_EQ(testsupport::ReadFile(Local("work/saved/my report final.txt")), "report");
}

}  // namespace
