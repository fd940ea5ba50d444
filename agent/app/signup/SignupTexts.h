// The signup wizard's texts of the string table, in English and Japanese
// (the language of the user interface; any other language reads English).
#pragma once

#include <string>

// "" for an id outside the table.
std::string LoadSignupString(int id, const std::string& language);
