#pragma once
// ICMP fragmentation-needed messages (type 3, code 4): building one for a
// sender whose packet is too large for the tunnel, and reading received ones.
#include <cstdint>

struct _ETH_REQUEST;

inline constexpr uint32_t kPacketTooBigFrameLength = 70;  // Ethernet 14 + IPv4 20 + ICMP 8 + quoted 28
inline constexpr uint32_t kPacketTooBigDirection = 2;

// A new request holding the message to `destination` (or, when 0, the quoted
// packet's source) from `source`, announcing `mtu` and quoting the first 28
// bytes of `quoted`'s IP packet. Addresses in network order. The caller sends
// and releases it. Null when `quoted` holds no buffer.
_ETH_REQUEST* MakePacketTooBig(const _ETH_REQUEST* quoted, uint32_t source, uint32_t destination, int mtu);

// True for an ICMP type 3 code 4 message behind a 20-byte IP header that was
// captured whole up to its next-hop MTU field.
bool IsPacketTooBig(const _ETH_REQUEST* request);
// The next-hop MTU of such a message, 65535 for any other packet.
uint16_t getMtuFromPacketTooBig(const _ETH_REQUEST* request);
// Destination of the packet quoted in such a message (network order),
// 0xFFFFFFFF for any other packet or one too short to quote it.
uint32_t getDstAddrFromPacketTooBig(const _ETH_REQUEST* request);
