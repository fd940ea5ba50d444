// Text of the agent's stored formats (scrambled settings, the ticket store).
// Their multibyte text is CP932. Text that CP932 cannot hold is kept as UTF-8
// rather than lost; bytes are read back as UTF-8 only when they are valid
// UTF-8 of a text that CP932 could not have held, so text in plain CP932
// always reads as before.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::optional<std::string> Utf8ToAnsi(std::string_view utf8);
std::optional<std::string> AnsiToUtf8(std::string_view ansi);

// Without the white space (space, tab, line ends, vertical tab, form feed) at
// both ends. These bytes never occur inside a CP932 character.
std::string_view TrimBlanks(std::string_view text);
