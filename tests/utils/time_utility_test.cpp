/*
 * Tests TimeUtility's zone shifts under a fixed time zone and its UTC formatting with a fallback
 * text. TimeZoneTest saves TZ in SetUp, sets a zone three hours east of UTC, and restores or
 * unsets it in TearDown. Both steps call tzset so the C library rereads the variable.
 */
#include "utils/time_utility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {
using varnek::TimeUtility;
using varnek::TimeZone;

// Runs the test in a fixed zone three hours east of UTC, without daylight saving.
class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer that getenv returned.
    const char* previous = std::getenv("TZ");
    if (previous) m_previous = previous;
    m_hadPrevious = previous != nullptr;
    setenv("TZ", "TST-3", 1);
    tzset();
  }
  void TearDown() override {
    if (m_hadPrevious)
      setenv("TZ", m_previous.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string m_previous;
  bool m_hadPrevious = false;
};

TEST_F(TimeZoneTest, ShiftsBetweenUtcAndLocal) {
  const std::time_t t = 1700000000;
  // UtcToLocal splits t into UTC fields, and mktime reads them as local time, which runs 3 hours
  // ahead. The result is therefore t - 10800; LocalToUtc gives t + 10800.
  EXPECT_EQ(TimeUtility::convertTimeZone(t, TimeZone::UtcToLocal), t - 3 * 3600);
  EXPECT_EQ(TimeUtility::convertTimeZone(t, TimeZone::LocalToUtc), t + 3 * 3600);
  // Values outside the enum's two members fall through the switch and return the input unchanged.
  EXPECT_EQ(TimeUtility::convertTimeZone(t, static_cast<TimeZone>(2)), t);
  EXPECT_EQ(TimeUtility::convertTimeZone(t, static_cast<TimeZone>(255)), t);
}

TEST_F(TimeZoneTest, TimePointShiftDropsSubSeconds) {
  const auto point = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
                     std::chrono::milliseconds(750);
  const auto shifted = TimeUtility::convertTimeZone(point, TimeZone::LocalToUtc);
  // The 750 ms are truncated before the shift, leaving 1700000000 + 10800 whole seconds.
  EXPECT_EQ(shifted, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + 3 * 3600)));
  const auto unchanged = TimeUtility::convertTimeZone(point, static_cast<TimeZone>(9));
  EXPECT_EQ(unchanged, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
}

TEST(TimeUtilityTest, FormatsUtcOrFallsBack) {
  // 0 and -1 are both non-positive, so the fallback is returned without formatting.
  EXPECT_EQ(TimeUtility::timeToString(0, "%Y", "never"), "never");
  EXPECT_EQ(TimeUtility::timeToString(-1, "%Y", "never"), "never");
  // 86400 + 3661 is one day plus 1 h 1 min 1 s after the epoch, formatted in UTC.
  EXPECT_EQ(TimeUtility::timeToString(86400 + 3661, "%Y-%m-%d %H:%M:%S", "never"), "1970-01-02 01:01:01");
  const auto point = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) +
                     std::chrono::milliseconds(999);
  // The 999 ms are dropped, not rounded up to the next second.
  EXPECT_EQ(TimeUtility::systemClockTimePointToString(point, "%Y-%m-%dT%H:%M:%S", "-"), "2023-11-14T22:13:20");
  // A default time point is the epoch, i.e. 0 seconds, which gives the fallback.
  EXPECT_EQ(TimeUtility::systemClockTimePointToString({}, "%Y", "-"), "-");
}

}  // namespace
