/*
 * Encrypts and decrypts memory with Blowfish in blocks of 8 bytes, each handled independently of
 * the others. BlowFishSetKey must succeed first: it fills the P and S tables of the context,
 * running the block encryption on the half-finished tables to do so. The buffer functions then
 * pass each block through CipherBuffer, which reads it as two little-endian words. Data in the
 * customary big-endian order needs BlowFishSwapWords before and after. Freeing a context wipes and
 * drops its tables, after which it can't be given a key again.
 */
#include "common/BlowFish.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

#include "common/BlowFishTables.inc"

constexpr int kRounds = 16;

// The four S-boxes lie end to end in s, 256 words each, and each byte of x picks from its own box:
// 0x01020304 uses s[1], s[258], s[515] and s[772]. The sums wrap at 32 bits, which the cipher
// relies on.
inline uint32_t F(const uint32_t* s, uint32_t x) {
  uint32_t a = x >> 24, b = (x >> 16) & 0xff, c = (x >> 8) & 0xff, d = x & 0xff;
  return ((s[a] + s[256 + b]) ^ s[512 + c]) + s[768 + d];
}

inline uint32_t LoadLittle(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLittle(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Wipes memory in a way the compiler may not drop.
void Wipe(void* p, size_t n) {
  volatile auto* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// Writes whole blocks: a length of 13 reads 5 bytes into the second, zero-filled block and writes
// 16, so output needs room for the rounded-up length. Input and output may be the same buffer, as
// each block is copied before it is overwritten.
template <void (*Cipher)(const BlowFishContext*, uint32_t*, uint32_t*)>
void CipherBuffer(uint8_t* output, const uint8_t* input, const BlowFishContext* context, size_t length) {
  for (size_t off = 0; off < length; off += 8) {
    uint8_t block[8] = {};
    std::memcpy(block, input + off, std::min<size_t>(8, length - off));
    uint32_t left = LoadLittle(block), right = LoadLittle(block + 4);
    Cipher(context, &left, &right);
    StoreLittle(output + off, left);
    StoreLittle(output + off + 4, right);
  }
}

}  // namespace

BlowFishContext::BlowFishContext() : P(new uint32_t[18]()), S(new uint32_t[1024]()) {}

BlowFishContext::~BlowFishContext() { BlowFishFreeContext(this); }

bool BlowFishSetKey(BlowFishContext* context, int keyLength, const uint8_t* key) {
  if (!context || !context->P || !context->S || keyLength <= 0 || !key) return false;
  uint32_t* p = context->P.get();
  uint32_t* s = context->S.get();
  std::copy(kInitialP.begin(), kInitialP.end(), p);
  std::copy(kInitialS.begin(), kInitialS.end(), s);
  size_t k = 0, n = static_cast<size_t>(keyLength);
  for (int i = 0; i < kRounds + 2; ++i) {
    uint32_t word = 0;
    // Key bytes are taken in a circle, highest byte first: AA BB CC gives AABBCCAA, then BBCCAABB.
    // Bytes after the 72nd have no effect, since 18 words use them up.
    for (int j = 0; j < 4; ++j) {
      word = word << 8 | key[k];
      k = (k + 1) % n;
    }
    p[i] ^= word;
  }
  // left and right carry on from one call to the next, and each result replaces table words that
  // the following call already uses. The order, P before S, is therefore part of the algorithm.
  uint32_t left = 0, right = 0;
  for (int i = 0; i < kRounds + 2; i += 2) {
    BlowFishEncryptBlock(context, &left, &right);
    p[i] = left;
    p[i + 1] = right;
  }
  for (int i = 0; i < 1024; i += 2) {
    BlowFishEncryptBlock(context, &left, &right);
    s[i] = left;
    s[i + 1] = right;
  }
  return true;
}

void BlowFishEncryptBlock(const BlowFishContext* context, uint32_t* left, uint32_t* right) {
  const uint32_t* p = context->P.get();
  const uint32_t* s = context->S.get();
  uint32_t l = *left, r = *right;
  for (int i = 0; i < kRounds; ++i) {
    l ^= p[i];
    r ^= F(s, l);
    std::swap(l, r);
  }
  // Undoes the swap of the last round, before the two remaining P words are mixed in.
  std::swap(l, r);
  r ^= p[kRounds];
  l ^= p[kRounds + 1];
  *left = l;
  *right = r;
}

void BlowFishDecryptBlock(const BlowFishContext* context, uint32_t* left, uint32_t* right) {
  const uint32_t* p = context->P.get();
  const uint32_t* s = context->S.get();
  uint32_t l = *left, r = *right;
  // The same rounds with P taken backwards, from p[17] to p[2]; p[1] and p[0] follow after the
  // loop.
  for (int i = kRounds + 1; i > 1; --i) {
    l ^= p[i];
    r ^= F(s, l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= p[1];
  l ^= p[0];
  *left = l;
  *right = r;
}

size_t BlowFishEncryptBuffer(uint8_t* output, const uint8_t* input, const BlowFishContext* context,
                             size_t length) {
  CipherBuffer<BlowFishEncryptBlock>(output, input, context, length);
  return BlowFishPaddedLength(length);
}

// The argument order differs from BlowFishEncryptBuffer. Zero padding stays in the output, so the
// caller has to know the original length.
void BlowFishDecryptBuffer(size_t length, uint8_t* output, const BlowFishContext* context, const uint8_t* input) {
  CipherBuffer<BlowFishDecryptBlock>(output, input, context, length);
}

void BlowFishFreeContext(BlowFishContext* context) {
  if (!context) return;
  // The null checks let the destructor run after an explicit call.
  if (context->P) Wipe(context->P.get(), 18 * sizeof(uint32_t));
  if (context->S) Wipe(context->S.get(), 1024 * sizeof(uint32_t));
  context->P.reset();
  context->S.reset();
}

void BlowFishSwapWords(uint8_t* data, size_t length) {
  // Turns 01 02 03 04 into 04 03 02 01; a second call restores it. One to three bytes left at the
  // end stay as they are.
  for (size_t i = 0; i + 4 <= length; i += 4) {
    std::swap(data[i], data[i + 3]);
    std::swap(data[i + 1], data[i + 2]);
  }
}

std::vector<uint8_t> BlowFishKeyFromHex(std::string_view hex, size_t maxBytes) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Every refusal gives an empty key, even when a bad digit comes late, and BlowFishSetKey rejects
  // a length of 0. "1aF0" gives the bytes 26 and 240.
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > maxBytes) return {};
  std::vector<uint8_t> key;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    key.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return key;
}
