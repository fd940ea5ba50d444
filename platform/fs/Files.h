// Whole-file reading and the safe save used for every file that must not be
// lost: the data goes to a temporary file beside the target, every write is
// checked and synced, and only then is it renamed over the old file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// Returns false (and leaves any old file whole) when any step fails. `mode` is
// applied to the new file before data is written, so secrets never sit in a
// file others can read.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// Writes all bytes to a descriptor, retrying short writes and EINTR.
bool WriteAll(int fd, const void* data, size_t size);
// The same for a socket, where a peer that has gone gives false rather than
// SIGPIPE.
bool SendAll(int fd, const void* data, size_t size);

}  // namespace platform
