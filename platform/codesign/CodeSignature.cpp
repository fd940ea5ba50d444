/*
 * Checks a detached signature over an open file with OpenSSL. The key, the signature and the
 * descriptor are looked at in that order, and the first problem decides the result. After that the
 * key type chooses the path: Ed25519 and Ed448 need the whole message in one call, so the file is
 * mapped, while other keys sign a SHA-256 digest that is fed block by block. Owning pointers free
 * the OpenSSL objects on every return.
 */
#include "platform/codesign/CodeSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace platform {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

std::unique_ptr<EVP_PKEY, KeyFree> ReadPublicKey(std::string_view pem) {
  // The BIO reads the caller's bytes in place, so they must outlive it. The explicit length means
  // the view needs no terminating zero.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, KeyFree>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// Keys that sign the message itself rather than a digest of it.
bool SignsWholeMessage(EVP_PKEY* key) {
  const int id = EVP_PKEY_get_id(key);
  return id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448;
}

}  // namespace

const char* SignatureCheckName(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kValid:
      return "valid";
    case SignatureCheck::kNoPublisherKey:
      return "no publisher key configured";
    case SignatureCheck::kBadKey:
      return "publisher key unreadable";
    case SignatureCheck::kBadSignature:
      return "signature does not verify";
    case SignatureCheck::kReadError:
      return "file unreadable";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

SignatureCheck VerifyDetachedSignature(int fd, std::string_view signature, std::string_view publisherKeyPem) {
  // A key setting of nothing but white space, such as " \n", counts as not configured rather than
  // as unreadable.
  if (publisherKeyPem.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return SignatureCheck::kNoPublisherKey;
  }
  auto key = ReadPublicKey(publisherKeyPem);
  if (!key) return SignatureCheck::kBadKey;
  if (signature.empty()) return SignatureCheck::kBadSignature;
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return SignatureCheck::kReadError;

  std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx) return SignatureCheck::kReadError;
  const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());

  if (SignsWholeMessage(key.get())) {
    // These schemes hash internally, so the digest argument has to stay null.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
      return SignatureCheck::kBadKey;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = nullptr;
    // mmap rejects a length of 0. An empty file is verified through a pointer to a dummy byte with
    // size 0.
    if (size > 0) {
      map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map == MAP_FAILED) return SignatureCheck::kReadError;
    }
    static const unsigned char empty = 0;
    const int ok = EVP_DigestVerify(ctx.get(), sig, signature.size(),
                                    map ? static_cast<const unsigned char*>(map) : &empty, size);
    if (map) munmap(map, size);
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors; both end
    // as kBadSignature.
    return ok == 1 ? SignatureCheck::kValid : SignatureCheck::kBadSignature;
  }

  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return SignatureCheck::kBadKey;
  }
  std::vector<unsigned char> block(1 << 16);
  off_t offset = 0;
  for (;;) {
    // pread keeps its own position. A file of 200000 bytes takes three reads of 65536, one of 3392
    // and a last one that returns 0.
    const ssize_t got = pread(fd, block.data(), block.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return SignatureCheck::kReadError;
    }
    if (got == 0) break;
    if (EVP_DigestVerifyUpdate(ctx.get(), block.data(), static_cast<size_t>(got)) != 1) {
      return SignatureCheck::kReadError;
    }
    offset += got;
  }
  return EVP_DigestVerifyFinal(ctx.get(), sig, signature.size()) == 1 ? SignatureCheck::kValid
                                                                       : SignatureCheck::kBadSignature;
}

}  // namespace platform
