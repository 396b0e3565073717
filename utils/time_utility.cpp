/*
 * Shifts time values between UTC and local time, and formats times in UTC with a fallback text.
 * The time-point overloads truncate to whole seconds and delegate to the time_t versions.
 */
#include "utils/time_utility.h"

#include <array>

namespace varnek {

std::time_t TimeUtility::convertTimeZone(std::time_t seconds, TimeZone zone) {
  std::tm parts{};
  switch (zone) {
    case TimeZone::UtcToLocal:
      // The time is split into UTC fields. tm_isdst = -1 lets mktime decide daylight saving when
      // it reads those fields as local time.
      if (!gmtime_r(&seconds, &parts)) return seconds;
      parts.tm_isdst = -1;
      return mktime(&parts);
    case TimeZone::LocalToUtc:
      if (!localtime_r(&seconds, &parts)) return seconds;
      // timegm reads the local fields as UTC, e.g. under UTC+3 a time comes back 10800 s later.
      return timegm(&parts);
  }
  // Reached for any value other than the two named zones, and returns the time unchanged.
  return seconds;
}

TimeUtility::TimePoint TimeUtility::convertTimeZone(const TimePoint& time, TimeZone zone) {
  // duration_cast truncates toward zero, so 750 ms are dropped, and a time before the epoch moves
  // toward it.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
  const std::time_t shifted = convertTimeZone(static_cast<std::time_t>(seconds.count()), zone);
  return TimePoint(std::chrono::seconds(shifted));
}

std::string TimeUtility::timeToString(std::time_t seconds, const std::string& format,
                                      const std::string& fallback) {
  // The epoch itself and earlier times count as unset and give the fallback.
  if (seconds <= 0) return fallback;
  std::tm parts{};
  if (!gmtime_r(&seconds, &parts)) return fallback;
  std::array<char, 256> buffer{};
  const size_t length = std::strftime(buffer.data(), buffer.size(), format.c_str(), &parts);
  // strftime gives 0 both for an empty result and for one that does not fit.
  if (length == 0 && !format.empty()) return fallback;
  return std::string(buffer.data(), length);
}

std::string TimeUtility::systemClockTimePointToString(const TimePoint& time, const std::string& format,
                                                      const std::string& fallback) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch());
  return timeToString(static_cast<std::time_t>(seconds.count()), format, fallback);
}

}  // namespace varnek
