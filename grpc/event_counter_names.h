#pragma once
// The event counters by name, for the operator's status.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnek {

class Statistics;

// Every counter, zero or not, in declaration order, under the names of the
// status line.
std::vector<std::pair<std::string, uint64_t>> eventCounterValues(const Statistics& counters);

}  // namespace varnek
