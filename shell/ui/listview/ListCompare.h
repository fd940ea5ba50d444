// The comparers of the list view base on cell texts, without a window:
// text (case-insensitive), size ("5 KB", "1000 B") and date (the RFC 1123
// form WebDAV servers send). Each returns <0, 0 or >0 for ascending order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Case-insensitive (ASCII letters) over the whole texts, a text before the
// longer texts it begins; texts equal that way compare by their bytes. A
// strict weak order.
int CompareTextKeys(std::string_view a, std::string_view b);
// The decimal number at the start of the text, times 1024 when the text ends
// with "KB"; 0 when unreadable. 64-bit: sizes of many GiB compare right.
int64_t SizeKey(std::string_view text);
int CompareSizeKeys(std::string_view a, std::string_view b);
// Seconds since 1970 of "Wdy, DD Mon YYYY HH:MM:SS ..." (UTC), or nothing
// when it is not a date from the year 1900 on.
std::optional<int64_t> DateKey(std::string_view text);
// Dates in time order; a date sorts after a text that is none.
int CompareDateKeys(std::string_view a, std::string_view b);

// Which column a click at x (relative to the list's origin) opens for
// editing: the column whose start (sum of the widths before it) is at or
// left of x and whose start + text width + 20 is right of x; -1 for none.
int HitEditableColumn(int x, const std::vector<int>& columnWidths, const std::vector<int>& textWidths);
