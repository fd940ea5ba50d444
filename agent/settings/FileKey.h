// The key record of the agent's encrypted files (the ticket store).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// The ticket store's key when the setting "TicketKey" is not given.
inline constexpr std::string_view kDefaultTicketKeyHex = "e1c86f0a2b97d453";

struct FileKey {
  static constexpr int kMaxBytes = 128;
  uint8_t bytes[kMaxBytes] = {};
  int length = 0;  // key bytes used

  FileKey() = default;
  explicit FileKey(const std::vector<uint8_t>& key) {
    length = static_cast<int>(key.size() < kMaxBytes ? key.size() : kMaxBytes);
    if (length > 0) std::memcpy(bytes, key.data(), static_cast<size_t>(length));
  }
};
