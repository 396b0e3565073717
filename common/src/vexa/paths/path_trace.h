#pragma once
// Trace lines of the packet paths, written to the worker's trace buffer only
// while the worker's trace flag is set.
#include <fmt/format.h>

#include <string>
#include <utility>

#include "utils/ip_utils.h"
#include "vexa/packet/packet_trace.h"

namespace vexa::paths {

inline std::string dotted(uint32_t networkOrder) { return IpUtils::toString(networkOrder, NETWORK_ORDER); }

template <typename... Args>
void trace(uint32_t worker, fmt::format_string<Args...> format, Args&&... args) {
  if (!workerTraceFlag(worker)) return;
  workerTrace(worker) << fmt::format(format, std::forward<Args>(args)...);
}

}  // namespace vexa::paths
