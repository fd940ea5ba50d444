// The start-up figures of a window program for the benchmark (bench/shell-start): the time from
// the process's start (as the system recorded it) to now, and the resident
// memory now. Shared by the shell and the bench's bare list program.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace shellbench {

// Milliseconds since the process started.
inline double MillisecondsSinceStart() {
  FILE* f = std::fopen("/proc/self/stat", "r");
  if (!f) return -1;
  char buffer[4096] = {};
  size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = 0;
  // Field 22 (start time in clock ticks since boot) follows the ")" of the name.
  const char* p = std::strrchr(buffer, ')');
  if (!p) return -1;
  unsigned long long start = 0;
  int field = 2;
  for (const char* s = p + 1; *s && field < 22; ++s)
    if (*s == ' ' && ++field == 22) start = std::strtoull(s + 1, nullptr, 10);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - static_cast<double>(start) / ticks) * 1000.0;
}

// Resident memory in KiB (VmRSS).
inline long ResidentKilobytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kb;
}

// Appends "<ms> <kb>" to the file.
inline void WriteReport(const char* path) {
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%.1f %ld\n", MillisecondsSinceStart(), ResidentKilobytes());
    std::fclose(f);
  }
}

}  // namespace shellbench
