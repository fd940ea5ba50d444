/*
 * Turns bitmap file bytes into RGB or RGBA pixels with the top row first, and back. Decoding
 * depends on its order: ReadHeader gathers the fields of either header layout, Supported refuses
 * formats and sizes the rest cannot handle, and only then does DecodeBmp compute row sizes, check
 * that the pixel data fits and convert row by row. Refused input gives an empty optional, not a
 * partial picture. Encoding writes a new header and rows from the bottom, in a form DecodeBmp
 * reads back.
 */
#include "imagelib/BmpCodec.h"

#include <bit>
#include <cstring>

namespace lacquer {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended into the upper bits.
// There is no bounds check here, so the caller must know that the bytes exist.
uint32_t U16(std::string_view d, size_t at) {
  return static_cast<uint8_t>(d[at]) | static_cast<uint8_t>(d[at + 1]) << 8;
}

uint32_t U32(std::string_view d, size_t at) { return U16(d, at) | U16(d, at + 2) << 16; }

void PutU16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void PutU32(std::string& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// One colour channel described by a bit mask, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  explicit Channel(uint32_t m) : mask(m) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  // Scales by the largest value the mask can hold, so a full channel gives 255. Mask 0x03E0 has
  // shift 5 and max 31, so pixel 0x0200 gives 16 * 255 / 31 = 131. An empty mask gives 0 and
  // avoids dividing by zero.
  uint8_t Of(uint32_t pixel) const {
    if (max == 0) return 0;
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
  }
};

struct Header {
  int64_t width = 0;
  // 64 bits wide, so that even the lowest 32-bit height can be negated without overflow.
  int64_t height = 0;  // negative: rows from the top
  uint32_t bpp = 0;
  uint32_t compression = kBiRgb;
  uint32_t colours = 0;
  size_t paletteAt = 0;
  size_t paletteEntry = 4;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
};

std::optional<Header> ReadHeader(std::string_view file) {
  if (file.size() < 26) return std::nullopt;
  Header h;
  uint32_t size = U32(file, 14);
  // The 12-byte header has unsigned 16-bit sizes and 3-byte palette entries; the longer ones have
  // signed 32-bit sizes and 4-byte entries.
  if (size == 12) {
    h.width = U16(file, 18);
    h.height = U16(file, 20);
    h.bpp = U16(file, 24);
    h.paletteEntry = 3;
    h.paletteAt = 14 + size;
  } else {
    if (size < 40 || file.size() < 14 + size) return std::nullopt;
    h.width = static_cast<int32_t>(U32(file, 18));
    h.height = static_cast<int32_t>(U32(file, 22));
    h.bpp = U16(file, 28);
    h.compression = U32(file, 30);
    h.colours = U32(file, 46);
    size_t masksAt = 54;
    size_t maskCount = size >= 56 ? 4 : size >= 52 ? 3 : 0;
    h.paletteAt = 14 + size;
    // With a 40-byte header the masks follow the header instead of being part of it and push the
    // palette back: three masks move it from 54 to 66.
    if (size == 40 && (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields)) {
      maskCount = h.compression == kBiBitfields ? 3 : 4;
      h.paletteAt += maskCount * 4;
      if (file.size() < h.paletteAt) return std::nullopt;
    }
    for (size_t i = 0; i < maskCount; ++i) h.masks[i] = U32(file, masksAt + 4 * i);
  }
  return h;
}

bool Supported(const Header& h) {
  bool masked = h.compression == kBiBitfields || h.compression == kBiAlphaBitfields;
  if (h.compression != kBiRgb && !(masked && (h.bpp == 16 || h.bpp == 32))) return false;
  switch (h.bpp) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
  }
  int64_t rows = h.height < 0 ? -h.height : h.height;
  // The pixel limit also bounds each side, so DecodeBmp can narrow both to int. 16384 by 16384 is
  // exactly the limit and still passes.
  return h.width > 0 && rows > 0 && static_cast<uint64_t>(h.width) * static_cast<uint64_t>(rows) <= kMaxPixels;
}

}  // namespace

bool LooksLikeBmp(std::string_view head) { return head.size() >= 2 && head[0] == 'B' && head[1] == 'M'; }

