/*
 * Turns a text description into layout bytes in one pass: each line is split into a keyword and
 * fields, then encoded at once into an archive of its own. The background and the other records
 * are gathered apart, because the output puts the background first and the record count, known
 * only at the end, between the two. Mistakes are thrown as Failure without a position, and
 * WriteLayout catches them and adds the line number. The string mode is carried from line to line,
 * so a change affects only the lines after it.
 */
#include "tools/layout-writer/LayoutWriter.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/text/Text.h"

namespace layoutwriter {
namespace {

constexpr int32_t kRecordFont = 1;
constexpr int32_t kRecordImages = 5;

// Auto decides for each string separately, so one layout can hold both CP932 and UTF-16 strings.
enum class Strings { Auto, Cp932, Utf16 };

struct Failure {
  std::string what;
};

// The archive's little-endian values and length-prefixed strings.
class Archive {
 public:
  explicit Archive(Strings strings) : strings_(strings) {}
  void SetStrings(Strings strings) { strings_ = strings; }

  void Byte(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) { Raw(&v, 2); }
  void Int32(int32_t v) { Raw(&v, 4); }
  void Rect(const int32_t (&r)[4]) {
    for (int32_t v : r) Int32(v);
  }

  // An empty string skips the conversion and becomes the single length byte 00, except in Utf16
  // mode, where it is still marked and becomes FF FE FF 00.
  void String(const std::string& utf8) {
    std::optional<std::string> cp932;
    if (strings_ != Strings::Utf16) cp932 = utf8.empty() ? std::string() : platform::Utf8ToCp932(utf8);
    if (cp932) {
      Length(cp932->size());
      out_ += *cp932;
      return;
    }
    // Reached without a CP932 form: Cp932 mode refuses the text, while Auto goes on to UTF-16.
    if (strings_ == Strings::Cp932) throw Failure{"the text \"" + utf8 + "\" has no CP932 form"};
    std::optional<std::u16string> units = platform::Utf8ToUtf16(utf8);
    if (!units) throw Failure{"the text is not valid UTF-8"};
    Byte(0xFF);
    U16(0xFFFE);  // UTF-16 follows
    // The length counts 16-bit units, not bytes: an emoji outside the basic plane followed by
    // ".png" is 2 + 4 = 6 units, which take 12 bytes.
    Length(units->size());
    for (char16_t u : *units) U16(static_cast<uint16_t>(u));
  }

  const std::string& bytes() const { return out_; }

 private:
  // Copies the value's bytes as they lie in memory, so the little-endian output relies on a
  // little-endian host.
  void Raw(const void* v, size_t n) { out_.append(static_cast<const char*>(v), n); }

  // The length grows with its value: 254 is the byte FE, while 300 (0x012C) is FF 2C 01.
  void Length(size_t n) {
    if (n < 0xFF) return Byte(static_cast<uint8_t>(n));
    Byte(0xFF);
    // 0xFFFE stays out of the 16-bit form because after FF it announces UTF-16. A length of 65534
    // therefore takes the 32-bit form, FF FF FF FE FF 00 00.
    if (n < 0xFFFE) return U16(static_cast<uint16_t>(n));
    U16(0xFFFF);
    uint32_t d = static_cast<uint32_t>(n);
    Raw(&d, 4);
  }

  Strings strings_;
  std::string out_;
};

// One line: the keyword and its fields.
struct Line {
  std::string keyword;
  std::vector<std::string> words;  // values without a name (header)
  std::map<std::string, std::string> fields;
  // Names the record's code has asked for, present or not; CheckAllUsed compares the given fields
  // with them.
  std::set<std::string> used;

  bool Has(const std::string& name) const { return fields.count(name) != 0; }

  std::string Text(const std::string& name, bool required = false) {
    used.insert(name);
    auto it = fields.find(name);
    if (it == fields.end()) {
      if (required) throw Failure{"\"" + keyword + "\" needs " + name + "="};
      return std::string();
    }
    return it->second;
  }

  // A field that is given but empty does not get the fallback: it goes to ParseNumber, which
  // refuses it.
  int32_t Number(const std::string& name, bool required = false, int32_t fallback = 0) {
    if (!Has(name) && !required) return fallback;
    return ParseNumber(Text(name, true), name);
  }

