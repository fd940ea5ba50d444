/*
 * Routes the toolkit's assertions to one log function, held in an atomic pointer because an
 * assertion may fail on any thread. Installing stores that pointer, then the handler, which
 * formats each assertion as a single line.
 */
#include "platform/ui/ToolkitAssertions.h"

#include <wx/debug.h>
#include <wx/string.h>

#include <atomic>

namespace {

std::atomic<void (*)(const std::string&)> assertionLog{nullptr};

void OnAssertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                 const wxString& message) {
  if (auto log = assertionLog.load())
    log(ToolkitAssertionLine(file.utf8_string(), line, function.utf8_string(), condition.utf8_string(),
                             message.utf8_string()));
}

}  // namespace

std::string ToolkitAssertionLine(const std::string& file, int line, const std::string& function,
                                 const std::string& condition, const std::string& message) {
  std::string text = "wx: assertion \"" + condition + "\" failed in " + function + "() at " + file + ":" +
                     std::to_string(line);
  if (!message.empty()) text += ": " + message;
  return text;
}

void LogToolkitAssertions(void (*log)(const std::string& line)) {
  // Stored before the handler is installed, so the first assertion to reach it already finds the
  // log.
  assertionLog = log;
  wxSetAssertHandler(&OnAssertion);
}
