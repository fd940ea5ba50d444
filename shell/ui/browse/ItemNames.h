// Names the view's item commands give and accept: the name of a new folder
// among the rows, and whether a typed name can name one item of a folder.
#pragma once

#include <string>
#include <vector>

// "New Folder" (in the interface's language), else "New Folder (n)" with
// the smallest n from 2 that no name in `names` holds.
std::string UniqueNewFolderName(const std::vector<std::string>& names);

// One path segment a server can hold: not empty, ".", or "..", at most 255
// bytes, no "/", "\", ":" and no control character.
bool IsUsableItemName(const std::string& name);

// A name the server listed that commands may act on: not empty, "." or
// "..", and no "/" or NUL (a "\" or ":" is an ordinary character there).
bool IsListedItemName(const std::string& name);

// The names a question is about, for its end: one quoted name a line, the
// first `shown` of them, then how many more there are ("and 3 more").
std::string NamesForQuestion(const std::vector<std::string>& names, size_t shown = 8);
