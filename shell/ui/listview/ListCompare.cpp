/*
 * Orders cell texts by what they mean and finds the column under a click, using nothing but its
 * arguments. Names are compared byte by byte; sizes and dates are first parsed into 64-bit
 * numbers. The comparers return only -1, 0 or 1, so a caller can turn the order round by negating
 * the result.
 */
#include "shell/ui/listview/ListCompare.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Bytes from 0x80 up are left alone, so the parts of a UTF-8 character are never changed by the
// locale's tolower().
int Fold(unsigned char c) { return c < 0x80 ? std::tolower(c) : c; }

int Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

int CompareTextKeys(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int d = Fold(static_cast<unsigned char>(a[i])) - Fold(static_cast<unsigned char>(b[i]));
    if (d != 0) return d < 0 ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  // Reached only when the texts differ in nothing but case: "Ab" comes before "ab" because 'A' is
  // the smaller byte.
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int64_t SizeKey(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kLimit = INT64_MAX / 1024 / 10;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > kLimit) break;  // beyond any real size: keep what was read
    value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  // The unit must be the last two characters, in capitals: "5 KB" gives 5120, while "1000 B" stays
  // 1000.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "KB") value *= 1024;
  return value;
}

int CompareSizeKeys(std::string_view a, std::string_view b) {
  int64_t x = SizeKey(a), y = SizeKey(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

std::optional<int64_t> DateKey(std::string_view text) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  // sscanf() needs a terminated string, which a string_view does not promise.
  std::string s(text.substr(0, 256));
  char weekday[4] = {}, month[64] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  int mon = 0;  // an unknown month name counts as January
  // Receives the number of characters read, so that the numeric form is accepted only if nothing
  // but spaces follows it.
  int used = 0;
  // WebDAV's "Tue, 15 Nov 1994 08:12:31 GMT", or the online disk's
  // "2026-12-17 10:58:08".
  if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%n", &year, &mon, &day, &hour, &minute, &second, &used) == 6 &&
      s.find_first_not_of(' ', static_cast<size_t>(used)) == std::string::npos) {
    if (mon < 1 || mon > 12) return std::nullopt;
    // tm counts months from 0, so a numeric 12 becomes 11, the same value that "Dec" gets from the
    // table.
    --mon;
  } else if (std::sscanf(s.c_str(), "%3s, %d %63s %d %d:%d:%d", weekday, &day, month, &year, &hour, &minute,
                         &second) == 7) {
    for (int m = 0; m < 12; ++m) {
      if (std::strlen(month) >= 3 && Fold(static_cast<unsigned char>(month[0])) == kMonths[m][0] &&
          Fold(static_cast<unsigned char>(month[1])) == kMonths[m][1] &&
          Fold(static_cast<unsigned char>(month[2])) == kMonths[m][2])
        mon = m;
    }
  } else {
    return std::nullopt;
  }
  if (year < 1900 || year > 9999 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  std::tm check = tm;
  // timegm() reads the fields as UTC and normalises them in place: 31 February 2023 turns into 3
  // March, which no longer matches the copy and is rejected.
  time_t t = timegm(&tm);
  // A day past the month's end is no date.
  if (tm.tm_mday != check.tm_mday || tm.tm_mon != check.tm_mon) return std::nullopt;
  return static_cast<int64_t>(t);
}

int CompareDateKeys(std::string_view a, std::string_view b) {
  auto x = DateKey(a), y = DateKey(b);
  // Years are limited to 1900 through 9999, so the difference cannot overflow.
  if (x && y) return Sign(*x - *y);
  if (x) return 1;
  if (y) return -1;
  return 0;
}

int HitEditableColumn(int x, const std::vector<int>& columnWidths, const std::vector<int>& textWidths) {
  int start = 0;
  for (size_t c = 0; c < columnWidths.size(); ++c) {
    int text = c < textWidths.size() ? textWidths[c] : 0;
    // With columns 100 and 80 wide and texts of 30 and 40, x = 45 hits column 0, x = 60 hits
    // nothing and x = 110 hits column 1.
    if (x >= start && x < start + text + 20) return static_cast<int>(c);
    start += columnWidths[c];
  }
  return -1;
}