  void Rect(int32_t (&r)[4]) {
    std::string text = Text("rect", true);
    std::istringstream parts(text);
    std::string part;
    int n = 0;
    while (std::getline(parts, part, ',')) {
      // Checked before the store, so a fifth number cannot be written past the end of the array.
      if (n == 4) throw Failure{"rect= takes four numbers: left,top,right,bottom"};
      r[n++] = ParseNumber(part, "rect");
    }
    if (n != 4) throw Failure{"rect= takes four numbers: left,top,right,bottom"};
  }

  static int32_t ParseNumber(const std::string& text, const std::string& name) {
    int32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character that does not fit, so the end is compared too: "12x"
    // parses as 12 but is refused.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
      throw Failure{name + "=" + text + " is not a 32-bit number"};
    }
    return v;
  }

  // Call this only after the record has read its fields, since a field not yet asked for counts as
  // unknown.
  void CheckAllUsed() const {
    for (const auto& [name, value] : fields) {
      if (!used.count(name)) throw Failure{"\"" + keyword + "\" has no field " + name + "="};
    }
  }
};

// Quotes may open in the middle of a word, so text="a b" is one word that becomes the field text
// with the value a b. The word is split at its first "=", after the quotes are gone, so a=b=c
// gives a the value b=c.
Line Split(const std::string& text) {
  Line line;
  size_t i = 0;
  // Gives nothing at the end of the line, which differs from the empty string that a bare ""
  // gives.
  auto word = [&]() -> std::optional<std::string> {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) return std::nullopt;
    std::string out;
    bool quoted = false;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (quoted) {
        // Inside quotes a backslash takes the next character as it is, whichever it is; outside
        // quotes it is an ordinary character.
        if (c == '\\' && i + 1 < text.size()) {
          out += text[++i];
        } else if (c == '"') {
          quoted = false;
        } else {
          out += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ' ' || c == '\t') {
        break;
      } else {
        out += c;
      }
    }
    if (quoted) throw Failure{"a quote is not closed"};
    return out;
  };
  auto first = word();
  line.keyword = first.value_or("");
  while (auto w = word()) {
    size_t eq = w->find('=');
    if (eq == std::string::npos || eq == 0) {
      line.words.push_back(*w);
    } else if (!line.fields.emplace(w->substr(0, eq), w->substr(eq + 1)).second) {
      throw Failure{"field " + w->substr(0, eq) + "= is given twice"};
    }
  }
  return line;
}

// What the lines have added up to so far. count must grow by one with each record appended to
// records, as it is written ahead of them.
struct Layout {
  bool hasBackground = false;
  std::string background;  // the background record, written after its marker
  int32_t header[2] = {0, 0};
  int32_t count = 0;
  std::string records;
};

void PictureNames(Archive& out, Line& line, bool required) {
  for (const char* name : {"normal", "pressed", "hover"}) {
    out.String(line.Text(name, required));
    out.String(std::string());  // the dropped string after each name
  }
}

// The order of the writes is the record's byte layout, whatever order the fields had on the line.
void ImagesRecord(Archive& out, Line& line, int32_t type) {
  int32_t rect[4];
  line.Rect(rect);
  out.Int32(kRecordImages);
  out.Rect(rect);
  // The value is dropped here: the call is made for its Failure, since PictureNames treats all
  // three names as optional for this type.
  if (type == 1) line.Text("normal", true);  // a picture element needs its picture
  PictureNames(out, line, type == 0 || type == 2);  // buttons need all three
  out.Int32(type);
  out.Int32(line.Number("id", true));
  out.String(line.Text("text"));
}

void FontRecord(Archive& out, Line& line) {
  int32_t rect[4];
  line.Rect(rect);
  out.Int32(kRecordFont);
  out.Rect(rect);
  out.String(line.Text("text"));
  out.Int32(line.Number("type", true));
  out.Int32(line.Number("id", true));
  auto byte = [&](const char* name) {
    int32_t v = line.Number(name);
    // Checked before narrowing, as 256 would otherwise be written as 0.
    if (v < 0 || v > 255) throw Failure{std::string(name) + "= takes 0 to 255"};
    out.Byte(static_cast<uint8_t>(v));
  };
  byte("charset");
  byte("clipprecision");
  out.Int32(line.Number("escapement"));
  out.String(line.Text("face"));
  out.Int32(line.Number("height"));
  byte("italic");
  out.Int32(line.Number("orientation"));
  byte("outprecision");
  byte("pitchandfamily");
  byte("quality");
  byte("strikeout");
  byte("underline");
  out.Int32(line.Number("weight"));
  out.Int32(line.Number("width"));
}

