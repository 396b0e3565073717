#pragma once
// IPv4 fragmentation of inner packets before encapsulation, and the largest
// inner packet a tunnel datagram can carry.
#include <array>
#include <cstdint>

struct _ETH_REQUEST;
struct S_BSAD;

// FragIPEx refuses MTUs below this; an ICMP message announcing less is an attack.
inline constexpr uint16_t MINIMUM_MTU = 200;
// Enough for the largest IPv4 packet (65535 bytes) split at MINIMUM_MTU even
// with a 60-byte header (chunks of 136 bytes: 482 pieces). Held on the stack.
inline constexpr unsigned kMaxFragments = 512;
using FragmentArray = std::array<_ETH_REQUEST*, kMaxFragments>;

// Splits the request's packet so that no piece exceeds `mtu` and returns the
// number of pieces in `fragments`; `request` is null afterwards and the whole
// packet's request has been released WITHOUT a verdict (the first piece
// answers the captured packet). One piece is the request itself. Pieces that
// fit a standard request get one, whatever the whole packet's capacity. −1
// when mtu < MINIMUM_MTU and the packet is longer, or when it would take more
// than kMaxFragments pieces; 0 when the packet's length is unusable. In these
// cases the request stays with the caller.
int FragIPEx(_ETH_REQUEST*& request, _ETH_REQUEST** fragments, unsigned short mtu);

// Largest inner packet whose tunnel datagram, with the association's cipher
// block and ICV and the outer headers, still fits `mtu` (0 when none does).
uint16_t TunnelInnerLimit(uint16_t mtu, const S_BSAD& sa);
