// Who a request says it is: Basic credentials from the "authorization"
// header or the "SESSID" cookie, and how they compare with the settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct Credentials {
  std::string user;
  std::string password;
};

// Lenient Base64 (RFC 4648 alphabet) as the credential reader needs it:
// stops at the first "=" or at the length, skips characters outside the
// alphabet, and a final group of two or three characters gives one or two
// bytes.
std::string Base64Decode(const char* text, size_t length);

// The value of the cookie named exactly "SESSID" in a "cookie" header value;
// empty when there is none.
std::string GetSessIdCookie(std::string_view cookie);

// Credentials of a request from its "authorization" and "cookie" header
// values (null when the header is missing). A present "authorization" header
// that is not Basic gives none, without looking at the cookie.
std::optional<Credentials> ReadCredentials(const std::string* authorization, const std::string* cookie);

// True when user and password equal the expected pair exactly. An empty
// expected user or password never matches, so an unset share or account lets
// nobody in. Compares in time independent of where the texts differ.
bool CredentialsMatch(const Credentials& given, std::string_view user, std::string_view password);
