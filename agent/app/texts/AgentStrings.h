// The agent's string table: the texts of its windows and message boxes by id,
// in English and Japanese (the language of the user interface; any other
// language reads English). 102-113 the signup wizard, 119-133 the settings
// page, 140 to 143 the settings page's own additions (the main window's
// table of AgentDlgLogic holds 116-134).
#pragma once

#include <string>

// "" for an id outside the table.
std::string LoadAgentString(int id, const std::string& language);

// The settings page's answer to Save without changes.
inline constexpr int kNothingChanged = 142;
// ... and to a save that failed.
inline constexpr int kSaveFailed = 143;
