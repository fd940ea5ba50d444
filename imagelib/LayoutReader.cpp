#include "imagelib/LayoutReader.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/text/Text.h"

namespace lacquer {
namespace {

// The longest string the archive format allows.
constexpr uint64_t kMaxStringLength = 0x7FFFFFFF;

// Reads the archive's values from the front; the first failure sticks.
class ArchiveReader {
 public:
  explicit ArchiveReader(std::string_view data) : data_(data) {}

  bool ok() const { return error_ == LayoutReadError::None; }
  LayoutReadError error() const { return error_; }
  size_t offset() const { return pos_; }

  bool Byte(uint8_t& out) { return Raw(&out, 1); }
  bool Int32(int32_t& out) { return Raw(&out, 4); }
  bool Rect(ImageRect& out) {
    return Int32(out.left) && Int32(out.top) && Int32(out.right) && Int32(out.bottom);
  }

  // A length byte (0xFF: a 16-bit length follows; 0xFFFE there marks UTF-16
  // text and the length comes again; 0xFFFF: a 32-bit length; 0xFFFFFFFF: a
  // 64-bit one), then the characters.
  bool String(std::string& out) {
    bool wide = false;
    uint64_t length = 0;
    if (!StringLength(wide, length)) return false;
    const uint64_t unit = wide ? 2 : 1;
    if (length > (data_.size() - pos_) / unit) return Fail(LayoutReadError::BadLength);
    std::string_view bytes = data_.substr(pos_, static_cast<size_t>(length * unit));
    std::optional<std::string> text;
    if (wide) {
      std::u16string units(static_cast<size_t>(length), u'\0');
      for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                         static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
      }
      text = platform::Utf16ToUtf8(units);
    } else {
      text = bytes.empty() ? std::string() : platform::Cp932ToUtf8(bytes);
    }
    if (!text) return Fail(LayoutReadError::BadText);
    pos_ += bytes.size();
    out = std::move(*text);
    return true;
  }

  bool Skip() {
    std::string dropped;
    return String(dropped);
  }

 private:
  bool Fail(LayoutReadError error) {
    if (ok()) error_ = error;
    return false;
  }

  bool Raw(void* out, size_t size) {
    if (!ok()) return false;
    if (data_.size() - pos_ < size) return Fail(LayoutReadError::EndOfFile);
    std::memcpy(out, data_.data() + pos_, size);  // the file and this machine are little-endian
    pos_ += size;
    return true;
  }

  bool StringLength(bool& wide, uint64_t& length) {
    uint8_t b = 0;
    uint16_t w = 0;
    if (!Byte(b)) return false;
    if (b < 0xFF) {
      length = b;
      return true;
    }
    if (!Raw(&w, 2)) return false;
    if (w == 0xFFFE) {
      wide = true;
      if (!Byte(b)) return false;
      if (b < 0xFF) {
        length = b;
        return true;
      }
      if (!Raw(&w, 2)) return false;
    }
    if (w < 0xFFFF) {
      length = w;
      return true;
    }
    uint32_t d = 0;
    if (!Raw(&d, 4)) return false;
    if (d < 0xFFFFFFFF) {
      length = d;
      return true;
    }
    uint64_t q = 0;
    if (!Raw(&q, 8)) return false;
    if (q > kMaxStringLength) return Fail(LayoutReadError::BadLength);
    length = q;
    return true;
  }

  std::string_view data_;
  size_t pos_ = 0;
  LayoutReadError error_ = LayoutReadError::None;
};

// The three pictures, each followed by a string that is read and dropped.
bool ReadPictureNames(ArchiveReader& in, IMAGE_INFO& info) {
  return in.String(info.normalImage) && in.Skip() && in.String(info.pressedImage) && in.Skip() &&
         in.String(info.hoverImage) && in.Skip();
}

bool ReadImagesBody(ArchiveReader& in, IMAGE_INFO& info) {
  return ReadPictureNames(in, info) && in.Int32(info.type) && in.Int32(info.id) && in.String(info.text);
}

// The members of the font in the alphabetical order of their names.
bool ReadFontBody(ArchiveReader& in, IMAGE_INFO& info) {
  LayoutFont& f = info.font;
  if (!(in.String(info.text) && in.Int32(info.type) && in.Int32(info.id) && in.Byte(f.charSet) &&
        in.Byte(f.clipPrecision) && in.Int32(f.escapement) && in.String(f.faceName) && in.Int32(f.height) &&
        in.Byte(f.italic) && in.Int32(f.orientation) && in.Byte(f.outPrecision) &&
        in.Byte(f.pitchAndFamily) && in.Byte(f.quality) && in.Byte(f.strikeOut) && in.Byte(f.underline) &&
        in.Int32(f.weight) && in.Int32(f.width))) {
    return false;
  }
  f.faceName = std::string(platform::TruncateUtf16Units(f.faceName, kMaxFaceNameUnits));
  return true;
}

bool ReadLayoutHeader(ArchiveReader& in, LayoutContents& doc) {
  int32_t marker = 0;
  if (!in.Int32(marker)) return false;
  if (marker != kNoBackground) {
    doc.hasBackground = true;
    IMAGE_INFO& bg = doc.background;
    if (!(in.Rect(bg.rect) && ReadPictureNames(in, bg) && in.Int32(bg.type) && in.Int32(bg.id) &&
          in.String(bg.text))) {
      return false;
    }
  }
  return in.Int32(doc.header1) && in.Int32(doc.header2);
}

bool ReadElement(ArchiveReader& in, IMAGE_INFO& info) {
  int32_t kind = 0;
  if (!(in.Int32(kind) && in.Rect(info.rect))) return false;
  if (kind == LAYOUT_RECORD_IMAGES) return ReadImagesBody(in, info);
  if (kind == LAYOUT_RECORD_FONT) return ReadFontBody(in, info);
  return true;
}

}  // namespace

LayoutReadResult ReadLayout(std::string_view bytes) {
  ArchiveReader in(bytes);
  LayoutContents doc;
  int32_t count = 0;
  if (ReadLayoutHeader(in, doc) && in.Int32(count)) {
    // The count is not trusted for any allocation: records are appended as
    // they are read, and a count beyond the file ends at its end.
    for (int32_t i = 0; i < count; ++i) {
      IMAGE_INFO info;
      if (!ReadElement(in, info)) break;
      doc.elements.push_back(std::move(info));
    }
  }
  LayoutReadResult result;
  result.error = in.error();
  result.offset = in.offset();
  // Reading stops at the first value the file cannot deliver; the elements
  // appended until then stay.
  result.contents = std::move(doc);
  return result;
}

LayoutReadResult ReadLayoutFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes;
  if (file) bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (!file.is_open() || file.bad()) {
    LayoutReadResult failed;
    failed.error = LayoutReadError::CannotOpen;
    return failed;
  }
  return ReadLayout(bytes);
}

const char* LayoutReadErrorText(LayoutReadError error) {
  switch (error) {
    case LayoutReadError::None:
      return "read";
    case LayoutReadError::CannotOpen:
      return "cannot be opened";
    case LayoutReadError::EndOfFile:
      return "ends early";
    case LayoutReadError::BadLength:
      return "has a string longer than the file";
    case LayoutReadError::BadText:
      return "has text that cannot be converted";
  }
  return "is damaged";
}

}  // namespace lacquer
