// The encrypted container format: an 8-byte magic block ("TX" and six zero
// bytes) and the zero-padded payload, all Blowfish-ECB with the little-endian
// block order of BlowFish.h. No length, no checksum. The shell's node list
// (BlowFishIO) and the agent's ticket store are written in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The magic block and the payload enciphered under `key` (empty for an empty
// key), and the way back.
std::string SealContainer(const std::vector<uint8_t>& key, const void* data, size_t length);
enum class OpenResult { Ok, BadMagic, NotWholeBlocks };
OpenResult OpenContainer(const std::vector<uint8_t>& key, std::string_view file, std::string& payload);
