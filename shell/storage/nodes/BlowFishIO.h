// The encrypted file of the shell's node list: the container format of
// common/BlowFishContainer.h in a file, under the node list's key, with the
// failures written to the session log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/BlowFishContainer.h"

class BlowFishIO {
 public:
  // The container key when the setting "NodeListKey" is not given. Files are
  // readable only under the key they were written with.
  static constexpr std::string_view kDefaultKeyHex = "3b8e51d0c6a9f274";

  BlowFishIO();  // the default key
  explicit BlowFishIO(std::vector<uint8_t> key);
  // The key from the setting "NodeListKey" (section "KeyInfo", 16 hexadecimal
  // digits) of the given settings file; the default key when it is missing or
  // not 16 hexadecimal digits.
  static BlowFishIO FromSetting(const std::filesystem::path& settingsFile);

  // Writes `data` as a container to a temporary file that then replaces `path`
  // (mode 0600). 0 on success; 1, with the old file whole, when any step
  // fails. Length 0 removes the file (0 also when there was none).
  int save(const std::filesystem::path& path, const void* data, size_t length) const;
  // Reads the container: 0 with the deciphered payload (its length a multiple
  // of 8, zero padding included; data.c_str() ends it with a zero byte); 1 with
  // `data` unchanged when the file cannot be read, its first block is not the
  // magic under this key, or its payload is not whole blocks.
  int load(const std::filesystem::path& path, std::string& data) const;

  const std::vector<uint8_t>& key() const { return key_; }

 private:
  std::vector<uint8_t> key_;
};
