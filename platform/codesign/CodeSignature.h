// Code signatures of downloaded programs and packages: a detached signature
// (the bytes `openssl dgst -sha256 -sign KEY -out FILE.sig FILE` writes, or an
// Ed25519 signature of the whole file) checked against the publisher's public
// key in PEM form. Without a publisher key nothing verifies, so nothing that
// was downloaded can be started.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class SignatureCheck {
  kValid,
  kNoPublisherKey,  // no key configured
  kBadKey,          // the configured key does not parse as a PEM public key
  kBadSignature,    // the signature does not match the file under that key
  kReadError,       // the file could not be read
};

const char* SignatureCheckName(SignatureCheck check);

// Reads the file through `fd` from its first byte (the descriptor's offset is
// left alone), so the caller checks exactly the file it keeps open and later
// starts.
SignatureCheck VerifyDetachedSignature(int fd, std::string_view signature, std::string_view publisherKeyPem);

}  // namespace platform
