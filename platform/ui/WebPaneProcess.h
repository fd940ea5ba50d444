// The browser pane whose browser runs in a process of its own
// (CorvaneWebPane), embedded in the dialog through XEmbed. Used by the
// loader (WebPaneLoader.cpp) when the program asked for it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ui/WebPane.h"

namespace platform::ui {

// Where a companion file of the program (the browser library, the browser
// program) is looked for, in order: beside the program (the program
// folder), then BUILD_PATH, where the build made it (null: nowhere else).
std::vector<std::string> CompanionPaths(const std::string& name, const char* buildPath);
// Null (the reason in the log) when the display is not an X11 one or the
// browser's program is not found.
IWebPane* CreateProcessWebPane(const WebPaneOptions& options);
// GDK probes the display's GL when it starts, only to choose its visuals,
// and so maps the system's GL driver (Mesa's software one brings LLVM: some
// 45 MB) into a program that draws no GL of its own. With the browser in a
// process of its own the program needs none: this turns GDK's GL off for
// the toolkit's start (on X11, unless the user set GDK_GL), and
// TakeBackGlSetting, once the toolkit has started, takes the setting out of
// the environment again, so that every program started from here (the
// browser process too) has GL as usual.
void KeepGlOutOfThisProcess();
void TakeBackGlSetting();
// The page schemes the program registered, served to every browser process.
std::map<std::string, PageServer>& PageSchemes();
// Tells the browser processes that run of a scheme registered after they
// started.
void AddSchemeToBrowserProcesses(const std::string& scheme);

}  // namespace platform::ui
