/*
 * Converts text between UTF-8, UTF-16 and iconv's encodings, and handles ASCII case, Base64 and
 * form encoding. The UTF functions share one loop: a decoder reads a code point and moves the
 * index on, then an append function writes it or the caller counts its units. A decoder that fails
 * leaves the index where it was, so the caller must either give up or step forward itself, or it
 * would loop for ever.
 */
#include "platform/text/Text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Decodes one code point at text[i]; returns false on an invalid sequence.
bool DecodeUtf8(std::string_view text, size_t& i, char32_t& cp) {
  // Needs i < text.size(); the callers' loops see to that.
  auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  // The first byte tells how many bytes follow and the smallest code point that length may carry.
  // E2 82 AC starts with cp = 2, becomes 0x82 and then 0x20AC.
  int extra;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    if (i + k >= text.size()) return false;
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 80 would give 0, below 0x80), values past the Unicode range (F4 90
  // 80 80 gives 0x110000) and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  // Moved only now, so that a failure leaves i at the bad byte.
  i += extra + 1;
  return true;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give
    // DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Does not check cp itself; it relies on the decoder for a value that is in range and no
// surrogate.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point from UTF-16; returns false on a lone surrogate.
bool DecodeUtf16(std::u16string_view text, size_t& i, char32_t& cp) {
  char16_t u = text[i];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // The reverse of AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i += 2;
      return true;
    }
    return false;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return false;
  cp = u;
  ++i;
  return true;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough room for any input, as no code point takes more UTF-16 units than UTF-8 bytes.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    if (!DecodeUtf8(utf8, i, cp)) return std::nullopt;
    AppendUtf16(out, cp);
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // A single unit takes up to three bytes; a surrogate pair takes four, less than the six reserved
  // for it.
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size();) {
    char32_t cp;
    if (!DecodeUtf16(utf16, i, cp)) return std::nullopt;
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Utf8ToUtf16Lossy(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    if (!DecodeUtf8(utf8, i, cp)) {
      cp = 0xFFFD;
      // Steps over one byte only, so a valid character right after the bad byte is kept. The
      // cut-off sequence E2 82 gives two U+FFFD.
      ++i;
    }
    AppendUtf16(out, cp);
  }
  return out;
}

std::string Utf16ToUtf8Lossy(std::u16string_view utf16) {
  std::string out;
  for (size_t i = 0; i < utf16.size();) {
    char32_t cp;
    if (!DecodeUtf16(utf16, i, cp)) {
      cp = 0xFFFD;
      ++i;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    if (!DecodeUtf8(text, i, cp)) return false;
  }
  return true;
}

size_t Utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp;
    if (!DecodeUtf8(utf8, i, cp)) {
      ++i;
      // One unit per bad byte matches the length that Utf8ToUtf16Lossy produces.
      ++units;
      continue;
    }
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::string_view TruncateUtf16Units(std::string_view utf8, size_t maxUnits) {
  size_t units = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    // Decodes on a copy of the index, so that i stays before a character that no longer fits. With
    // maxUnits 2, "a" and U+1F600 would need 3 units, and only "a" is returned.
    size_t next = i;
    char32_t cp;
    size_t need = 1;
    if (DecodeUtf8(utf8, next, cp)) {
      need = cp >= 0x10000 ? 2 : 1;
    } else {
      next = i + 1;
    }
    if (units + need > maxUnits) break;
    units += need;
    i = next;
  }
  // The result points into the caller's text and is valid only as long as that is.
  return utf8.substr(0, i);
}

std::optional<std::string> ConvertEncoding(std::string_view in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.resize(in.size() * 4 + 16);
  // iconv wants a non-const pointer but does not change the input.
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out.data();
  size_t outLeft = out.size();
  bool ok = true;
  while (inLeft > 0) {
    size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) {
        // resize may move the buffer, so the write position is kept as an offset and the pointer
        // is built anew.
        size_t used = static_cast<size_t>(outPtr - out.data());
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = out.size() - used;
        continue;
      }
      // Any other error is an invalid sequence or one cut off at the end of the input.
      ok = false;
      break;
    }
    // glibc counts irreversible conversions in r; treat them as substitution.
    if (r != 0) {
      ok = false;
      break;
    }
  }
  // A call without input writes the closing shift sequence that encodings with state need.
  if (ok && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) ok = false;
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(outPtr - out.data()));
  return out;
}

std::optional<std::string> Utf8ToCp932(std::string_view utf8) {
  return ConvertEncoding(utf8, "UTF-8", "CP932");
}

std::optional<std::string> Cp932ToUtf8(std::string_view cp932) {
  return ConvertEncoding(cp932, "CP932", "UTF-8");
}

std::string ToLowerAscii(std::string_view text) {
  std::string out;
  ToLowerAsciiInto(out, text);
  return out;
}

void ToLowerAsciiInto(std::string& out, std::string_view text) {
  out.assign(text);
  // Bytes outside A to Z stay as they are, so UTF-8 text remains valid and keeps its length.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::optional<std::string> Base64Decode(std::string_view text) {
  // Empty text passes and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      int d;
      // Padding may stand only in the last two places of the last group.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++pad;
        d = 0;
      } else if (pad) {
        return std::nullopt;  // data after padding
      } else if (const char* f = c ? std::strchr(kBase64Alphabet, c) : nullptr) {
        d = static_cast<int>(f - kBase64Alphabet);
      } else {
        return std::nullopt;
      }
      v = (v << 6) | static_cast<unsigned>(d);
    }
    // Four 6-bit values make three bytes: "dXJs" is 29, 23, 9, 44, which gives "url". Each "="
    // drops one byte, so "YQ==" gives just "a".
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string FormEncode(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, since a negative char would give a negative index into kHex. The bytes C3 A9 become
  // "%C3%A9".
  for (unsigned char c : bytes) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A real "+" goes through the last branch as "%2B", so the two stay distinct.
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace platform
