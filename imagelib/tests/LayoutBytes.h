// Layout files written byte by byte in the tests, independent of the layout
// writer tool, so the reader is checked against the format itself.
#pragma once

#include <cstdint>
#include <string>

namespace imagetest {

class LayoutBytes {
 public:
  LayoutBytes& Byte(uint8_t v) {
    bytes += static_cast<char>(v);
    return *this;
  }
  LayoutBytes& U16(uint16_t v) { return Byte(v & 0xFF).Byte(v >> 8); }
  LayoutBytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  LayoutBytes& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }
  LayoutBytes& Int(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  LayoutBytes& Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return Int(l).Int(t).Int(r).Int(b); }
  LayoutBytes& Raw(const std::string& s) {
    bytes += s;
    return *this;
  }
  // A string of single-byte (CP932) text with the shortest length form.
  LayoutBytes& Str(const std::string& s) {
    if (s.size() < 0xFF) return Byte(static_cast<uint8_t>(s.size())).Raw(s);
    if (s.size() < 0xFFFE) return Byte(0xFF).U16(static_cast<uint16_t>(s.size())).Raw(s);
    return Byte(0xFF).U16(0xFFFF).U32(static_cast<uint32_t>(s.size())).Raw(s);
  }
  // UTF-16 text: the 0xFFFE marker, then the length in units.
  LayoutBytes& Wide(const std::u16string& s) {
    Byte(0xFF).U16(0xFFFE);
    if (s.size() < 0xFF) {
      Byte(static_cast<uint8_t>(s.size()));
    } else {
      Byte(0xFF).U16(static_cast<uint16_t>(s.size()));
    }
    for (char16_t c : s) U16(c);
    return *this;
  }
  // The body of an images record: three pictures, each followed by a dropped string.
  LayoutBytes& Images(const std::string& normal, const std::string& pressed, const std::string& hover, int32_t type,
                      int32_t id, const std::string& text = "") {
    return Str(normal).Str("x").Str(pressed).Str("y").Str(hover).Str("z").Int(type).Int(id).Str(text);
  }
  // An images element: kind 5, the rect, the body.
  LayoutBytes& ImagesElement(int32_t l, int32_t t, int32_t r, int32_t b, const std::string& normal,
                             const std::string& pressed, const std::string& hover, int32_t type, int32_t id) {
    return Int(5).Rect(l, t, r, b).Images(normal, pressed, hover, type, id);
  }
  // No background, the two header values and the element count.
  LayoutBytes& NoBackground(int32_t count) { return Int(-1).Int(0).Int(0).Int(count); }

  std::string bytes;
};

}  // namespace imagetest
