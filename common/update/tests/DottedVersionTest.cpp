/*
 * Checks the version rules, installer command lines and package results with plain values, so
 * nothing is downloaded or started. The version, offer and outcome tests each walk a table and
 * print the failing row's details; the command test states its few cases directly. Package results
 * come from hand-made wait statuses, with no child process behind them.
 */
#include <gtest/gtest.h>

#include "common/update/UpdateCore.h"

namespace {

TEST(DottedVersions, CompareNumberByNumber) {
  struct Case {
    const char* a;
    const char* b;
    // The comparison is with exactly -1, 0 or 1, which is stricter than the sign the header
    // promises. The 20-digit field is larger than a 64-bit integer can hold, so reading fields
    // into one would not do.
    int order;
  } cases[] = {
      {"2.0.0", "2.0.1", -1}, {"2.0.0", "2.0.0", 0},  {"10.0.0", "9.0.0", 1},  {"9.9", "10.0", -1},
      {"2.0", "2.0.0", 0},    {"2.0.0.1", "2.0", 1},  {"1.10", "1.9", 1},      {"01.2", "1.2", 0},
      {" 2.1 ", "2.1", 0},    {"2.0a", "2.0", 1},     {"2.0a", "2.0b", -1},    {"2.0.0a", "2.0.0A", 1},
      {"", "0", 0},           {"", "0.0.1", -1},      {"99999999999999999999", "1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(update::CompareDottedVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // The swapped pair must give the opposite sign: "2.0a" against "2.0" is 1, so "2.0" against
    // "2.0a" is -1.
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
  // An empty or blank published version offers nothing even when downgrades are allowed, although
  // "" compares equal to "0" and would otherwise pass for an older version.
  for (const auto& c : cases) {
    EXPECT_EQ(update::DecideOffer(c.installed, c.published, c.allowDowngrade), c.offer)
        << c.installed << " -> " << c.published << " downgrade " << c.allowDowngrade;
  }
}

TEST(InstallerCommands, APackageGoesToDpkgAndAProgramRunsThroughItsDescriptor) {
  using update::InstallerKind;
  EXPECT_EQ(update::InstallerKindOf("Corvane-update.deb"), InstallerKind::kPackage);
  // With nothing before the extension, the name does not count as a package.
  EXPECT_EQ(update::InstallerKindOf(".deb"), InstallerKind::kProgram);
  EXPECT_EQ(update::InstallerKindOf("setup"), InstallerKind::kProgram);
  // A package is dpkg's standard input: pkexec passes no other descriptor on.
  EXPECT_EQ(update::InstallerCommand(InstallerKind::kPackage, 7, {"/ignored"}, true),
            (std::vector<std::string>{"dpkg", "-i", "/proc/self/fd/0"}));
  // Descriptor 7 does not appear in a package's command, so whoever runs it must first make the
  // package standard input.
  EXPECT_EQ(update::InstallerCommand(InstallerKind::kPackage, 7, {}, false),
            (std::vector<std::string>{"pkexec", "dpkg", "-i", "/proc/self/fd/0"}));
  // A program's path keeps the descriptor's number, so 9 must still be open under that number when
  // the path is used. "a b" stays one argument.
  EXPECT_EQ(update::InstallerCommand(InstallerKind::kProgram, 9, {"/install", "a b"}, false),
            (std::vector<std::string>{"/proc/self/fd/9", "/install", "a b"}));
}

}  // namespace

TEST(PackageOutcomes, PkexecsOwnCodesAreARefusalAndEveryOtherEndButZeroAFailure) {
  using update::InstallStatus;
  // Builds a wait status as Linux lays it out, with the exit code in the second byte: exited(126)
  // is 32256. The bare 9 in the table sits in the low bits and means ended by signal 9.
  const auto exited = [](int code) { return code << 8; };
  struct Case {
    int waitStatus;
    bool throughPkexec;
    InstallStatus status;
    int exitCode;
    const char* told;
  } cases[] = {
      {exited(0), true, InstallStatus::kInstalled, 0, ""},
      {exited(0), false, InstallStatus::kInstalled, 0, ""},
      {exited(126), true, InstallStatus::kRefused, 126, "refused"},
      {exited(127), true, InstallStatus::kRefused, 127, "refused"},
      // Without pkexec, 126 and 127 are dpkg's own.
      {exited(127), false, InstallStatus::kFailed, 127, "failed 127"},
      {exited(1), true, InstallStatus::kFailed, 1, "failed 1"},
      {exited(2), false, InstallStatus::kFailed, 2, "failed 2"},
      {9, true, InstallStatus::kFailed, -1, "failed -1"},  // killed
  };
  for (const auto& c : cases) {
    const update::InstallOutcome outcome = update::PackageOutcome(c.waitStatus, c.throughPkexec);
    EXPECT_EQ(outcome.status, c.status) << outcome.text;
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.text;
    EXPECT_FALSE(outcome.text.empty());
    // An installed package has no failure to tell, so its last column is not checked.
    if (c.status != InstallStatus::kInstalled) {
      EXPECT_EQ(update::InstallFailureText(outcome, "refused", "failed %d"), c.told) << outcome.text;
    }
  }
}
