/*
 * Sends route probes and recognises the fragments of them that come back. A probe is a background
 * ping plus one UDP datagram whose payload repeats the 8-byte pattern. The recognisers accept a
 * captured IPv4 UDP packet from a local address only when it carries the pattern at a fixed
 * offset.
 */
#include "vexa/paths/route_probe.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "utils/ip_utils.h"
#include "utils/shell_runner.h"
#include "vexa/packet/eth_request.h"
#include "vexa/paths/ip_bytes.h"
#include "vexa/tunnel/outer_headers.h"

using namespace vexa::paths;

namespace {

constexpr uint16_t kEtherIPv4 = 0x0800;

bool patternAt(const _ETH_REQUEST* request, const std::vector<uint32_t>& localAddresses, unsigned offset) {
  if (request == nullptr || !request->buffer) return false;
  if (request->etherType() != kEtherIPv4) return false;
  // The pattern must lie inside the captured packet.
  const uint32_t frameLength = request->frameLength();
  // A frame that claims more IP bytes than the buffer holds is rejected rather than clamped.
  if (frameLength < kEthHeaderSize + 20 || frameLength - kEthHeaderSize > request->ipCapacity()) return false;
  const uint32_t ipLength = frameLength - static_cast<uint32_t>(kEthHeaderSize);
  // For the first fragment the pattern ends at 28 + 8, so at least 36 IP bytes are needed.
  if (ipLength < offset + kRouteProbePattern.size()) return false;
  const uint8_t* ip = request->ip();
  if (ip[9] != 17) return false;
  const uint32_t source = sourceOf(request);
  if (std::find(localAddresses.begin(), localAddresses.end(), source) == localAddresses.end()) return false;
  return std::memcmp(ip + offset, kRouteProbePattern.data(), kRouteProbePattern.size()) == 0;
}

}  // namespace

std::array<uint8_t, kRouteProbeSize> routeProbePayload() {
  std::array<uint8_t, kRouteProbeSize> payload{};
  // 1504 is 188 whole patterns. Fragment offsets are multiples of 8 and the UDP header is 8 bytes
  // long, so the data of every later fragment starts at a pattern boundary.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = kRouteProbePattern[i % kRouteProbePattern.size()];
  return payload;
}

// The trailing & puts the ping in the background, so the result reflects the shell and not whether
// the peer answered.
int ForceArp(uint32_t peer) {
  // The address text comes from our own formatter, never from packet bytes as text.
  return varnek::runShellCommand("ping -c 1 -s 1 " + IpUtils::toString(peer, NETWORK_ORDER) + " &");
}

bool RouteRequestEx(uint32_t peer, uint16_t portNetOrder) {
  // The result of ForceArp is ignored; only the datagram decides the return value.
  ForceArp(peer);
  const auto payload = routeProbePayload();
  return SendUdp(peer, portNetOrder, payload.data(), static_cast<unsigned>(payload.size()));
}

bool IsRouteReply(const _ETH_REQUEST* request, const std::vector<uint32_t>& localAddresses) {
  return patternAt(request, localAddresses, 28);
}

bool IsRouteReplyFrag(const _ETH_REQUEST* request, const std::vector<uint32_t>& localAddresses) {
  return patternAt(request, localAddresses, 20);
}
