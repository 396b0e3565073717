#pragma once
// Trace lines of the packet paths, written to the worker's trace buffer only
// while the worker's trace flag is set. Arguments are formatted only then:
// an address is passed as a Dotted value, which becomes text only when the
// line is written, so an untraced packet pays for nothing but the flag test.
#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "vexa/packet/packet_trace.h"

namespace vexa::paths {

// An IPv4 address in network order, formatted as dotted text.
struct Dotted {
  uint32_t networkOrder;
};
inline Dotted dotted(uint32_t networkOrder) { return Dotted{networkOrder}; }

inline bool tracing(uint32_t worker) { return workerTraceFlag(worker); }

template <typename... Args>
void trace(uint32_t worker, fmt::format_string<Args...> format, Args&&... args) {
  if (!tracing(worker)) return;
  workerTrace(worker) << fmt::format(format, std::forward<Args>(args)...);
}

}  // namespace vexa::paths

template <>
struct fmt::formatter<vexa::paths::Dotted> : fmt::formatter<fmt::string_view> {
  template <typename Context>
  auto format(const vexa::paths::Dotted& address, Context& context) const {
    const auto* b = reinterpret_cast<const uint8_t*>(&address.networkOrder);
    char text[16];
    const auto end = fmt::format_to_n(text, sizeof(text), "{}.{}.{}.{}", b[0], b[1], b[2], b[3]).out;
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text, static_cast<std::size_t>(end - text)),
                                                    context);
  }
};
