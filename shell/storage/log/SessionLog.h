// The shell's diagnostic log: one text file written by every thread of the
// shell, one leveled line per entry ("INFO: CNodeItemList::load() invoked....").
// Entries made before the file is opened or after it is closed are dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

enum SessionLogLevel { SL_DEBUG = 0, SL_INFO = 1, SL_WARNING = 2, SL_ERROR = 3, SL_FATAL = 4 };

// Creates or truncates the file. A file that another running shell holds (or
// that cannot be created) leaves the shell without a log for this run.
void OpenSessionLog(const std::filesystem::path& path);
// Flushes and closes the file; later entries are dropped.
void CloseSessionLog();
// The log stays bounded: once an entry would take the file past `maxBytes`,
// the file becomes "<name>.1<ext>" (the older ones move on to .2 and up to
// .`keep`, the oldest goes) and the entries go on in a new file. The default
// is 4 MiB and 3 older files.
void SetSessionLogLimit(uintmax_t maxBytes, int keep);
// Writes one entry: the level's prefix, the text, a line end.
void LogText(int level, std::string_view text);
// As LogText; the text gets its prefix and line end added in place.
void LogString(std::string& text, int level);
void LogString(std::string&& text, int level);
