#pragma once
// Says when a warning about a recurring event is due: at the first occurrence,
// then at most once per interval, covering every occurrence since the last one.
// The caller passes the time, so tests need not wait. Not synchronised: one
// thread records.
#include <chrono>
#include <cstdint>

class RateLimitedWarning {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimitedWarning(Clock::duration interval) : interval_(interval) {}

  // Records one occurrence at `now`. Returns how many occurrences the warning
  // due now covers (this one included), or 0 when no warning is due yet.
  uint64_t record(Clock::time_point now) {
    ++unreported_;
    if (warned_ && now - lastWarning_ < interval_) return 0;
    warned_ = true;
    lastWarning_ = now;
    const uint64_t covered = unreported_;
    unreported_ = 0;
    return covered;
  }

 private:
  Clock::duration interval_;
  Clock::time_point lastWarning_{};
  uint64_t unreported_ = 0;
  bool warned_ = false;
};
