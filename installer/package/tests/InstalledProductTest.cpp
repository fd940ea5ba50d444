#include "installer/package/InstalledProduct.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace {

TEST(InstalledProduct, PackageToolElevatesADesktopUserAndKeepsArgumentsApart) {
  installer::PackageTool tool;
  tool.elevate = true;
  EXPECT_EQ(tool.Command({"-i", "/a b/c.deb"}), (std::vector<std::string>{"pkexec", "dpkg", "-i", "/a b/c.deb"}));
  tool.elevate = false;
  tool.root = "/scratch";
  EXPECT_EQ(tool.Command({"-r", "corvane"}),
            (std::vector<std::string>{"dpkg", "--root=/scratch", "--force-depends", "-r", "corvane"}));
}

TEST(InstalledProduct, Sha256MatchesAnIndependentTool) {
  testsupport::TempDir tmp;
  const auto file = tmp / "data";
  testsupport::WriteFile(file, testsupport::PatternBytes(200000, 7));
  auto run = testsupport::Run({"sha256sum", file.string()});
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(installer::Sha256OfDescriptor(fd), run.out.substr(0, 64));
  close(fd);
}

TEST(InstalledProduct, OnlyTheProjectsPackageIsKnown) {
  EXPECT_TRUE(installer::IsKnownProduct(installer::PackageName()));
  for (const char* name : {"", "Corvane", "corvane ", "dpkg", "../corvane"}) EXPECT_FALSE(installer::IsKnownProduct(name));
}

}  // namespace
