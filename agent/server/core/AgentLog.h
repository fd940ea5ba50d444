// The agent's diagnostic log "cvagent.log": one line per event with local time,
// level and the tag "[Corvane@Windows]", written only for levels that share a
// bit with LogMask. Every thread logs through WriteLog; lines never interleave.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "platform/sync/Clock.h"

// Levels in use: 1 for ordinary events, 0x100000 for relay account details.
constexpr uint32_t LOG_EVENT = 0x000001;
constexpr uint32_t LOG_RELAY_DETAIL = 0x100000;

// Set from the setting "LogMask" (hexadecimal text, default "0000001").
extern std::atomic<uint32_t> LogMask;

// Keeps the path (and the clock that stamps the lines); call once before the
// first WriteLog.
void InitLog(const std::filesystem::path& path, platform::Clock& clock = platform::Clock::System());

// printf-style message in UTF-8; cut to 511 UTF-16 units. A file that cannot
// be opened loses the line; nothing reaches the caller.
void WriteLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
