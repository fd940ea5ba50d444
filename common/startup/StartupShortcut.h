// The agent's logon entry: a desktop entry "user@example.com.desktop" in the
// user's autostart folder, copied from the master copy of the same name in
// the agent's folder of the user's data folder (<data>/Corvane/Agent). The
// agent and the package runner keep it with the same routine.
#pragma once

#include <filesystem>
#include <string_view>

namespace startup {

inline constexpr std::string_view kStartupShortcutName = "user@example.com.desktop";

// <autostart>/user@example.com.desktop and <data>/Corvane/Agent/user@example.com.desktop.
std::filesystem::path StartupShortcutPath();
std::filesystem::path StartupShortcutMasterCopy();

// Removes the logon entry when the user left it as it was made (a regular
// file of this user that the user may write); one the user made read-only,
// a link or a folder is neither deleted nor overwritten. Then, when
// `copyMasterCopy` is set, copies the master copy there, overwriting; a
// missing master copy is first made from `masterTemplate` (the entry the
// package installs) when that is given. Nothing is reported.
void RefreshStartupShortcut(bool copyMasterCopy, const std::filesystem::path& masterTemplate = {});

}  // namespace startup
