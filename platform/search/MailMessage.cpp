/*
 * Turns the bytes of one mail into decoded headers, a body text and attachment names, and cuts a
 * single message out of an mbox file. Both entry points first turn CRLF into LF, because the
 * helpers that split heads, boundaries and mbox messages look for "\n" alone. ParseMailMessage
 * then splits head from body and starts Walk::Part, which calls itself for nested multiparts and
 * appends to the MailMessage it refers to. HTML text is gathered apart and becomes the body only
 * when the plain text is blank. The views handed down point into ParseMailMessage's local text,
 * which must outlive the walk.
 */
#include "platform/search/MailMessage.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "platform/text/Text.h"

namespace platform {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;  // lower-case name, value

// Nested multiparts deeper than this are not walked.
constexpr int kMaxDepth = 12;

// Drops a "\r" only right before "\n"; a lone one stays, so "a\r\nb\rc" becomes "a\nb\rc".
std::string WithoutCarriageReturns(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) out += raw[i];
  return out;
}

// The result is a view into the argument, so a call on a temporary string is good only within the
// same expression; the callers here copy it at once.
std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(" \t\n");
  return text.substr(first, last - first + 1);
}

// Head and body of a part whose line ends are "\n".
std::pair<std::string_view, std::string_view> SplitHead(std::string_view part) {
  // A part without headers begins with its empty line. Without this case the search below would
  // find the first paragraph gap and read body text as headers.
  if (part.starts_with("\n")) return {{}, part.substr(1)};
  size_t gap = part.find("\n\n");
  if (gap == std::string_view::npos) return {part, {}};
  return {part.substr(0, gap), part.substr(gap + 2)};
}

Headers ParseHeaders(std::string_view head) {
  Headers headers;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    start = end + 1;
    // A folded line continues the header stored last, joined by one blank whatever its indent was.
    // The check for an empty list keeps back() from being called when the very first line is
    // indented.
    if ((line.starts_with(" ") || line.starts_with("\t")) && !headers.empty()) {
      headers.back().second += " ";
      headers.back().second += Trim(line);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    headers.emplace_back(ToLowerAscii(Trim(line.substr(0, colon))),
                         std::string(Trim(line.substr(colon + 1))));
  }
  return headers;
}

// Names are compared exactly, so `name` must be lower-case. The first of repeated headers wins,
// and a missing header looks the same as an empty one.
std::string Header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return {};
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quoted-printable; `underscores` for the Q form of an encoded word.
std::string DecodeQuotedPrintable(std::string_view text, bool underscores) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Matches only "\n", so carriage returns must be gone before the body comes here.
    if (c == '=' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;  // a soft line break
    } else if (c == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // "=E9" gives 14 * 16 + 9 = 233, the byte E9. An "=" without two hex digits after it falls
      // to the last branch and stays as written.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      // Only a literal underscore turns into a blank; a coded one ("=5F") went through the branch
      // above and stays an underscore.
      out += underscores && c == '_' ? ' ' : c;
    }
  }
  return out;
}

// Base64 as mail writes it: line breaks and stray characters pass, missing
// padding is added.
std::string DecodeBase64Lenient(std::string_view text) {
  // The "=" signs are dropped with the other characters outside the alphabet, so padding is built
  // anew from the count: "SGk" has three characters, gets one "=" and decodes to "Hi".
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')
      clean += c;
  // One character left over after the groups of four holds six bits, less than a byte, and no
  // padding could complete it.
  if (clean.size() % 4 == 1) clean.pop_back();
  while (clean.size() % 4 != 0) clean += '=';
  return Base64Decode(clean).value_or(std::string());
}

