// Windows bitmap files, read and written here: uncompressed 1, 4, 8, 16, 24
// and 32 bits per pixel (with bit-field masks); run-length coded files are
// refused. Written files are 24-bit, or 32-bit with an alpha mask when the
// picture has alpha.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lacquer {

struct BmpPixels {
  int width = 0;
  int height = 0;
  int bands = 3;  // 3 RGB, 4 RGBA; rows from the top, no padding
  std::vector<uint8_t> data;
};

bool LooksLikeBmp(std::string_view head);
std::optional<BmpPixels> DecodeBmp(std::string_view file);
std::string EncodeBmp(const uint8_t* pixels, int width, int height, int bands);

}  // namespace lacquer
