#pragma once
// Time-zone shifts and time formatting.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace varnek {

enum class TimeZone : uint8_t {
  // Read the time as UTC and rebuild it as local time.
  UtcToLocal = 0,
  // Read the time as local time and rebuild it as UTC.
  LocalToUtc = 1,
};

class TimeUtility {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Any zone other than the two named ones leaves the time unchanged.
  static std::time_t convertTimeZone(std::time_t seconds, TimeZone zone);
  // Whole-second resolution: the sub-second part is dropped.
  static TimePoint convertTimeZone(const TimePoint& time, TimeZone zone);
  // A non-positive time gives `fallback`; otherwise UTC formatted with strftime.
  static std::string timeToString(std::time_t seconds, const std::string& format,
                                  const std::string& fallback);
  static std::string systemClockTimePointToString(const TimePoint& time, const std::string& format,
                                                  const std::string& fallback);
};

}  // namespace varnek
