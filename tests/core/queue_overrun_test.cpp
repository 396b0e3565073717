#include "driver/queue_overrun.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>
#include <string>

#include "driver/rate_limited_warning.h"
#include "statistics/statistics.h"

namespace {

using Clock = RateLimitedWarning::Clock;
using std::chrono::seconds;

TEST(RateLimitedWarningTest, FirstAtOnceThenAtMostOnePerIntervalCoveringTheRest) {
  struct Step {
    int atSecond;
    uint64_t covered;  // 0: no warning due
  };
  const Step steps[] = {
      {0, 1},    // the first occurrence is reported at once
      {1, 0},    {59, 0},
      {60, 3},   // a full interval later: 1 s, 59 s and this one
      {61, 0},   {61, 0},
      {119, 0},  // still inside the interval that began at 60 s
      {500, 4},  // a long quiet spell: the next occurrence reports what waited
      {500, 0},
  };
  RateLimitedWarning warning(seconds(60));
  const Clock::time_point start = Clock::now();
  for (const Step& step : steps) {
    EXPECT_EQ(warning.record(start + seconds(step.atSecond)), step.covered) << "at " << step.atSecond << " s";
  }
}

// Writes the "common" logger into a string for the test's lifetime.
class CommonLogCapture {
 public:
  CommonLogCapture() {
    spdlog::drop("common");
    auto logger = std::make_shared<spdlog::logger>("common", std::make_shared<spdlog::sinks::ostream_sink_mt>(text_));
    logger->set_pattern("%l|%v");
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  ~CommonLogCapture() { spdlog::drop("common"); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(QueueOverrunReporterTest, CountsEveryOverrunAndWarnsOncePerMinute) {
  varnek::Statistics::instance()->resetStatistics();
  CommonLogCapture log;
  QueueOverrunReporter reporter;
  const Clock::time_point start = Clock::now();

  for (int second : {0, 5, 30, 59}) reporter.onOverrun(start + seconds(second), 16777216);
  EXPECT_EQ(countOf(log.text(), "\n"), 1u) << log.text();
  reporter.onOverrun(start + seconds(61), 16777216);

  EXPECT_EQ(varnek::Statistics::instance()->count(varnek::Statistics::QueueOverrun), 5u);
  EXPECT_NE(varnek::Statistics::instance()->getAllLogTypesCounts().find("QueueOverrun: 5 "), std::string::npos);

  const std::string text = log.text();
  EXPECT_EQ(countOf(text, "\n"), 2u) << text;
  EXPECT_EQ(countOf(text, "warning|Kernel packet queue overflowed"), 2u) << text;
  EXPECT_NE(text.find("overflowed 1 time(s) since the last warning"), std::string::npos) << text;
  EXPECT_NE(text.find("overflowed 4 time(s) since the last warning"), std::string::npos) << text;
  // The line tells the operator which key to raise, and from what.
  EXPECT_EQ(countOf(text, "Raise QueueReceiveBuffer in section TOLV"), 2u) << text;
  EXPECT_EQ(countOf(text, "receive buffer 16777216 bytes"), 2u) << text;
  varnek::Statistics::instance()->resetStatistics();
}

}  // namespace
