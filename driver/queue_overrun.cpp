/*
 * Counts every kernel queue overrun and logs a rate-limited warning that states how many overruns
 * it covers.
 */
#include "driver/queue_overrun.h"

#include <fmt/format.h>

#include "config/tolv_setting.h"
#include "logging/log.h"
#include "statistics/statistics.h"

void QueueOverrunReporter::onOverrun(Clock::time_point now, uint32_t bufferBytes) {
  varnek::Statistics::instance()->recordQueueOverrun();
  // Checked before any formatting: a flood of overruns costs one counter each.
  const uint64_t covered = warning_.record(now);
  // Example: the first overrun logs 1, five more within the minute return 0, and the next one
  // after it logs 6.
  if (covered == 0) return;
  logCommons(LOG_WARN,
             fmt::format("Kernel packet queue overflowed {} time(s) since the last warning: packets were lost "
                         "before capture (socket receive buffer {} bytes). Raise {} in section TOLV of the "
                         "settings file.",
                         covered, bufferBytes, kQueueReceiveBufferKey));
}
