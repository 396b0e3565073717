#pragma once
// What the capture thread does when the kernel reports that the queue socket
// overflowed (ENOBUFS): packets were lost before capture. Every overrun is
// counted; the common log gets at most one warning a minute.
#include <chrono>
#include <cstdint>

#include "driver/rate_limited_warning.h"

class QueueOverrunReporter {
 public:
  using Clock = RateLimitedWarning::Clock;
  static constexpr Clock::duration kWarningInterval = std::chrono::minutes(1);

  // `bufferBytes`: the socket's receive buffer as the kernel reports it, for the warning.
  void onOverrun(Clock::time_point now, uint32_t bufferBytes);

 private:
  RateLimitedWarning warning_{kWarningInterval};
};
