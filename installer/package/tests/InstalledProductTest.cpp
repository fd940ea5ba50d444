/*
 * Checks the command lines, failure texts, dependency report and file hash behind the package
 * installation. The command cases set fields on a PackageTool and compare the argument vectors it
 * returns, so nothing gets installed. The dependency case builds a real package with dpkg-deb, and
 * the hash case compares with sha256sum, so those programs must be present. Scratch files live in
 * a temporary folder of each test. One test changes PATH for the whole process and puts it back
 * before it compares its results.
 */
#include "installer/package/InstalledProduct.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/TestSupport.h"

namespace {

TEST(InstalledProduct, PackageToolElevatesADesktopUserAndKeepsArgumentsApart) {
  installer::PackageTool tool;
  tool.elevate = true;
  // The path with a space stays one element of the vector, so no shell quoting comes into play.
  EXPECT_EQ(tool.Command({"-i", "/a b/c.deb"}), (std::vector<std::string>{"pkexec", "dpkg", "-i", "/a b/c.deb"}));
  tool.elevate = false;
  tool.root = "/scratch";
  // A root of its own brings --force-depends along: dpkg then only warns about dependencies which
  // that root's database does not list.
  EXPECT_EQ(tool.Command({"-r", "corvane"}),
            (std::vector<std::string>{"dpkg", "--root=/scratch", "--force-depends", "-r", "corvane"}));
}

TEST(InstalledProduct, InstallsAPackageFileWithAptWhereAptIsFoundElseWithDpkg) {
  testsupport::TempDir tmp;
  const std::string apt = (tmp / "apt-get").string();
  testsupport::WriteFile(apt, "#!/bin/sh\n");
  chmod(apt.c_str(), 0755);
  const std::string file = (tmp / "c.deb").string();
  struct Case {
    const char* name;
    std::string apt;
    std::string root;
    bool elevate;
    std::vector<std::string> want;
  } cases[] = {
      {"apt, raised", apt, "", true, {"pkexec", apt, "install", "--yes", "--no-remove", file}},
      {"apt as root", apt, "", false, {apt, "install", "--yes", "--no-remove", file}},
      {"apt missing", (tmp / "none/apt-get").string(), "", true, {"pkexec", "dpkg", "-i", file}},
      {"apt turned off", "", "", false, {"dpkg", "-i", file}},
      {"scratch root", apt, "/scratch", false, {"dpkg", "--root=/scratch", "--force-depends", "-i", file}},
  };
  // Raising rights only puts pkexec in front. A root switches to dpkg even though the apt-get path
  // exists, as the last case shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installer::PackageTool tool;
    tool.apt = c.apt;
    tool.root = c.root;
    tool.elevate = c.elevate;
    EXPECT_EQ(tool.InstallCommand(file), c.want);
  }
  // A relative file name is given to apt-get as a path, never as a package name.
  installer::PackageTool tool;
  // apt-get takes an argument with a slash as a file, so the current folder goes in front: from
  // /w, "c.deb" becomes "/w/c.deb".
  tool.apt = apt;
  auto argv = tool.InstallCommand("c.deb");
  EXPECT_EQ(argv.back(), (std::filesystem::current_path() / "c.deb").string());
}

