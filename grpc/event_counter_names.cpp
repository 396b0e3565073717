/*
 * Pairs each statistics counter with its status name, in counter order.
 */
#include "grpc/event_counter_names.h"

#include <iterator>

#include "statistics/statistics.h"

namespace varnek {

namespace {

// Indexed by Statistics::Counter.
constexpr const char* kNames[] = {
    "Fragment", "SmallMTU", "AntiReplay", "SPINotFound", "InSpadNotFound", "OutSpadNotFound",
    "DecFail",  "DF1",      "DF2",        "DF3",         "DF4",            "DF5",
    "DF6",      "DF7",      "DFCheck",    "DFMatch",     "EncFail",        "InReject",
    "OutReject", "DiscardNonIPv4", "NotSecure", "QueueOverrun", "Unreadable",
};
// Catches a counter added without a name; the names must still be kept in the enum's order by
// hand.
static_assert(std::size(kNames) == Statistics::CounterCount, "a counter without a name");

}  // namespace

std::vector<std::pair<std::string, uint64_t>> eventCounterValues(const Statistics& counters) {
  std::vector<std::pair<std::string, uint64_t>> values;
  values.reserve(Statistics::CounterCount);
  for (int i = 0; i < Statistics::CounterCount; ++i)
    values.emplace_back(kNames[i], counters.count(static_cast<Statistics::Counter>(i)));
  return values;
}

}  // namespace varnek
