// Opens a local file with the desktop's default handler for its content
// type (the MIME defaults of the user's desktop, read through GIO). The file
// itself is never run: the handler's program is started with the file as
// its argument, also when the file is executable.
#pragma once

#include <sys/types.h>

#include <string>

// Starts the default handler of the file's content type with the file. On
// success *process (when given) is the started program's process, a child
// of this process that the caller reaps, or 0 when the desktop started the
// handler itself (an application activated over the session bus). false,
// with the cause in *error, when the type has no handler or the handler
// cannot be started.
bool OpenWithDesktopHandler(const std::string& path, pid_t* process, std::string* error);