// Bytes of a charset as UTF-8: UTF-8 stays, unknown charsets and broken
// text are read as Latin-1, so no text is lost.
std::string ToUtf8(const std::string& bytes, std::string charset) {
  charset = ToLowerAscii(Trim(charset));
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii") {
    // A wrong UTF-8 label is found here: a lone byte E9 is not valid UTF-8, so it is read as
    // Latin-1 and becomes "é".
    if (IsValidUtf8(bytes)) return bytes;
    charset = "iso-8859-1";
  }
  if (auto converted = ConvertEncoding(bytes, charset.c_str(), "UTF-8")) return *converted;
  return ConvertEncoding(bytes, "ISO-8859-1", "UTF-8").value_or(std::string());
}

// Encoded words (=?charset?B?...?= and =?charset?Q?...?=); blanks between two
// encoded words go.
std::string DecodeWords(std::string_view text) {
  std::string out;
  size_t at = 0;
  bool lastWasWord = false;
  while (at < text.size()) {
    size_t open = text.find("=?", at);
    if (open == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    // In "=?UTF-8?Q?_au_lait?=" open is 0, q1 is 7 and q2 is 9. The search for the end starts
    // after q2, else the "?=" in "?Q?=E9?=" would already match at the start of the data.
    size_t q1 = text.find('?', open + 2);
    size_t q2 = q1 == std::string_view::npos ? q1 : text.find('?', q1 + 1);
    size_t close = q2 == std::string_view::npos ? q2 : text.find("?=", q2 + 1);
    // The encoding must be exactly one letter, hence q2 == q1 + 2. Otherwise the "=?" is copied as
    // text and the search goes on right behind it, so a real encoded word further on is still
    // found.
    if (close == std::string_view::npos || q2 != q1 + 2) {
      out += text.substr(at, open + 2 - at);
      at = open + 2;
      lastWasWord = false;
      continue;
    }
    std::string_view between = text.substr(at, open - at);
    // Blanks between two encoded words only separate them, as long words are split to fit a line;
    // other text in between is kept with its blanks.
    if (!(lastWasWord && Trim(between).empty())) out += between;
    std::string charset(text.substr(open + 2, q1 - open - 2));
    size_t star = charset.find('*');  // a language after the charset
    if (star != std::string::npos) charset.resize(star);
    char encoding = text[q1 + 1];
    std::string_view data = text.substr(q2 + 1, close - q2 - 1);
    // Any letter but B is decoded as the Q form.
    std::string bytes =
        encoding == 'B' || encoding == 'b' ? DecodeBase64Lenient(data) : DecodeQuotedPrintable(data, true);
    out += ToUtf8(bytes, charset);
    at = close + 2;
    lastWasWord = true;
  }
  // The text outside the encoded words was copied unchecked, so the whole result passes the UTF-8
  // check once more.
  return ToUtf8(out, "utf-8");
}

// A parameter of a header value (`; name="value"`), its RFC 2231 form
// (name*=charset''percent-coded) too.
std::string Parameter(std::string_view value, std::string_view name) {
  // The search runs on a lower-case copy and the value is cut from the original at the same
  // offset, which keeps its case. `name` must be given in lower case.
  std::string lower = ToLowerAscii(value);
  // The plain form is tried first over the whole value and wins when both are there; "name=" does
  // not match "name*=", so the two passes do not mix.
  for (bool extended : {false, true}) {
    std::string key = std::string(name) + (extended ? "*=" : "=");
    size_t at = 0;
    while ((at = lower.find(key, at)) != std::string::npos) {
      // The key must follow a semicolon or a blank, else "name" would be found inside "filename".
      // A match at the very start is the header's main value, not a parameter.
      bool starts = at > 0 && (lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t');
      // Moves on before the check, so a rejected match is not found again.
      at += key.size();
      if (!starts) continue;
      std::string_view rest = value.substr(at);
      std::string text;
      if (rest.starts_with("\"")) {
        size_t end = 1;
        // Inside quotes a semicolon belongs to the value and a backslash takes the next character
        // as it is. A missing end quote lets the value run to the end of the header.
        for (; end < rest.size() && rest[end] != '"'; ++end) {
          if (rest[end] == '\\' && end + 1 < rest.size()) ++end;
          text += rest[end];
        }
      } else {
        size_t end = rest.find(';');
        text = std::string(Trim(rest.substr(0, end)));
      }
      if (!extended) return DecodeWords(text);
      // For "UTF-8''r%C3%A9sum%C3%A9.txt" the charset is "UTF-8", and %C3%A9 gives the bytes 195
      // and 169, which are "é". The charset can be applied only after the bytes are put together.
      size_t quotes = text.find("''");
      std::string charset = quotes == std::string::npos ? std::string() : text.substr(0, quotes);
      std::string coded = quotes == std::string::npos ? text : text.substr(quotes + 2);
      std::string bytes;
      for (size_t i = 0; i < coded.size(); ++i) {
        if (coded[i] == '%' && i + 2 < coded.size() && HexValue(coded[i + 1]) >= 0 &&
            HexValue(coded[i + 2]) >= 0) {
          bytes += static_cast<char>(HexValue(coded[i + 1]) * 16 + HexValue(coded[i + 2]));
          i += 2;
        } else {
          bytes += coded[i];
        }
      }
      return ToUtf8(bytes, charset);
    }
  }
  return {};
}

std::string MediaType(const Headers& headers) {
  std::string type = ToLowerAscii(
      Trim(Header(headers, "content-type").substr(0, Header(headers, "content-type").find(';'))));
  // A part that names no type counts as plain text, which is the default of MIME.
  return type.empty() ? "text/plain" : type;
}

// The text of an HTML part without its tags, scripts and styles.
std::string HtmlText(std::string_view html) {
  std::string out;
  // Tags are compared in this copy, whose offsets are the same as in `html`, while the text itself
  // is taken from the original.
  std::string lower = ToLowerAscii(html);
  for (size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      out += html[i++];
      continue;
    }
    for (const char* skipped : {"script", "style"}) {
      if (lower.compare(i + 1, std::string_view(skipped).size(), skipped) == 0) {
        // Jumps to the end tag, which the code below then removes like any other tag. Without an
        // end tag the rest of the text is dropped.
        size_t end = lower.find(std::string("</") + skipped, i);
        i = end == std::string::npos ? html.size() : end;
        break;
      }
    }
    size_t close = html.find('>', i);
    std::string tag = lower.substr(i, close == std::string::npos ? std::string::npos : close - i);
    // These are prefixes, so "<pre>" starts a line as "<p>" does.
    if (tag.starts_with("<br") || tag.starts_with("<p") || tag.starts_with("</p") ||
        tag.starts_with("<div") || tag.starts_with("</div") || tag.starts_with("<tr") ||
        tag.starts_with("<li"))
      out += '\n';
    i = close == std::string::npos ? html.size() : close + 1;
  }
  // "&amp;" comes last: "&amp;lt;" must end as the text "&lt;", and replacing it earlier would go
  // on to make "<" of it.
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, text] : kEntities) {
    size_t at = 0;
    while ((at = out.find(entity, at)) != std::string::npos) {
      out.replace(at, entity.size(), text);
      // Steps over the replacement, so the "&" just written is not taken for the start of another
      // entity.
      at += text.size();
    }
  }
  return out;
}

