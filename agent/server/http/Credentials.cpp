/*
 * Turns the value of an authorization or cookie header into a user and password, and compares such
 * a pair with expected texts. ReadCredentials picks the Base64 text, decodes it and splits it at a
 * colon; CredentialsMatch then checks the resulting pair. No state is kept between calls.
 */
#include "agent/server/http/Credentials.h"

#include "platform/text/Text.h"

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view Trim(std::string_view text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

bool EqualConstantTime(std::string_view a, std::string_view b) {
  // Unequal lengths set diff at once, so the wrapped index below cannot make "abab" equal "ab".
  // The loop runs over a, so its length follows the given text, not the expected one.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b.empty() ? 0 : b[i % b.size()]);
  }
  return diff == 0;
}

// Limits of the credential reader.
constexpr size_t kMaxAuthorization = 255;
constexpr size_t kMaxCredentialsText = 127;
constexpr size_t kMaxDecoded = 255;

}  // namespace

std::string Base64Decode(const char* text, size_t length) {
  std::string out;
  unsigned group = 0;
  int count = 0;
  for (size_t i = 0; i < length && text[i] != '='; ++i) {
    int value = Base64Value(text[i]);
    if (value < 0) continue;
    group = (group << 6) | static_cast<unsigned>(value);
    if (++count == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  // Two left-over characters carry 12 bits, of which the low 4 are dropped: "QQ" gives 16 and 16,
  // group 1040, and 1040 >> 4 is 65, "A". A single one carries only 6 bits and adds nothing.
  if (count == 2) {
    out += static_cast<char>((group >> 4) & 0xFF);
  } else if (count == 3) {
    out += static_cast<char>((group >> 10) & 0xFF);
    out += static_cast<char>((group >> 2) & 0xFF);
  }
  return out;
}

std::string GetSessIdCookie(std::string_view cookie) {
  while (!cookie.empty()) {
    size_t semicolon = cookie.find(';');
    std::string_view piece = cookie.substr(0, semicolon);
    size_t equals = piece.find('=');
    // The name is trimmed because a space usually follows each ";". The first match wins.
    if (equals != std::string_view::npos && Trim(piece.substr(0, equals)) == "SESSID") {
      return std::string(piece.substr(equals + 1));
    }
    if (semicolon == std::string_view::npos) break;
    cookie.remove_prefix(semicolon + 1);
  }
  return {};
}

std::optional<Credentials> ReadCredentials(const std::string* authorization, const std::string* cookie) {
  std::string text;
  if (authorization) {
    if (authorization->size() > kMaxAuthorization || authorization->size() < 6 ||
        !platform::EqualsIgnoreCaseAscii(std::string_view(*authorization).substr(0, 6), "basic ")) {
      return std::nullopt;
    }
    text = authorization->substr(6);
  } else if (cookie) {
    text = GetSessIdCookie(*cookie);
  }
  if (text.empty() || text.size() > kMaxCredentialsText) return std::nullopt;
  std::string decoded = Base64Decode(text.data(), text.size());
  if (decoded.size() > kMaxDecoded) return std::nullopt;
  // Splitting at the first colon lets a password contain colons: "a:b:c" gives user "a" and
  // password "b:c".
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

bool CredentialsMatch(const Credentials& given, std::string_view user, std::string_view password) {
  if (user.empty() || password.empty()) return false;
  // Both comparisons run before they are combined, so a wrong user does not skip the password's.
  bool userMatches = EqualConstantTime(given.user, user);
  bool passwordMatches = EqualConstantTime(given.password, password);
  return userMatches && passwordMatches;
}
