// Test fixture: a software publisher whose key pair the openssl program makes
// and who signs files the way a release is signed (detached, FILE.sig).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace standin {

namespace fs = std::filesystem;

// kind: "rsa", "ec" or "ed25519".
class Publisher {
 public:
  Publisher(const fs::path& folder, const std::string& kind = "ed25519") : key_(folder / "publisher.key"), kind_(kind) {
    fs::create_directories(folder);
    std::vector<std::string> gen = {"openssl", "genpkey", "-out", key_.string()};
    if (kind == "rsa") gen.insert(gen.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    if (kind == "ec") gen.insert(gen.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    if (kind == "ed25519") gen.insert(gen.end(), {"-algorithm", "ED25519"});
    const fs::path pub = folder / "publisher.pub";
    if (testsupport::Run(gen).exitCode != 0 ||
        testsupport::Run({"openssl", "pkey", "-in", key_.string(), "-pubout", "-out", pub.string()}).exitCode != 0) {
      throw std::runtime_error("openssl could not make a key pair");
    }
    publicPem = testsupport::ReadFile(pub);
  }
  // Signs the file into FILE.sig and returns the signature's bytes.
  std::string Sign(const fs::path& file) const {
    const std::string sig = file.string() + ".sig";
    std::vector<std::string> argv = {"openssl", "dgst", "-sha256", "-sign", key_.string(), "-out", sig, file.string()};
    if (kind_ == "ed25519") {
      argv = {"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key_.string(), "-in", file.string(), "-out", sig};
    }
    if (testsupport::Run(argv).exitCode != 0) throw std::runtime_error("openssl could not sign " + file.string());
    return testsupport::ReadFile(sig);
  }
  std::string publicPem;

 private:
  fs::path key_;
  std::string kind_;
};

}  // namespace standin