struct Walk {
  MailMessage& message;
  std::string html;

  void Text(std::string& into, const std::string& text) {
    // Ends an open last line, then adds an empty one: "one" and "two" become "one\n\ntwo". An
    // empty text adds no empty line.
    if (!into.empty() && !into.ends_with("\n")) into += "\n";
    if (!into.empty() && !text.empty()) into += "\n";
    into += text;
  }

  std::string Decoded(const Headers& headers, std::string_view body) {
    std::string encoding = ToLowerAscii(Trim(Header(headers, "content-transfer-encoding")));
    // The transfer encoding is undone first because the charset describes the decoded bytes. Other
    // encodings, such as 7bit and 8bit, leave the body as it is.
    std::string bytes = encoding == "base64"             ? DecodeBase64Lenient(body)
                        : encoding == "quoted-printable" ? DecodeQuotedPrintable(body, false)
                                                         : std::string(body);
    return ToUtf8(bytes, Parameter(Header(headers, "content-type"), "charset"));
  }

  // The parts between the boundary lines of a multipart body.
  static std::vector<std::string_view> Parts(std::string_view body, const std::string& boundary) {
    std::vector<std::string_view> parts;
    const std::string mark = "--" + boundary;
    // Stays npos until the first boundary line, so the preamble before it becomes no part.
    size_t start = std::string_view::npos;
    size_t at = 0;
    while (at <= body.size()) {
      size_t end = body.find('\n', at);
      if (end == std::string_view::npos) end = body.size();
      std::string_view line = body.substr(at, end - at);
      if (line.starts_with(mark)) {
        // The line end before a boundary belongs to the boundary. In "--b\nhi\n--b--" start is 4
        // and at is 7, so the part has 7 - 1 - 4 = 2 characters, "hi". With two boundary lines in
        // a row at equals start, and the 0 keeps the length from going below zero.
        if (start != std::string_view::npos)
          parts.push_back(body.substr(start, at > start ? at - 1 - start : 0));
        // The closing boundary ends the list, so text after it is ignored.
        if (line.substr(mark.size()).starts_with("--")) return parts;
        start = end + 1;
      }
      at = end + 1;
    }
    // A message cut off before its closing boundary keeps its last part. The range check matters
    // when the boundary line ends the body without "\n": start is then one past the size and
    // substr would throw.
    if (start != std::string_view::npos && start < body.size()) parts.push_back(body.substr(start));
    return parts;
  }

