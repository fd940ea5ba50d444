#include "agent/server/core/Element.h"

#include <array>
#include <cstdio>

#include "platform/text/Text.h"

Element::Element(std::string name) : name_(std::move(name)) {}

Element::Element(std::string name, std::string text, bool percentU)
    : name_(std::move(name)), text_(std::move(text)), percentU_(percentU) {}

Element::Element(std::string name, int32_t value) : name_(std::move(name)), text_(std::to_string(value)) {}

Element::~Element() = default;

Element* Element::Append(std::unique_ptr<Element> child) {
  child->child_ = true;
  // Most nodes hold a few children: room for them at once.
  if (children_.capacity() == 0) children_.reserve(4);
  children_.push_back(std::move(child));
  return children_.back().get();
}

Element* Element::AddChild(std::string name) { return Append(std::make_unique<Element>(std::move(name))); }

Element* Element::AddText(std::string name, std::string text, bool percentU) {
  return Append(std::make_unique<Element>(std::move(name), std::move(text), percentU));
}

Element* Element::AddInt(std::string name, int32_t value) {
  return Append(std::make_unique<Element>(std::move(name), value));
}

const std::string& Element::Render(int format, bool inArray) {
  std::string out;
  AppendRendered(out, format, inArray);
  rendered_ = std::move(out);
  return rendered_;
}

void Element::AppendRendered(std::string& out, int format, bool inArray) const {
  if (format == kFormatXml) {
    RenderXml(out);
  } else {
    RenderJson(out, inArray);
    // Every member of a parent ends with a comma that the parent trims; only
    // the root goes without.
    if (child_) out += ',';
  }
}

void Element::RenderXml(std::string& out) const {
  if (!children_.empty()) {
    out += '<';
    out += name_;
    out += ">\n";
    for (const auto& child : children_) child->RenderXml(out);
    out += "</";
    out += name_;
    out += ">\n";
  } else if (text_.empty()) {
    out += '<';
    out += name_;
    out += " />\n";
  } else {
    out += '<';
    out += name_;
    out += '>';
    AppendXmlEscaped(out, text_);
    out += "</";
    out += name_;
    out += ">\n";
  }
}

void Element::RenderJson(std::string& out, bool inArray) const {
  // Inside an array entries have no names; a named leaf there would not be
  // JSON at all.
  if (!inArray) {
    out += '"';
    AppendJsonEscaped(out, name_);
    out += "\":";
  }
  if (!children_.empty()) {
    out += array_ ? "[\n" : "{\n";
    bool first = true;
    for (const auto& child : children_) {
      if (!first) out += ',';
      first = false;
      child->RenderJson(out, array_);
    }
    out += array_ ? ']' : '}';
  } else if (array_) {
    out += "[]";
  } else {
    out += '"';
    if (percentU_) {
      AppendPercentU(out, text_);
    } else {
      AppendJsonEscaped(out, text_);
    }
    out += '"';
  }
}

void TrimTrailingCommas(std::string& text) {
  size_t end = text.find_last_not_of(',');
  text.erase(end == std::string::npos ? 0 : end + 1);
}

namespace {

// The text as valid UTF-8: invalid sequences become U+FFFD.
std::string_view ValidUtf8(std::string_view text, std::string& scratch) {
  if (platform::IsValidUtf8(text)) return text;
  scratch = platform::Utf16ToUtf8Lossy(platform::Utf8ToUtf16Lossy(text));
  return scratch;
}

void AppendHexUnit(std::string& out, const char* format, unsigned unit) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, format, unit);
  out += buffer;
}

// Bytes that the writers copy as they are: printable ASCII without the
// characters that are escaped.
using PlainBytes = std::array<bool, 256>;
constexpr PlainBytes PlainExcept(std::string_view escaped) {
  PlainBytes plain{};
  for (int c = 0x20; c < 0x80; ++c)
    plain[static_cast<size_t>(c)] = escaped.find(static_cast<char>(c)) == escaped.npos;
  return plain;
}
constexpr PlainBytes kJsonPlain = PlainExcept("\"\\");
constexpr PlainBytes kXmlPlain = PlainExcept("\"&'<>");

// The length of the text's first part made of plain bytes.
size_t PlainPrefix(std::string_view text, const PlainBytes& plain) {
  size_t i = 0;
  while (i < text.size() && plain[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

void AppendJsonEscapedRest(std::string& out, std::string_view raw) {
  std::string scratch;
  std::string_view text = ValidUtf8(raw, scratch);
  // Runs of characters that stay as they are go out at once.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    const bool lineSeparator = c == 0xE2 && i + 2 < text.size() &&
                               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
    if (c >= 0x20 && c != '"' && c != '\\' && !lineSeparator) continue;
    out.append(text.substr(run, i - run));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (lineSeparator) {
          AppendHexUnit(out, "\\u%04x", 0x2028u + (static_cast<unsigned char>(text[i + 2]) & 1u));
          i += 2;
        } else {
          AppendHexUnit(out, "\\u%04x", c);
        }
    }
    run = i + 1;
  }
  out.append(text.substr(run));
}

void AppendXmlEscapedRest(std::string& out, std::string_view raw) {
  std::string scratch;
  std::string_view text = ValidUtf8(raw, scratch);
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;  // a parser would fold a raw CR into LF
      case '\t':
      case '\n':
        out += static_cast<char>(c);
        break;
      default:
        if (c < 0x20) {
          out += "\xEF\xBF\xBD";  // no form in XML 1.0, not even as a reference
        } else if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
          out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are not XML characters
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view text) {
  // Names and most values are printable ASCII without a quotation mark or a
  // backslash: that part goes out as it is, without the UTF-8 check, which
  // the rest has (what precedes it is ASCII, so its checks come out alike).
  const size_t plain = PlainPrefix(text, kJsonPlain);
  out.append(text.substr(0, plain));
  if (plain < text.size()) AppendJsonEscapedRest(out, text.substr(plain));
}

void AppendXmlEscaped(std::string& out, std::string_view text) {
  // Printable ASCII without a markup character goes out as it is.
  const size_t plain = PlainPrefix(text, kXmlPlain);
  out.append(text.substr(0, plain));
  if (plain < text.size()) AppendXmlEscapedRest(out, text.substr(plain));
}

void AppendPercentU(std::string& out, std::string_view text) {
  // "%u" and four lower-case hex digits per UTF-16 unit, written in place:
  // a listing writes every name so, and a formatted print per unit cost
  // more than all the rest of it.
  static constexpr char kHex[] = "0123456789abcdef";
  const std::u16string units = platform::Utf8ToUtf16Lossy(text);
  size_t at = out.size();
  out.resize(at + units.size() * 6);
  for (char16_t unit : units) {
    out[at++] = '%';
    out[at++] = 'u';
    for (int shift = 12; shift >= 0; shift -= 4) out[at++] = kHex[(unit >> shift) & 0xF];
  }
}
