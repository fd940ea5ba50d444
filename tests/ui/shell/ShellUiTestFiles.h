// What the tests that start CorvaneShell as a program share: where it lies,
// where the screenshots go, the files it keeps, and a count of texts in them.
#pragma once

#include <filesystem>
#include <string>

#include "platform/fs/Locations.h"

namespace shelltest {

inline const std::string kShell = CORVANE_BINARY_DIR "/shell/ui/program/CorvaneShell";
inline const std::filesystem::path kShots = CORVANE_BINARY_DIR "/screenshots";

inline std::filesystem::path NodeListPath() {
  return platform::Locations::ConfigHome() / "Corvane/Shell/CorvaneShellNodeConf.dat";
}
inline std::filesystem::path SessionLogPath() {
  return platform::Locations::StateHome() / "Corvane/Shell/CorvaneShellSessionLog.txt";
}

// How often `what` stands in `text` (overlaps counted).
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace shelltest