  void Part(const Headers& headers, std::string_view body, int depth) {
    const std::string type = MediaType(headers);
    const std::string contentType = Header(headers, "content-type");
    const std::string disposition = Header(headers, "content-disposition");
    std::string name = Parameter(disposition, "filename");
    if (name.empty()) name = Parameter(contentType, "name");
    const bool attached = ToLowerAscii(Trim(disposition)).starts_with("attachment");

    // Depth begins at 0, so twelve levels are opened. A multipart below them falls through to the
    // branches further down and is listed as an attachment instead.
    if (type.starts_with("multipart/") && depth < kMaxDepth) {
      std::string boundary = Parameter(contentType, "boundary");
      if (boundary.empty()) return;
      std::vector<std::pair<Headers, std::string_view>> parts;
      for (std::string_view part : Parts(body, boundary)) {
        auto [head, inner] = SplitHead(part);
        parts.emplace_back(ParseHeaders(head), inner);
      }
      if (type == "multipart/alternative") {
        // One of the forms: the plain text where there is one.
        for (const auto& [h, b] : parts) {
          if (MediaType(h) == "text/plain") return Part(h, b, depth + 1);
        }
        // Senders put the forms in rising order of richness, so the last one stands in when no
        // direct child is plain text.
        if (!parts.empty()) Part(parts.back().first, parts.back().second, depth + 1);
        return;
      }
      for (const auto& [h, b] : parts) Part(h, b, depth + 1);
      return;
    }
    // A name alone makes a part an attachment: a text/plain part with a file name is listed and
    // stays out of the body.
    if (attached || !name.empty()) {
      message.attachments.push_back(name.empty() ? type : name);
    } else if (type == "text/plain") {
      Text(message.body, Decoded(headers, body));
    } else if (type == "text/html") {
      Text(html, HtmlText(Decoded(headers, body)));
    } else if (type == "message/rfc822") {
      // A forwarded message is not walked; only its head is read, so one with the subject "Plan"
      // is listed as "Plan.eml".
      Headers inner = ParseHeaders(SplitHead(body).first);
      message.attachments.push_back(DecodeWords(Header(inner, "subject")) + ".eml");
    } else {
      message.attachments.push_back(type);
    }
  }
};

