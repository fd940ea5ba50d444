// The download, check and start of update files against the update server
// stand-in over HTTPS with a throw-away CA.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/update/UpdateCore.h"
#include "tools/update-standin/PackageInstallers.h"
#include "tools/update-standin/UpdateStandin.h"

namespace {

namespace fs = std::filesystem;
using update::DownloadStatus;

// The bytes follow from the position alone: index 1 gives 7919 >> 3 = 989, kept as the byte 221.
// The pattern starts over after 2048 bytes, so a lost or shifted piece shows up in a comparison
// unless it is a multiple of that long.
std::string Payload(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
  return s;
}

class UpdateDownload : public ::testing::Test, public standin::UpdateScene {
 protected:
  UpdateDownload() : UpdateScene("corvane-update") {}
  // Copied from the scene's own folder; the base classes are constructed before this member, so
  // the value is ready here.
  fs::path folder = downloads;

  // The server's certificate comes from the scene's throw-away CA, so that CA has to be named for
  // HTTPS to succeed.
  update::DownloadOptions Options() const {
    update::DownloadOptions o;
    o.caFile = certs.ca.string();
    o.userAgent = "Corvane";
    return o;
  }
  // Saves under one fixed name and drops the HTTP status and error text, so tests built on this
  // judge a download by its DownloadStatus and by what is left in the folder.
  DownloadStatus Get(const std::string& url, update::DownloadedFile& out, const update::DownloadOptions& o) {
    long status = 0;
    std::string error;
    return update::DownloadUpdateFile(url, folder, "Corvane-update", o, out, status, error);
  }
  DownloadStatus Get(const std::string& url, update::DownloadedFile& out) { return Get(url, out, Options()); }
};

TEST_F(UpdateDownload, AWholeAnswerIsKeptOpenInThePrivateFolderWithProgress) {
  const std::string body = Payload(50001);
  server.MakeFile("dl/setup.bin", body);
  update::DownloadOptions o = Options();
  uint64_t lastDone = 0, lastTotal = 0;
  // Repeated values are allowed, steps backwards are not. The last call must report the full 50001
  // bytes both as done and as total.
  o.progress = [&](uint64_t done, uint64_t total) {
    EXPECT_GE(done, lastDone);
    lastDone = done;
    lastTotal = total;
  };
  update::DownloadedFile file;
  ASSERT_EQ(Get(server.url + "/dl/setup.bin", file, o), DownloadStatus::kOk);
  EXPECT_EQ(lastDone, body.size());
  EXPECT_EQ(lastTotal, body.size());
  // The name is the program's, never the address's.
  EXPECT_EQ(file.path(), folder / "Corvane-update");
  EXPECT_EQ(testsupport::ReadFile(file.path()), body);
  struct stat st {};
  ASSERT_EQ(stat(file.path().c_str(), &st), 0);
  // The mask drops the file type bits. Owner-only access keeps other users out, and the execute
  // bit is there because a download may be run directly.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(server.LastRequest().Header("User-Agent"), "Corvane");
}

TEST_F(UpdateDownload, EveryFailureLeavesNoFile) {
  server.MakeFile("dl/setup.bin", Payload(40000));
  struct Case {
    const char* name;
    Json::Value rule;  // null: no canned answer
    std::string url;
    DownloadStatus status;
  };
  // Fills in what the cases share. The default body is as long as the real file but has other
  // bytes; a body that is already set stays, even an empty one.
  auto rule = [](Json::Value r) {
    r["path"] = "/dl/setup.bin";
    if (!r.isMember("body")) r["body"] = std::string(40000, 'b');
    return r;
  };
  Json::Value shortBody;
  shortBody["short_by"] = 100;
  Json::Value notFound;
  notFound["status"] = 404;
  Json::Value toHttp;
  toHttp["status"] = 302;
  // Expecting kNotHttps rather than kNetwork shows that the scheme ended the download, not a
  // failed connection to port 1.
  toHttp["headers"]["Location"] = "http://127.0.0.1:1/dl/setup.bin";
  // Set explicitly, or rule() would put its 40000 bytes into the redirect.
  toHttp["body"] = "";
  const std::string good = server.url + "/dl/setup.bin";
  const Case cases[] = {
      {"body cut short", rule(shortBody), good, DownloadStatus::kShortBody},
      {"404", rule(notFound), good, DownloadStatus::kHttpStatus},
      {"redirect to plain http", rule(toHttp), good, DownloadStatus::kNotHttps},
      {"plain http address", Json::Value(), "http://127.0.0.1:1/x", DownloadStatus::kNotHttps},
      {"not an address", Json::Value(), "setup.bin", DownloadStatus::kBadUrl},
  };
  for (const auto& c : cases) {
    // An older download under the same name goes too, so nothing stale is started.
    testsupport::WriteFile(folder / "Corvane-update", "old");
    // Built anew for each case, so it holds at most that case's rule; the two cases without one
    // hand over an empty array.
    Json::Value rules(Json::arrayValue);
    if (!c.rule.isNull()) rules.append(c.rule);
    server.SetOverrides(rules);
    update::DownloadedFile file;
    EXPECT_EQ(Get(c.url, file), c.status) << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
    EXPECT_FALSE(fs::exists(folder / "Corvane-update")) << c.name;
  }
}

TEST_F(UpdateDownload, ARedirectWithinHttpsIsFollowed) {
  const std::string body = Payload(3000);
  server.MakeFile("dl/real.bin", body);
  Json::Value r;
  r["path"] = "/dl/latest";
  r["status"] = 302;
  // A Location without scheme or host is resolved against the address asked for, so the second
  // request stays on HTTPS and on this server.
  r["headers"]["Location"] = "/dl/real.bin";
  r["body"] = "";
  Json::Value rules(Json::arrayValue);
  rules.append(r);
  server.SetOverrides(rules);
  update::DownloadedFile file;
  ASSERT_EQ(Get(server.url + "/dl/latest", file), DownloadStatus::kOk);
  EXPECT_EQ(testsupport::ReadFile(file.path()), body);
}

TEST_F(UpdateDownload, AStalledAnswerTimesOutAndACancelEndsTheDownload) {
  Json::Value r;
  r["path"] = "/dl/slow.bin";
  r["body"] = std::string(100000, 's');
  r["stall_ms"] = 4000;
  Json::Value rules(Json::arrayValue);
  rules.append(r);
  server.SetOverrides(rules);

  update::DownloadOptions o = Options();
  // Well below the 4000 ms stall, so the client has to give up first, and that counts as kNetwork.
  o.timeout = std::chrono::milliseconds(700);
  update::DownloadedFile file;
  EXPECT_EQ(Get(server.url + "/dl/slow.bin", file, o), DownloadStatus::kNetwork);
  EXPECT_FALSE(fs::exists(folder / "Corvane-update"));

  std::atomic<bool> cancel{false};
  // Starting from fresh options drops the 700 ms timeout, so the end of the second download is the
  // cancel's doing and must be told apart as kAborted.
  o = Options();
  o.abortRequested = [&] { return cancel.load(); };
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  EXPECT_EQ(Get(server.url + "/dl/slow.bin", file, o), DownloadStatus::kAborted);
  // The thread refers to the local flag and must be joined before either goes out of scope. The
  // check above is an EXPECT so that a failure still reaches this line.
  canceller.join();
  EXPECT_FALSE(fs::exists(folder / "Corvane-update"));
}

// A stand-in installer: a script that records its arguments.
std::string InstallerScript(const fs::path& record) {
  // The quoted "$@" keeps each argument whole, one per line: "/install" and "a b" give two lines,
  // not three. The record's path must not hold a single quote.
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n";
}

// Looks up to 200 times, 25 ms apart, so about 5 seconds. The shell creates the record before
// printf fills it, so existence alone does not mean the content is complete.
bool WaitForFile(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return fs::exists(path);
}

TEST_F(UpdateDownload, OnlyAVerifiedDownloadIsStartedAndItIsTheFileThatWasChecked) {
  const fs::path record = dir / "installer-ran";
  server.MakeFile("dl/setup", InstallerScript(record));
  const std::string signature = publisher.Sign(server.root / "dl/setup");

  update::DownloadedFile file;
  ASSERT_EQ(Get(server.url + "/dl/setup", file), DownloadStatus::kOk);
  // Whatever takes the path's place afterwards is not what runs.
  fs::remove(file.path());
  // The old file was removed first, so this one is a new file on disk; writing over the old one
  // could change the very bytes the open download refers to.
  testsupport::WriteFile(file.path(), InstallerScript(dir / "impostor-ran"));

  std::string error;
  update::StartRequest request;
  request.arguments = {"/install"};
  update::StartedInstaller started;
  // Both refusals come before the valid start because they share "started", whose pid must still
  // be 0. The second has a genuine signature, so the empty key alone is what stops it.
  EXPECT_FALSE(update::VerifyAndStart(file, "forged", publisher.publicPem, request, started, error));
  EXPECT_EQ(started.pid, 0);
  EXPECT_FALSE(update::VerifyAndStart(file, signature, "", request, started, error));
  EXPECT_EQ(error, "no publisher key configured");

  request.arguments = {"/install", "a b"};
  ASSERT_TRUE(update::VerifyAndStart(file, signature, publisher.publicPem, request, started, error)) << error;
  const pid_t pid = started.pid;
  ASSERT_GT(pid, 0);
  int wstatus = 0;
  // The installer is a child of this process and is still to be reaped. Once it has ended, its
  // record is complete and a missing impostor record means something.
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  ASSERT_TRUE(WaitForFile(record));
  EXPECT_EQ(testsupport::ReadFile(record), "/install\na b\n");
  EXPECT_FALSE(fs::exists(dir / "impostor-ran"));
}

// A package goes to dpkg, through pkexec when not root; the program waits
// for it and learns how it ended.
class PackageInstall : public UpdateDownload {
 protected:
  // Leaves the signature in the member that Install() reads, so it has to run first. It returns a
  // value and cannot use ASSERT, which is why callers check IsOpen() themselves.
  update::DownloadedFile Download(const std::string& bytes) {
    Publish("dl/setup.deb", bytes);
    signature = testsupport::ReadFile(server.root / "dl/setup.deb.sig");
    update::DownloadedFile file;
    long status = 0;
    std::string error;
    EXPECT_EQ(update::DownloadUpdateFile(server.url + "/dl/setup.deb", folder, "Corvane-update.deb", Options(), file,
                                         status, error),
              DownloadStatus::kOk);
    return file;
  }
  update::InstallOutcome Install(const update::DownloadedFile& file, bool root) {
    update::StartRequest request;
    request.kind = update::InstallerKind::kPackage;
    // The answer is supplied by the test, so both routes can be exercised whichever user runs it.
    request.runningAsRoot = [root] { return root; };
    update::StartedInstaller started;
    std::string error;
    EXPECT_TRUE(update::VerifyAndStart(file, signature, publisher.publicPem, request, started, error)) << error;
    EXPECT_EQ(started.throughPkexec, !root);
    return update::WaitForPackageInstall(started, {});
  }
  std::string signature;
};

TEST_F(PackageInstall, PkexecRunsDpkgOnTheVerifiedFileAndItsRefusalOrDpkgsFailureIsReported) {
  const std::string bytes = Payload(30000);
  // One open download serves all six cases. On Linux, opening /proc/self/fd/0 for a regular file
  // starts again at offset 0, so an earlier install does not use up the bytes.
  const update::DownloadedFile file = Download(bytes);
  ASSERT_TRUE(file.IsOpen());
  struct Case {
    const char* name;
    bool root;
    int refusal;
    int dpkgExit;
    update::InstallStatus status;
    int exitCode;
  } cases[] = {
      {"authorised", false, 0, 0, update::InstallStatus::kInstalled, 0},
      {"dismissed", false, 126, 0, update::InstallStatus::kRefused, 126},
      {"not authorised", false, 127, 0, update::InstallStatus::kRefused, 127},
      {"dpkg fails", false, 0, 1, update::InstallStatus::kFailed, 1},
      {"root: no pkexec", true, 0, 0, update::InstallStatus::kInstalled, 0},
      {"root: dpkg fails", true, 0, 2, update::InstallStatus::kFailed, 2},
  };
  const std::vector<std::string> dpkg = {"-i", "/proc/self/fd/0"};
  for (const auto& c : cases) {
    standin::PackageInstallers tools(dir / "tools");
    tools.Pkexec(c.refusal);
    tools.Dpkg(c.dpkgExit);
    // The cases share one tools folder. "dismissed" expects no dpkg arguments although the case
    // before it ran dpkg, so records must not carry over.
    tools.Forget();
    const update::InstallOutcome outcome = Install(file, c.root);
    EXPECT_EQ(outcome.status, c.status) << c.name << ": " << outcome.text;
    EXPECT_EQ(outcome.exitCode, c.exitCode) << c.name;
    // A dpkg that fails has still run and read the package. After a refusal, pkexec's arguments
    // are expected but dpkg's are not.
    const bool dpkgRan = c.refusal == 0;
    const std::vector<std::string> pkexec = {"dpkg", "-i", "/proc/self/fd/0"};
    EXPECT_EQ(tools.PkexecArguments(), c.root ? std::vector<std::string>{} : pkexec) << c.name;
    EXPECT_EQ(tools.DpkgArguments(), dpkgRan ? dpkg : std::vector<std::string>{}) << c.name;
    // What dpkg read is the verified download, though pkexec passed on
    // only the standard descriptors.
    EXPECT_EQ(tools.DpkgRead(), dpkgRan ? bytes : "") << c.name;
  }
}

TEST_F(PackageInstall, ARealPackageIsInstalledIntoAScratchRoot) {
  const std::string bytes =
      standin::PackageInstallers::BuildPackage(dir / "build", "corvane-update-probe", "opt/corvane-probe/landed.txt",
                                               "landed\n");
  const update::DownloadedFile file = Download(bytes);
  ASSERT_TRUE(file.IsOpen());
  for (const bool root : {true, false}) {
    // Each route gets a folder of its own, so the second pass cannot find the file that the first
    // one installed.
    standin::PackageInstallers tools(dir / (root ? "as-root" : "through-pkexec"));
    tools.Pkexec();
    tools.RealDpkg();
    const update::InstallOutcome outcome = Install(file, root);
    EXPECT_EQ(outcome.status, update::InstallStatus::kInstalled) << outcome.text;
    const fs::path landed = tools.instdir / "opt/corvane-probe/landed.txt";
    ASSERT_TRUE(fs::exists(landed)) << (root ? "as root" : "through pkexec");
    EXPECT_EQ(testsupport::ReadFile(landed), "landed\n");
    // dpkg's database must show the package as fully installed; a package that was merely unpacked
    // would have another state in this line.
    EXPECT_NE(testsupport::ReadFile(tools.admindir / "status")
                  .find("Package: corvane-update-probe\nStatus: install ok installed"),
              std::string::npos);
  }
}

}  // namespace
