#include <gtest/gtest.h>

#include "common/update/UpdateCore.h"

namespace {

TEST(DottedVersions, CompareNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"2.0.0", "2.0.1", -1}, {"2.0.0", "2.0.0", 0},  {"10.0.0", "9.0.0", 1},  {"9.9", "10.0", -1},
      {"2.0", "2.0.0", 0},    {"2.0.0.1", "2.0", 1},  {"1.10", "1.9", 1},      {"01.2", "1.2", 0},
      {" 2.1 ", "2.1", 0},    {"2.0a", "2.0", 1},     {"2.0a", "2.0b", -1},    {"2.0.0a", "2.0.0A", 1},
      {"", "0", 0},           {"", "0.0.1", -1},      {"99999999999999999999", "1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::CompareDottedVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(update::CompareDottedVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(DottedVersions, OnlyANewerVersionIsOfferedUnlessDowngradesAreAllowed) {
  using update::Offer;
  struct Case {
    const char* installed;
    const char* published;
    bool allowDowngrade;
    Offer offer;
  } cases[] = {
      {"2.0.0", "2.0.1", false, Offer::kNewer}, {"9.0.0", "10.0.0", false, Offer::kNewer},
      {"2.0.0", "2.0.0", false, Offer::kNone},  {"2.0.1", "2.0.0", false, Offer::kNone},
      {"2.0.1", "2.0.0", true, Offer::kOlder},  {"2.0.0", "2.0", true, Offer::kNone},
      {"2.0.0", "", false, Offer::kNone},       {"2.0.0", "  ", true, Offer::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::DecideOffer(c.installed, c.published, c.allowDowngrade), c.offer)
        << c.installed << " -> " << c.published << " downgrade " << c.allowDowngrade;
  }
}

TEST(InstallerCommands, APackageGoesToDpkgAndAProgramRunsThroughItsDescriptor) {
  using update::InstallerKind;
  EXPECT_EQ(update::InstallerKindOf("Corvane-update.deb"), InstallerKind::kPackage);
  EXPECT_EQ(update::InstallerKindOf(".deb"), InstallerKind::kProgram);
  EXPECT_EQ(update::InstallerKindOf("setup"), InstallerKind::kProgram);
  EXPECT_EQ(update::InstallerCommand(InstallerKind::kPackage, 7, {"/ignored"}, true),
            (std::vector<std::string>{"dpkg", "-i", "/proc/self/fd/7"}));
  EXPECT_EQ(update::InstallerCommand(InstallerKind::kPackage, 7, {}, false),
            (std::vector<std::string>{"pkexec", "dpkg", "-i", "/proc/self/fd/7"}));
  EXPECT_EQ(update::InstallerCommand(InstallerKind::kProgram, 9, {"/install", "a b"}, false),
            (std::vector<std::string>{"/proc/self/fd/9", "/install", "a b"}));
}

}  // namespace
