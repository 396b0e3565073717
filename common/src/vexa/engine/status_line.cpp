// The periodic status line.
#include <cstdio>
#include <string>

#include "logging/log.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/metrics_file.h"

namespace {
// DisplayStatus builds a line only on every 20th call; the other calls return an empty string and
// log nothing.
constexpr uint8_t kTicksPerStatusLine = 20;

// Formats into a 256-byte stack buffer; snprintf truncates anything longer, so each piece is
// capped at 255 characters.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
  char text[256];
  std::snprintf(text, sizeof(text), pattern, args...);
  return text;
}

// Narrows to unsigned to match the %u conversions, so counts above 4294967295 wrap.
unsigned u(uint64_t value) { return static_cast<unsigned>(value); }
}  // namespace

std::string CVEXA_Main::statusLine() {
  // The table sizes are read with every worker lock held, like any other table
  // access from outside the workers (the control service changes them meanwhile).
  std::lock_guard<ScopeLock> guard(*scopeLock_);
  std::string line;
  // A missing packet queue, nav or trafficStatistics contributes 0 to its column instead of being
  // dereferenced.
  line += format("Status: %-6u UserIP: %-5u QLen: %-5u", u(statusCount), u(tables.peerIdMap().size()),
                 u(packetQueue != nullptr ? packetQueue->getQueueCount() : 0));
  line += format(" Total: %-10u Route: %-5u", u(totalPackets), u(fakeRouter.size()));
  line += format(" State: %-6u", u(policyChangeCount));
  line += format(" NNR: %-5u V: %-5u", u(nav ? nav->getNNRTreeCount() : 0), u(nav ? nav->GetVTreeCount() : 0));
  line += format(" VIP: %-6u + %-6u TrafficMap: %-6u", u(nav ? nav->getVipFreeCount() : 0),
                 u(nav ? nav->getVipUseCount() : 0),
                 u(trafficStatistics ? trafficStatistics->getTrafficMapSize() : 0));
  line += format(" SPINUM: %-5u HIS: %-5u HOS: %-5u GIS: %-5u GOS: %-5u SIS: %-5u SOS: %-5u DIS: %-5u DOS: %-5u",
                 u(tables.spiBankSize()), u(tables.priorityInbound().size()), u(tables.priorityOutbound().size()),
                 u(tables.generalInbound().size()), u(tables.generalOutbound().size()),
                 u(tables.srcInboundTable().size()), u(tables.srcOutboundTable().size()),
                 u(tables.dstInboundTable().size()), u(tables.dstOutboundTable().size()));
  line += " [BHV " + eventCounters->getAllLogTypesCounts() + "]";
  return line;
}

std::string CVEXA_Main::DisplayStatus() {
  // Example: with statusTicks_ at 19 the increment reaches 20, so the counter resets to 0 and a
  // line is built; from 0 to 18 the call returns early.
  if (++statusTicks_ < kTicksPerStatusLine) return {};
  statusTicks_ = 0;
  // The count is bumped before statusLine reads it, so each line shows its own sequence number.
  statusCount.fetch_add(1, std::memory_order_relaxed);
  // The scope lock is taken and released inside statusLine, so logging and the metrics write below
  // run without the worker locks held.
  std::string line = statusLine();
  logStatus(LOG_INFO, line);
  writeMetricsFile(*this);
  return line;
}
