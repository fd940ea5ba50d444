/*
 * Pins down the cipher's byte order, padding and key handling. The published vectors are
 * big-endian while the buffer functions work on little-endian halves, so several tests swap bytes
 * around the calls. Other tests compare a padded tail with an explicitly zero-filled one, and let
 * a Python program decrypt what the C++ code encrypted. In each encrypting test the key has to be
 * set on the context first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/BlowFish.h"
#include "tests/support/TestSupport.h"

namespace {

// The limit of 1024 bytes is far above the longest key used here, so it does not get in the way of
// the vectors.
std::vector<uint8_t> Hex(std::string_view hex) { return BlowFishKeyFromHex(hex, 1024); }

// Writes two lower-case digits per byte, high half first: 0x4e becomes "4e". Expected strings must
// therefore be lower case.
std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published vectors, in the customary big-endian block order.
const Vector kPublished[] = {
    {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
    {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
    {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    {"f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210", "05044b62fa52d080"},
};

TEST(BlowFish, PublishedVectorsPassAfterTheByteSwap) {
  for (const auto& v : kPublished) {
    SCOPED_TRACE(v.key);
    BlowFishContext ctx;
    auto key = Hex(v.key);
    ASSERT_TRUE(BlowFishSetKey(&ctx, static_cast<int>(key.size()), key.data()));
    auto block = Hex(v.plain);
    // The buffer functions read little-endian halves, so the published
    // order is reached only by swapping before and after.
    BlowFishSwapWords(block.data(), 8);
    // Source and destination are the same buffer, so this also checks encryption in place.
    BlowFishEncryptBuffer(block.data(), block.data(), &ctx, 8);
    BlowFishSwapWords(block.data(), 8);
    EXPECT_EQ(ToHex(block), v.cipher);
    // Undoes the swap made for the comparison, because decryption needs the halves in the order
    // encryption left them.
    BlowFishSwapWords(block.data(), 8);
    // The argument order differs from encryption: length first, then destination, context and
    // source.
    BlowFishDecryptBuffer(8, block.data(), &ctx, block.data());
    BlowFishSwapWords(block.data(), 8);
    EXPECT_EQ(ToHex(block), v.plain);
  }
}

TEST(BlowFish, BufferHalvesAreLittleEndian) {
  BlowFishContext ctx;
  uint8_t key[8] = {};
  ASSERT_TRUE(BlowFishSetKey(&ctx, 8, key));
  std::vector<uint8_t> zero(8, 0);
  BlowFishEncryptBuffer(zero.data(), zero.data(), &ctx, 8);
  EXPECT_EQ(ToHex(zero), "4597f94e78dd9861");  // 4ef99745 6198dd78, each half byte-swapped
  uint32_t left = 0, right = 0;
  // The block function takes the halves as numbers, so no byte order is involved and the published
  // words appear unchanged.
  BlowFishEncryptBlock(&ctx, &left, &right);
  EXPECT_EQ(left, 0x4ef99745u);
  EXPECT_EQ(right, 0x6198dd78u);
  BlowFishDecryptBlock(&ctx, &left, &right);
  // The OR is zero only when both halves are back to zero.
  EXPECT_EQ(left | right, 0u);
}

TEST(BlowFish, PartialLastBlockIsZeroPaddedAndInputReadOnlyToItsLength) {
  BlowFishContext ctx;
  auto key = Hex("e1c86f0a2b97d453");
  ASSERT_TRUE(BlowFishSetKey(&ctx, 8, key.data()));
  struct Case {
    // A length is rounded up to whole blocks of 8: 9 bytes need two blocks, 16 bytes, and 17 need
    // 24. Zero stays zero, with no block of padding added.
    size_t length;
    size_t padded;
  } cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {17, 24}};
  for (auto c : cases) {
    SCOPED_TRACE(c.length);
    // Exactly sized heap buffers, so a read beyond either end is caught.
    std::vector<uint8_t> input(c.length, 0xA5), out(BlowFishPaddedLength(c.length)),
        back(BlowFishPaddedLength(c.length));
    // The return value is the number of bytes written, not the input length.
    EXPECT_EQ(BlowFishEncryptBuffer(out.data(), input.data(), &ctx, c.length), c.padded);
    std::vector<uint8_t> padded(input);
    padded.resize(c.padded, 0);
    std::vector<uint8_t> expected(c.padded);
    // Encrypting the input with its zeros written out must give the same bytes as letting the
    // function pad it.
    BlowFishEncryptBuffer(expected.data(), padded.data(), &ctx, c.padded);
    EXPECT_EQ(out, expected);
    BlowFishDecryptBuffer(c.padded, back.data(), &ctx, out.data());
    // Decryption gives back the padded text. The original length is not stored in it, so a caller
    // has to keep that separately.
    EXPECT_EQ(back, padded);
  }
}

TEST(BlowFish, AgreesWithASecondImplementation) {
  if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  std::string plain;
  // Makes 64 bytes, eight full blocks, starting 11, 48, 85. The step 37 is odd, so no value
  // repeats, and values above 127 occur.
  for (int i = 0; i < 64; ++i) plain += static_cast<char>(i * 37 + 11);
  const char* key = "5e9a03c7b1d4f268";
  auto k = Hex(key);
  for (const char* order : {"le", "be"}) {
    SCOPED_TRACE(order);
    BlowFishContext ctx;
    ASSERT_TRUE(BlowFishSetKey(&ctx, 8, k.data()));
    std::vector<uint8_t> data(plain.begin(), plain.end());
    // For the big-endian round the words are swapped before and after encryption, which turns the
    // little-endian functions into the customary order the peer is asked for.
    if (std::string(order) == "be") BlowFishSwapWords(data.data(), data.size());
    BlowFishEncryptBuffer(data.data(), data.data(), &ctx, data.size());
    if (std::string(order) == "be") BlowFishSwapWords(data.data(), data.size());
    auto peer = testsupport::Run(
        {"python3", CORVANE_SOURCE_DIR "/common/tests/blowfish_peer.py", "decrypt", key, order},
        std::string(data.begin(), data.end()));
    ASSERT_EQ(peer.exitCode, 0) << peer.err;
    EXPECT_EQ(peer.out, plain);
  }
}

TEST(BlowFish, RefusesEmptyKeyAndFreesTables) {
  BlowFishContext ctx;
  uint8_t key[1] = {1};
  EXPECT_FALSE(BlowFishSetKey(&ctx, 0, key));
  BlowFishFreeContext(&ctx);
  EXPECT_EQ(ctx.P, nullptr);
  // A freed context cannot be keyed again: even a key of valid length is refused.
  EXPECT_FALSE(BlowFishSetKey(&ctx, 1, key));
}

TEST(BlowFish, KeyFromHex) {
  struct Case {
    const char* text;
    size_t maxBytes;
    std::string expected;  // hex of the key, empty when refused
  } cases[] = {
      {"e1c86f0a2b97d453", 8, "e1c86f0a2b97d453"},
      {"E1C86F0A2B97D453", 8, "e1c86f0a2b97d453"},
      {"e1c86f0a2b97d45", 8, ""},     // odd number of digits
      {"e1c86f0a2b97d4530a", 8, ""},  // longer than allowed
      {"e1c86f0a2b97d4zz", 8, ""},
      {"", 8, ""},
      {"0a", 8, "0a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused key comes back as an empty vector, so it looks the same as the result for an empty
    // text.
    EXPECT_EQ(ToHex(BlowFishKeyFromHex(c.text, c.maxBytes)), c.expected);
  }
}

}  // namespace