std::optional<BmpPixels> DecodeBmp(std::string_view file) {
  if (!LooksLikeBmp(file)) return std::nullopt;
  auto header = ReadHeader(file);
  if (!header || !Supported(*header)) return std::nullopt;
  const Header& h = *header;
  const int width = static_cast<int>(h.width);
  const int rows = static_cast<int>(h.height < 0 ? -h.height : h.height);
  // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 15 bytes and take (120 + 31) /
  // 32 * 4 = 16.
  const size_t rowBytes = (static_cast<size_t>(width) * h.bpp + 31) / 32 * 4;
  const size_t dataAt = U32(file, 10);
  // The offset is compared first so that the subtraction cannot wrap. Dividing by rowBytes, which
  // is at least 4 here, avoids a product that could overflow.
  if (dataAt > file.size() || (file.size() - dataAt) / rowBytes < static_cast<size_t>(rows)) return std::nullopt;

  // Palette for 1, 4 and 8 bits; indexes past its end give black.
  std::vector<uint8_t> palette;
  if (h.bpp <= 8) {
    // A count of zero means a full palette, 16 entries for 4 bits. The table built below has 256
    // entries whatever the count, so any index of up to 8 bits stays inside it.
    size_t count = h.colours ? h.colours : size_t{1} << h.bpp;
    count = std::min(count, size_t{256});
    if (h.paletteAt > file.size()) return std::nullopt;
    count = std::min(count, (file.size() - h.paletteAt) / h.paletteEntry);
    palette.resize(256 * 3, 0);
    for (size_t i = 0; i < count; ++i) {
      size_t at = h.paletteAt + i * h.paletteEntry;
      palette[i * 3 + 0] = static_cast<uint8_t>(file[at + 2]);
      palette[i * 3 + 1] = static_cast<uint8_t>(file[at + 1]);
      palette[i * 3 + 2] = static_cast<uint8_t>(file[at + 0]);
    }
  }

  uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
  bool masked = h.compression != kBiRgb;
  // Without bit fields these fixed masks replace whatever the header held. The zero alpha mask
  // makes such pictures opaque, with three bands.
  if (!masked && h.bpp == 16) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
  if (!masked && h.bpp == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF, masks[3] = 0;
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

  BmpPixels out;
  out.width = width;
  out.height = rows;
  out.bands = 4;
  out.data.resize(static_cast<size_t>(width) * rows * 4);
  bool anyAlpha = false;
  for (int r = 0; r < rows; ++r) {
    const auto* src = reinterpret_cast<const uint8_t*>(file.data() + dataAt + rowBytes * r);
    // A positive height means the file starts with the bottom row: of 3 rows, r = 0 goes to y = 2.
    int y = h.height < 0 ? r : rows - 1 - r;
    uint8_t* dst = out.data.data() + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, dst += 4) {
      if (h.bpp <= 8) {
        size_t bit = static_cast<size_t>(x) * h.bpp;
        // Pixels are packed from the high bits down. At 4 bits, x = 0 shifts the first byte by 4,
        // and x = 1 starts at bit 4 and shifts by 0, taking the low half.
        unsigned index = (src[bit / 8] >> (8 - h.bpp - bit % 8)) & ((1u << h.bpp) - 1);
        std::memcpy(dst, &palette[index * 3], 3);
        dst[3] = 255;
      } else if (h.bpp == 24) {
        dst[0] = src[x * 3 + 2], dst[1] = src[x * 3 + 1], dst[2] = src[x * 3];
        dst[3] = 255;
      } else {
        uint32_t px = h.bpp == 16 ? src[x * 2] | src[x * 2 + 1] << 8
                                  : src[x * 4] | src[x * 4 + 1] << 8 | src[x * 4 + 2] << 16 |
                                        static_cast<uint32_t>(src[x * 4 + 3]) << 24;
        dst[0] = red.Of(px), dst[1] = green.Of(px), dst[2] = blue.Of(px);
        dst[3] = alpha.mask ? alpha.Of(px) : 255;
        anyAlpha = anyAlpha || dst[3] != 0;
      }
    }
  }
  // An alpha mask over pixels that are all zero there means "no alpha", not
  // "invisible": many writers leave that byte unset.
  if (!alpha.mask || !anyAlpha) {
    size_t pixels = out.data.size() / 4;
    // Packs in place from the front, so no pixel is overwritten before it is read. Pixel 1 moves
    // from bytes 4-6 to 3-5; these overlap, hence memmove.
    for (size_t i = 0; i < pixels; ++i) std::memmove(&out.data[i * 3], &out.data[i * 4], 3);
    out.data.resize(pixels * 3);
    out.bands = 3;
  }
  return out;
}

// `pixels` holds rows from the top without padding, with 3 or 4 bands. Alpha takes the 108-byte
// header, which has room for the alpha mask. A picture whose alpha is zero throughout is read back
// by DecodeBmp as RGB.
std::string EncodeBmp(const uint8_t* pixels, int width, int height, int bands) {
  const bool alpha = bands == 4;
  const uint32_t infoSize = alpha ? 108 : 40;
  const uint32_t bpp = alpha ? 32 : 24;
  const size_t rowBytes = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
  const uint32_t dataAt = 14 + infoSize;
  const size_t total = dataAt + rowBytes * height;

  std::string out;
  out.reserve(total);
  out += "BM";
  PutU32(out, static_cast<uint32_t>(total));
  PutU32(out, 0);
  PutU32(out, dataAt);
  PutU32(out, infoSize);
  PutU32(out, static_cast<uint32_t>(width));
  PutU32(out, static_cast<uint32_t>(height));  // rows from the bottom
  PutU16(out, 1);
  PutU16(out, bpp);
  PutU32(out, alpha ? kBiBitfields : kBiRgb);
  PutU32(out, static_cast<uint32_t>(rowBytes * height));
  PutU32(out, 2835);  // 72 dots per inch
  PutU32(out, 2835);
  PutU32(out, 0);
  PutU32(out, 0);
  if (alpha) {
    PutU32(out, 0x00FF0000);
    PutU32(out, 0x0000FF00);
    PutU32(out, 0x000000FF);
    PutU32(out, 0xFF000000);
    PutU32(out, 0x73524742);  // colour space "sRGB"
    out.append(48, '\0');     // end points and gamma, unused for sRGB
  }
  // One buffer serves all rows. Its padding stays zero because the loop writes only pixel bytes.
  std::string row(rowBytes, '\0');
  for (int y = height - 1; y >= 0; --y) {
    const uint8_t* src = pixels + static_cast<size_t>(y) * width * bands;
    for (int x = 0; x < width; ++x, src += bands) {
      char* dst = row.data() + static_cast<size_t>(x) * (bpp / 8);
      dst[0] = static_cast<char>(src[2]), dst[1] = static_cast<char>(src[1]), dst[2] = static_cast<char>(src[0]);
      if (alpha) dst[3] = static_cast<char>(src[3]);
    }
    out += row;
  }
  return out;
}

}  // namespace lacquer