// Each line gets a fresh archive in the mode in force at that point; strings and header only
// change state and write no record.
void AddLine(Layout& layout, Line& line, Strings& strings) {
  const std::string& k = line.keyword;
  if (k == "strings") {
    if (line.words.size() != 1) throw Failure{"\"strings\" takes cp932, utf16 or auto"};
    const std::string& w = line.words[0];
    if (w == "cp932") strings = Strings::Cp932;
    else if (w == "utf16") strings = Strings::Utf16;
    else if (w == "auto") strings = Strings::Auto;
    else throw Failure{"\"strings\" takes cp932, utf16 or auto"};
    return;
  }
  // A strings line has already returned, so header is the one remaining keyword that takes bare
  // words.
  if (!line.words.empty() && k != "header") throw Failure{"\"" + line.words[0] + "\" is not a name=value field"};
  Archive out(strings);
  if (k == "header") {
    if (line.words.size() != 2) throw Failure{"\"header\" takes two numbers"};
    layout.header[0] = Line::ParseNumber(line.words[0], "header");
    layout.header[1] = Line::ParseNumber(line.words[1], "header");
    return;
  }
  if (k == "background") {
    if (layout.hasBackground) throw Failure{"only one background"};
    int32_t rect[4];
    line.Rect(rect);
    out.Rect(rect);
    out.String(line.Text("normal", true));
    out.String(std::string());
    out.String(line.Text("pressed"));
    out.String(std::string());
    out.String(line.Text("hover"));
    out.String(std::string());
    out.Int32(line.Number("type", false, 1));
    out.Int32(line.Number("id"));
    out.String(line.Text("text"));
    line.CheckAllUsed();
    // The background is kept out of records and count; its presence is told by the marker
    // WriteLayout puts first.
    layout.hasBackground = true;
    layout.background = out.bytes();
    return;
  }
  if (k == "image") ImagesRecord(out, line, 1);
  else if (k == "button") ImagesRecord(out, line, 0);
  else if (k == "toggle") ImagesRecord(out, line, 2);
  else if (k == "password") ImagesRecord(out, line, 3);
  else if (k == "element") ImagesRecord(out, line, line.Number("type", true));
  else if (k == "font") FontRecord(out, line);
  else if (k == "record") {
    int32_t kind = line.Number("kind", true);
    // For these two kinds FontRecord and ImagesRecord write more after the rect, which a bare
    // record would lack.
    if (kind == kRecordImages || kind == kRecordFont) throw Failure{"kinds 1 and 5 have bodies: use font or element"};
    int32_t rect[4];
    line.Rect(rect);
    out.Int32(kind);
    out.Rect(rect);
  } else {
    throw Failure{"unknown keyword \"" + k + "\""};
  }
  line.CheckAllUsed();
  layout.records += out.bytes();
  ++layout.count;
}

}  // namespace

std::optional<std::string> WriteLayout(std::string_view description, std::string* error) {
  Layout layout;
  Strings strings = Strings::Auto;
  std::istringstream lines{std::string(description)};
  std::string text;
  // Blank and comment lines are counted as well, so the number in an error matches the line in the
  // description.
  for (int number = 1; std::getline(lines, text); ++number) {
    // getline leaves the CR of a CRLF ending, which would otherwise become part of the last value.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '#') continue;
    try {
      Line line = Split(text);
      AddLine(layout, line, strings);
    } catch (const Failure& f) {
      if (error) *error = "line " + std::to_string(number) + ": " + f.what;
      return std::nullopt;
    }
  }
  // The parts go out as marker, background, two header values, count and records. Without a
  // background that makes 4 + 8 + 4 = 16 bytes before the first record.
  Archive out(strings);
  if (layout.hasBackground) {
    out.Int32(0);
  } else {
    out.Int32(-1);
  }
  std::string bytes = out.bytes() + layout.background;
  Archive tail(strings);
  tail.Int32(layout.header[0]);
  tail.Int32(layout.header[1]);
  tail.Int32(layout.count);
  return bytes + tail.bytes() + layout.records;
}

}  // namespace layoutwriter
