// The toolkit's assertions in a program: written to the program's log, after
// which the program goes on. The toolkit's own handler would stop a person's
// program with a debug dialog (and a window test for good).
#pragma once

#include <string>

// From now on every assertion of the toolkit, on any thread, is handed to
// `log` (not null) as one line; `log` must be callable from any thread.
void LogToolkitAssertions(void (*log)(const std::string& line));

// The line for an assertion: where it failed, what, and the toolkit's text.
std::string ToolkitAssertionLine(const std::string& file, int line, const std::string& function,
                                 const std::string& condition, const std::string& message);
