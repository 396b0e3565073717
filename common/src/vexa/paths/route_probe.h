#pragma once
// Route probing: the gateway pings a tunnel peer and sends it one oversized
// UDP datagram; the host fragments it, the capture queue hands the fragments
// back, and the inbound path learns the route and its MTU from them.
#include <array>
#include <cstdint>
#include <vector>

struct _ETH_REQUEST;

inline constexpr unsigned kRouteProbeSize = 1504;
inline constexpr std::array<uint8_t, 8> kRouteProbePattern = {0x47, 0x41, 0x68, 0x32, 0x75, 0x54, 0x96, 0x46};

// The probe payload: the pattern repeated to kRouteProbeSize bytes.
std::array<uint8_t, kRouteProbeSize> routeProbePayload();

// Pings the peer (network order) in the background through the shell runner;
// the shell's exit status.
int ForceArp(uint32_t peer);
// ForceArp, then the probe datagram to peer:port (both network order).
// False when the datagram could not be sent.
bool RouteRequestEx(uint32_t peer, uint16_t portNetOrder);

// First fragment of one of this gateway's probes: IPv4, sent from a local
// address, UDP, and the pattern right after the UDP header.
bool IsRouteReply(const _ETH_REQUEST* request, const std::vector<uint32_t>& localAddresses);
// A later fragment: the pattern right after the 20-byte IP header.
bool IsRouteReplyFrag(const _ETH_REQUEST* request, const std::vector<uint32_t>& localAddresses);