// A line that begins a message of an mbox file: "From " at the start of the
// file or after an empty line.
bool BeginsMessage(std::string_view text, size_t at) {
  // `at` must be the start of a line within the text. The test for 2 keeps the look back at two
  // characters in range.
  return text.substr(at).starts_with("From ") &&
         (at == 0 || (at >= 2 && text[at - 1] == '\n' && text[at - 2] == '\n'));
}

}  // namespace

std::optional<std::string> ReadMailboxMessage(const std::filesystem::path& file, std::string_view number) {
  std::error_code error;
  auto size = std::filesystem::file_size(file, error);
  if (error || !std::filesystem::is_regular_file(file, error)) return std::nullopt;
  // An mbox file holds many messages and may have 16 times the size, 1 GiB against 64 MiB; the
  // message cut from it is measured again below.
  if (size > (number.empty() ? kMaxMailBytes : kMaxMailBytes * 16)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string raw(static_cast<size_t>(size), '\0');
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  // The file can shrink between the size query and the read, so only the bytes really read are
  // kept.
  raw.resize(static_cast<size_t>(in.gcount()));
  std::string text = WithoutCarriageReturns(raw);
  if (number.empty()) return text;

  // At most nine digits fit a long of any size, so stol can neither overflow nor meet a character
  // it rejects.
  if (number.find_first_not_of("0123456789") != std::string_view::npos || number.size() > 9)
    return std::nullopt;
  const long wanted = std::stol(std::string(number));
  long count = 0;
  size_t start = std::string::npos, end = text.size();
  for (size_t at = 0; at < text.size();) {
    size_t next = text.find('\n', at);
    next = next == std::string::npos ? text.size() : next + 1;
    if (BeginsMessage(text, at)) {
      // `start` is set once the wanted message began, so the next beginning closes it. For the
      // last message none follows, and `end` stays at the end of the text.
      if (start != std::string::npos) {
        end = at - 1;  // the empty line before the next message is not this one's
        break;
      }
      // Counts before comparing, so the number 0 matches no message. The body starts on the next
      // line, which leaves the "From " line itself out.
      if (++count == wanted) start = next;
    }
    at = next;
  }
  if (start == std::string::npos || end - start > kMaxMailBytes) return std::nullopt;
  std::string message = text.substr(start, end - start);
  // mboxrd: a body line ">From " stands for "From ".
  std::string out;
  size_t at = 0;
  while (at < message.size()) {
    size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    std::string_view line = std::string_view(message).substr(at, end - at);
    size_t quotes = line.find_first_not_of('>');
    // Takes off one ">" only: ">>From " becomes ">From ", which is what the writer had before
    // quoting.
    if (quotes != std::string_view::npos && quotes > 0 && line.substr(quotes).starts_with("From "))
      line.remove_prefix(1);
    out += line;
    // A last line without a line end does not gain one.
    if (end < message.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

MailMessage ParseMailMessage(std::string_view raw) {
  MailMessage message;
  std::string text = WithoutCarriageReturns(raw);
  auto [head, body] = SplitHead(text);
  Headers headers = ParseHeaders(head);
  message.subject = DecodeWords(Header(headers, "subject"));
  message.from = DecodeWords(Header(headers, "from"));
  message.to = DecodeWords(Header(headers, "to"));
  message.replyTo = DecodeWords(Header(headers, "reply-to"));
  // Given as written, neither decoded nor parsed.
  message.date = Header(headers, "date");
  Walk walk{message, {}};
  walk.Part(headers, body, 0);
  // Blank plain text counts as none, so a mail with an empty text part still shows its HTML.
  if (Trim(message.body).empty()) message.body = walk.html;
  while (message.body.ends_with("\n")) message.body.pop_back();
  return message;
}

}  // namespace platform
