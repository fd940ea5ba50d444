// The binary layout file: a background record, two header values and a list of
// element records, as the library's archive format writes them (little-endian,
// strings with their length in front, CP932 or UTF-16 text). Reading checks
// every length against the bytes that are left, so a damaged file never asks
// for a huge allocation; a file that ends early or is damaged keeps what was
// read before (the background, the header and every whole element record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imagelib/Lacquer.h"

namespace lacquer {

// Record kinds of the element list; any other kind has no body.
inline constexpr int32_t LAYOUT_RECORD_FONT = 1;
inline constexpr int32_t LAYOUT_RECORD_IMAGES = 5;
// The background marker of a file without background.
inline constexpr int32_t kNoBackground = -1;
// The characters of a font's face name that are kept.
inline constexpr size_t kMaxFaceNameUnits = 31;

// The members of a font record (read, not used by the library).
struct LayoutFont {
  uint8_t charSet = 0;
  uint8_t clipPrecision = 0;
  int32_t escapement = 0;
  std::string faceName;
  int32_t height = 0;
  uint8_t italic = 0;
  int32_t orientation = 0;
  uint8_t outPrecision = 0;
  uint8_t pitchAndFamily = 0;
  uint8_t quality = 0;
  uint8_t strikeOut = 0;
  uint8_t underline = 0;
  int32_t weight = 0;
  int32_t width = 0;

  bool operator==(const LayoutFont&) const = default;
};

// One element (or the background) as the file gives it. Text is UTF-8.
struct IMAGE_INFO {
  std::string normalImage;   // the only picture of the background and of picture elements
  std::string pressedImage;  // pressed, or checked for toggle buttons
  std::string hoverImage;
  int type = -1;  // LayoutElementType; a record without body has no type
  int id = 0;
  ImageRect rect{0, 0, 0, 0};
  std::string text;  // not used by the library
  LayoutFont font;   // font records only
};

struct LayoutContents {
  bool hasBackground = false;
  IMAGE_INFO background;
  int32_t header1 = 0;  // kept, not used
  int32_t header2 = 0;
  std::vector<IMAGE_INFO> elements;  // in file order
};

enum class LayoutReadError {
  None,
  CannotOpen,  // the file could not be read
  EndOfFile,   // a value the file promises is not there
  BadLength,   // a string longer than what is left of the file, or than any string may be
  BadText,     // text that is not valid CP932 or UTF-16
};

struct LayoutReadResult {
  // What was read: the whole file, or (with `error` set) the elements before
  // the place where reading stopped. None only when the file could not be read.
  std::optional<LayoutContents> contents;
  LayoutReadError error = LayoutReadError::None;
  size_t offset = 0;  // where reading stopped
};

LayoutReadResult ReadLayout(std::string_view bytes);
LayoutReadResult ReadLayoutFile(const std::string& path);

const char* LayoutReadErrorText(LayoutReadError error);

}  // namespace lacquer
