#include <cstdint>

#include "vexa/tunnel/tunnel_packet.h"

namespace {
int32_t distance(uint32_t highest, uint32_t sequence) {
  // Signed 32-bit difference, so the window survives wrapping.
  return static_cast<int32_t>(sequence - highest);
}
}  // namespace

bool AntiReplayRejects(uint32_t highest, uint64_t window, uint32_t sequence) {
  const int32_t d = distance(highest, sequence);
  if (d > 0) return false;
  if (d < -63) return true;
  return (window >> static_cast<unsigned>(-d)) & 1u;
}

void AntiReplayUpdate(uint32_t* highest, uint64_t* window, uint32_t sequence) {
  const int32_t d = distance(*highest, sequence);
  if (d < 0) {
    // A late packet inside the window gets its bit too, or it could be replayed
    // until the window slides past it.
    if (d >= -63) *window |= uint64_t{1} << static_cast<unsigned>(-d);
    return;
  }
  *window = d < 64 ? ((*window << d) | 1u) : 1u;
  *highest = sequence;
}