TEST(InstalledProduct, NamesTheDependenciesThatAreNotInstalled) {
  testsupport::TempDir tmp;
  const auto tree = tmp / "tree";
  std::filesystem::create_directories(tree / "DEBIAN");
  // Four dependency groups: dpkg, libc6, the a-or-b alternative and c. Version bounds and the
  // ":any" suffix must not show up in the reported names.
  testsupport::WriteFile(
      tree / "DEBIAN/control",
      "Package: corvane-dep-test\nVersion: 1\nArchitecture: all\nMaintainer: T <t@example.org>\n"
      "Pre-Depends: dpkg (>= 1.0)\n"
      "Depends: libc6 (>= 2.2), corvane-no-such-a:any | corvane-no-such-b (<< 3), corvane-no-such-c\n"
      "Description: test\n test\n");
  const auto deb = tmp / "t.deb";
  ASSERT_EQ(
      testsupport::Run({"dpkg-deb", "--root-owner-group", "--build", tree.string(), deb.string()}).exitCode,
      0);
  // This system has dpkg and libc6.
  EXPECT_EQ(installer::MissingDependencies(deb, ""),
            (std::vector<std::string>{"corvane-no-such-a | corvane-no-such-b", "corvane-no-such-c"}));
  // An empty root has nothing.
  const auto root = tmp / "root";
  // An empty status file is a valid dpkg database that lists no package.
  std::filesystem::create_directories(root / "var/lib/dpkg/info");
  testsupport::WriteFile(root / "var/lib/dpkg/status", "");
  // One group from Pre-Depends and three from Depends; an alternative counts once, however many
  // names it offers.
  EXPECT_EQ(installer::MissingDependencies(deb, root).size(), 4u);

  installer::PackageTool tool;
  tool.apt = "";
  tool.dpkg = "/bin/false";
  // The exit code is handed in, so no installation has to fail first. The text must join the same
  // two groups as above with a comma.
  const std::string why = tool.InstallFailure(deb, 1);
  EXPECT_NE(why.find("dpkg -i of " + deb.string() + " failed (exit code 1)"), std::string::npos) << why;
  EXPECT_NE(why.find("apt-get is missing"), std::string::npos) << why;
  EXPECT_NE(why.find("not installed: corvane-no-such-a | corvane-no-such-b, corvane-no-such-c"),
            std::string::npos)
      << why;
}

TEST(InstalledProduct, SaysWhichToolIsMissing) {
  testsupport::TempDir tmp;
  const std::string apt = (tmp / "apt-get").string();
  testsupport::WriteFile(apt, "#!/bin/sh\n");
  chmod(apt.c_str(), 0755);
  // A PATH without pkexec.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", tmp.path().c_str(), 1);
  installer::PackageTool tool;
  tool.apt = apt;
  tool.elevate = true;
  // -1 means the tool left no exit code. When no program proves missing, the message has to leave
  // open whether it failed to start or was killed.
  const std::string noPkexec = tool.InstallFailure("/x/c.deb", -1);
  tool.elevate = false;
  const std::string killed = tool.InstallFailure("/x/c.deb", -1);
  tool.apt = "";
  tool.dpkg = (tmp / "dpkg").string();
  const std::string noDpkg = tool.InstallFailure("/x/c.deb", -1);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(noPkexec,
            "apt-get install of /x/c.deb could not start: pkexec is missing (install it, or run as root)");
  EXPECT_EQ(killed, "apt-get install of /x/c.deb could not start or was ended by a signal");
  EXPECT_EQ(noDpkg, "dpkg -i of /x/c.deb could not start: " + tool.dpkg + " is missing");
}

TEST(InstalledProduct, Sha256MatchesAnIndependentTool) {
  testsupport::TempDir tmp;
  const auto file = tmp / "data";
  // Around the padding's edges (55/56 bytes), whole blocks, and many blocks
  // of the reading loop.
  for (size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 65537, 200000}) {
    SCOPED_TRACE(size);
    testsupport::WriteFile(file, testsupport::PatternBytes(size, 7));
    auto run = testsupport::Run({"sha256sum", file.string()});
    int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // sha256sum prints 64 hex digits before the file name.
    EXPECT_EQ(installer::Sha256OfDescriptor(fd), run.out.substr(0, 64));
    close(fd);
  }
}

TEST(InstalledProduct, OnlyTheProjectsPackageIsKnown) {
  EXPECT_TRUE(installer::IsKnownProduct(installer::PackageName()));
  // The match is exact: letter case, a trailing space or a path in front makes the name unknown.
  for (const char* name : {"", "Corvane", "corvane ", "dpkg", "../corvane"}) EXPECT_FALSE(installer::IsKnownProduct(name));
}

}  // namespace
