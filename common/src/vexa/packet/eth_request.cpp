#include "vexa/packet/eth_request.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "vexa/packet/wire_access.h"

using namespace vexa::wire;

TunnelProtPort PROT_PORT;

uint32_t _ETH_REQUEST::direction() const { return load32(buffer.get() + kDirectionOffset); }
void _ETH_REQUEST::setDirection(uint32_t direction) { store32(buffer.get() + kDirectionOffset, direction); }
uint32_t _ETH_REQUEST::frameLength() const { return load32(buffer.get() + kFrameLengthOffset); }
void _ETH_REQUEST::setFrameLength(uint32_t length) { store32(buffer.get() + kFrameLengthOffset, length); }
uint16_t _ETH_REQUEST::etherType() const { return ntohs(load16(buffer.get() + kEtherTypeOffset)); }
void _ETH_REQUEST::setEtherType(uint16_t hostOrderType) {
  store16(buffer.get() + kEtherTypeOffset, htons(hostOrderType));
}
uint16_t _ETH_REQUEST::ipTotalLength() const { return ntohs(load16(ip() + 2)); }

namespace {
std::size_t clampCapacity(std::size_t ipCapacity) {
  return std::clamp(ipCapacity, kMaxIpPacketSize, kLargestIpPacketSize);
}

_ETH_REQUEST* makeRequest(uint64_t context, std::size_t ipCapacity) {
  auto request = std::make_unique<_ETH_REQUEST>();
  request->context = context;
  request->capacity = static_cast<uint32_t>(clampCapacity(ipCapacity));
  request->buffer = std::make_unique<uint8_t[]>(request->bufferSize());  // value-initialised: zero
  return request.release();
}
}  // namespace

_ETH_REQUEST* MakeEmptyRequest(void* context) {
  return makeRequest(reinterpret_cast<uintptr_t>(context), kMaxIpPacketSize);
}

_ETH_REQUEST* MakeRequestWithCapacity(void* context, std::size_t ipCapacity) {
  return makeRequest(reinterpret_cast<uintptr_t>(context), ipCapacity);
}

void GrowRequest(_ETH_REQUEST* request, std::size_t ipCapacity) {
  if (request == nullptr) return;
  const std::size_t wanted = clampCapacity(ipCapacity);
  if (request->buffer && wanted <= request->ipCapacity()) return;
  auto grown = std::make_unique<uint8_t[]>(requestBufferSize(wanted));
  if (request->buffer) std::memcpy(grown.get(), request->buffer.get(), request->bufferSize());
  request->buffer = std::move(grown);
  request->capacity = static_cast<uint32_t>(wanted);
}

_ETH_REQUEST* DuplicateRequest(const _ETH_REQUEST* request) {
  if (request == nullptr) return nullptr;
  _ETH_REQUEST* copy = makeRequest(request->context, request->ipCapacity());
  std::memcpy(copy->buffer.get(), request->buffer.get(), request->bufferSize());
  return copy;
}

_ETH_REQUEST* DuplicateRequestForFragment(const _ETH_REQUEST* request, std::size_t ipCapacity) {
  if (request == nullptr) return nullptr;
  _ETH_REQUEST* copy = makeRequest(request->context, ipCapacity);
  std::memcpy(copy->buffer.get(), request->buffer.get(), kIpPacketOffset + 20);
  return copy;
}

void ReleaseRequest(_ETH_REQUEST*& request) {
  delete request;
  request = nullptr;
}
