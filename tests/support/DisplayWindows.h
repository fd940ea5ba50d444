// The windows on a test's display as xdotool sees them: those titled so,
// and the one the window manager gave the keyboard. Keys sent before a
// window has the keyboard go elsewhere: tests wait for that first.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testsupport {

// The shown windows whose title matches `pattern` (a regular expression).
inline std::vector<std::string> WindowsNamed(const std::string& pattern) {
  auto r = Run({"xdotool", "search", "--onlyvisible", "--name", pattern}, "", std::chrono::seconds(10));
  std::vector<std::string> ids;
  std::istringstream in(r.out);
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

// The window with the keyboard ("" when none has it).
inline std::string ActiveWindow() {
  auto r = Run({"xdotool", "getactivewindow"}, "", std::chrono::seconds(10));
  std::istringstream in(r.out);
  std::string id;
  in >> id;
  return id;
}

}  // namespace testsupport
