/*
 * Implements the one-verdict rule for the packets made from a captured packet, and requestIpBytes
 * hands the driver only the IP bytes a request really holds.
 */
#include "vexa/paths/verdict_once.h"

#include "driver/filter_driver.h"
#include "vexa/packet/eth_request.h"

std::span<const uint8_t> requestIpBytes(const _ETH_REQUEST* request) {
  if (request == nullptr || !request->buffer) return {};
  const uint32_t frameLength = request->frameLength();
  if (frameLength <= kEthHeaderSize) return {};
  uint32_t length = frameLength - static_cast<uint32_t>(kEthHeaderSize);
  if (length > request->ipCapacity()) length = static_cast<uint32_t>(request->ipCapacity());
  return {request->ip(), length};
}

bool InjectRequest(const _ETH_REQUEST* request) { return InjectPacket(requestIpBytes(request)); }

bool VerdictOnce::send(_ETH_REQUEST* request) {
  // In kInjectAll mode the first call drops the captured packet and sets answered_, so the request
  // then falls through to injection.
  if (mode_ == kInjectAll && !answered_) drop(request);
  if (answered_) return InjectRequest(request);
  answered_ = true;
  return SendPacket(request);
}

void VerdictOnce::drop(_ETH_REQUEST* request) {
  if (answered_) return;
  answered_ = true;
  DropPacket(request);
}
