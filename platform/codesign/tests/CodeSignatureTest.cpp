/*
 * Signs files with freshly made keys and checks which combinations of file, signature and key
 * verify. The parameterized test runs once per key kind, so it covers both the digest path and the
 * whole-message path. CheckFile opens the file and moves its offset before each check.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/codesign/CodeSignature.h"
#include "tests/support/TestSupport.h"
#include "tools/update-standin/Publisher.h"

using platform::SignatureCheck;
using platform::VerifyDetachedSignature;

namespace {

// Each key in a folder of its own.
struct Publisher {
  // The order of these members matters: keys writes into dir, and publicPem is copied from keys.
  testsupport::TempDir dir{"corvane-codesign"};
  standin::Publisher keys;
  std::string publicPem = keys.publicPem;
  explicit Publisher(const std::string& kind) : keys(dir / "keys", kind) {}
  std::string Sign(const std::filesystem::path& file) const { return keys.Sign(file); }
};

SignatureCheck CheckFile(const std::filesystem::path& file, const std::string& sig, const std::string& pem) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  // A descriptor that was read from already: the check still covers the whole file.
  char skip[3];
  (void)!read(fd, skip, sizeof skip);
  const SignatureCheck result = VerifyDetachedSignature(fd, sig, pem);
  close(fd);
  return result;
}

class CodeSignatureByKeyKind : public ::testing::TestWithParam<const char*> {};

TEST_P(CodeSignatureByKeyKind, OnlyTheSignedBytesUnderThePublishersKeyVerify) {
  Publisher publisher(GetParam());
  // Of the same kind as the publisher, so a refusal comes from the key itself and not from a
  // different key type.
  Publisher stranger(GetParam());
  testsupport::TempDir work;
  const auto file = work / "installer";
  // Longer than three 64 KiB blocks, so the reading loop has to go round several times.
  std::string body(200000, 'x');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31);
  testsupport::WriteFile(file, body);
  const std::string sig = publisher.Sign(file);

  EXPECT_EQ(CheckFile(file, sig, publisher.publicPem), SignatureCheck::kValid);
  EXPECT_EQ(CheckFile(file, sig, stranger.publicPem), SignatureCheck::kBadSignature);
  EXPECT_EQ(CheckFile(file, stranger.Sign(file), publisher.publicPem), SignatureCheck::kBadSignature);

  // Flips one bit in the second block, since 123456 lies between 65536 and 131071.
  body[123456] ^= 1;
  testsupport::WriteFile(file, body);
  EXPECT_EQ(CheckFile(file, sig, publisher.publicPem), SignatureCheck::kBadSignature);
  EXPECT_EQ(CheckFile(file, "", publisher.publicPem), SignatureCheck::kBadSignature);
}

INSTANTIATE_TEST_SUITE_P(KeyKinds, CodeSignatureByKeyKind, ::testing::Values("rsa", "ec", "ed25519"));

TEST(CodeSignature, WithoutAUsablePublisherKeyNothingVerifies) {
  testsupport::TempDir work;
  const auto file = work / "installer";
  testsupport::WriteFile(file, "payload");
  EXPECT_EQ(CheckFile(file, "sig", ""), SignatureCheck::kNoPublisherKey);
  EXPECT_EQ(CheckFile(file, "sig", " \n"), SignatureCheck::kNoPublisherKey);
  // The PEM frame is right but its content does not decode, so this is an unreadable key, not a
  // missing one.
  EXPECT_EQ(CheckFile(file, "sig", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"),
            SignatureCheck::kBadKey);
  // Key and signature are checked before the descriptor, so both must be usable for the read error
  // to show. The temporary Publisher lives until the call has returned.
  EXPECT_EQ(VerifyDetachedSignature(-1, "sig", Publisher("ec").publicPem), SignatureCheck::kReadError);
}

}  // namespace
