#include "platform/ui/ToolkitAssertions.h"

#include <gtest/gtest.h>
#include <wx/debug.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex linesMutex;
std::vector<std::string> lines;

void Collect(const std::string& line) {
  std::lock_guard<std::mutex> lock(linesMutex);
  lines.push_back(line);
}

// Without the log the toolkit's own handler takes an assertion: a debug
// dialog in a program, which holds it (and a test run) until someone answers.
TEST(ToolkitAssertions, AreLoggedAndTheProgramGoesOn) {
  LogToolkitAssertions(&Collect);
  wxFAIL_MSG("the rows are gone");
  std::thread([] { wxASSERT_MSG(1 + 1 == 3, "counted on another thread"); }).join();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("ToolkitAssertionsTest.cpp:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(": the rows are gone"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"1 + 1 == 3\" failed"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find(": counted on another thread"), std::string::npos) << lines[1];
  EXPECT_EQ(ToolkitAssertionLine("clipbrd.cpp", 90, "OnDone", "clipboard == ms_clipboard", ""),
            "wx: assertion \"clipboard == ms_clipboard\" failed in OnDone() at clipbrd.cpp:90");
}

}  // namespace
