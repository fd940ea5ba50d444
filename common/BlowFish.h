// The Blowfish block cipher (ECB, 64-bit blocks, 16 rounds), shared by the
// shell's node list container, the agent's ticket store and the agent's
// settings scrambler. The key is a parameter of every use.
//
// Byte order: the buffer functions take every 8-byte block as two 32-bit
// halves, the left half from bytes 0-3 and the right half from bytes 4-7, each
// read (and stored back) little-endian. The customary byte order of Blowfish
// reads each half big-endian; BlowFishSwapWords converts a buffer between the
// two, so a caller that needs the customary order swaps before and after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Cipher state: P-array and S-boxes on the heap. Constructing a context
// allocates both tables; BlowFishSetKey fills them. The tables are wiped when
// they are freed.
struct BlowFishContext {
  BlowFishContext();
  ~BlowFishContext();
  BlowFishContext(const BlowFishContext&) = delete;
  BlowFishContext& operator=(const BlowFishContext&) = delete;

  std::unique_ptr<uint32_t[]> P;  // subkeys P[0]..P[17]
  std::unique_ptr<uint32_t[]> S;  // S-boxes 1 to 4, 256 words each, one after another
};

// Key schedule over keyLength key bytes taken cyclically (the customary 4 to 56
// bytes; longer keys are accepted, only the first 72 bytes matter). False, with
// the tables untouched, for an empty key or a context without tables.
bool BlowFishSetKey(BlowFishContext* context, int keyLength, const uint8_t* key);

void BlowFishEncryptBlock(const BlowFishContext* context, uint32_t* left, uint32_t* right);
void BlowFishDecryptBlock(const BlowFishContext* context, uint32_t* left, uint32_t* right);

// Length rounded up to whole 8-byte blocks.
constexpr size_t BlowFishPaddedLength(size_t length) { return (length + 7) / 8 * 8; }

// Enciphers `length` bytes of `input` into `output` block by block; the bytes
// of the last block beyond `length` are taken as zero. `output` must hold
// BlowFishPaddedLength(length) bytes; `input` is read only up to `length`.
// Returns the padded length.
size_t BlowFishEncryptBuffer(uint8_t* output, const uint8_t* input, const BlowFishContext* context,
                             size_t length);
// Deciphers ceil(length / 8) blocks into `output`, which must hold
// BlowFishPaddedLength(length) bytes; `input` is read only up to `length`, a
// partial last block being completed with zero bytes.
void BlowFishDecryptBuffer(size_t length, uint8_t* output, const BlowFishContext* context, const uint8_t* input);

// Wipes and frees both tables; the context can no longer be used.
void BlowFishFreeContext(BlowFishContext* context);

// Reverses the bytes of every whole 4-byte group of the buffer (a trailing
// partial group is left as it is).
void BlowFishSwapWords(uint8_t* data, size_t length);

// Key bytes from their hexadecimal text in byte order ("e1c86f0a2b97d453"):
// an even number of hexadecimal digits (either case), 1 to `maxBytes` bytes.
// Empty on any other text.
std::vector<uint8_t> BlowFishKeyFromHex(std::string_view hex, size_t maxBytes = 128);
