// The agent's string table: the texts of its windows and message boxes by id,
// in English and Japanese (the language of the user interface; any other
// language reads English). 102-113 the signup wizard, 119-135 the settings
// page (134 and 135 are the agent's own additions).
#pragma once

#include <string>

// "" for an id outside the table.
std::string LoadAgentString(int id, const std::string& language);
