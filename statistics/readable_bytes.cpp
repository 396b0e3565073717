/*
 * Shortens a byte count by dividing by 1024 until it is below 1024 or the unit is YB: 1536 gives
 * "1.5KB".
 */
#include "statistics/readable_bytes.h"

#include <cmath>
#include <cstdio>

std::string readable_bytes(unsigned long n) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  constexpr size_t kLast = std::size(kUnits) - 1;
  double d = static_cast<double>(n);
  size_t unit = 0;
  while (d >= 1024 && unit < kLast) {
    d /= 1024;
    ++unit;
  }
  char text[32];
  // A whole quotient prints with no decimals, so 2048 gives "2KB".
  if (d == std::floor(d))
    std::snprintf(text, sizeof text, "%d%s", static_cast<int>(d), kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f%s", d, kUnits[unit]);
  return text;
}
