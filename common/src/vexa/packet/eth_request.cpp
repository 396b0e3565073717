/*
 * Allocates requests through a process-wide free list of standard-capacity requests. makeRequest
 * clamps the asked capacity and reuses a pooled request only when the result is the standard 1500
 * bytes; otherwise it allocates a buffer sized by requestBufferSize. ReleaseRequest is the only
 * path back into the pool and admits only standard requests while the pool holds fewer than
 * kRequestPoolKeep. The accessors read and write the driver header and EtherType at fixed buffer
 * offsets.
 */
#include "vexa/packet/eth_request.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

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
  // Example: 40 becomes 1500, 9000 stays 9000 and 70000 becomes 65535, so no request is ever
  // smaller than standard.
  return std::clamp(ipCapacity, kMaxIpPacketSize, kLargestIpPacketSize);
}

// Free standard requests. One short critical section per take or give; the
// vector is reserved once, so giving back never allocates.
class RequestPool {
 public:
  RequestPool() { free_.reserve(kRequestPoolKeep); }
  _ETH_REQUEST* take() {
    std::lock_guard<std::mutex> guard(lock_);
    if (free_.empty()) return nullptr;
    _ETH_REQUEST* request = free_.back();
    free_.pop_back();
    return request;
  }
  bool give(_ETH_REQUEST* request) {
    std::lock_guard<std::mutex> guard(lock_);
    // A full pool refuses the request, and ReleaseRequest then deletes it.
    if (free_.size() >= kRequestPoolKeep) return false;
    free_.push_back(request);
    return true;
  }
  std::size_t size() {
    std::lock_guard<std::mutex> guard(lock_);
    return free_.size();
  }

 private:
  std::mutex lock_;
  std::vector<_ETH_REQUEST*> free_;
};

// Never destroyed: threads may still release requests while statics go away.
RequestPool& pool() {
  static RequestPool* instance = new RequestPool();
  return *instance;
}

// A request whose buffer is gone, or that was grown past 1500, is deleted on release instead of
// pooled.
bool isStandard(const _ETH_REQUEST* request) { return request->buffer && request->capacity == kMaxIpPacketSize; }

// A request of `ipCapacity`, its buffer contents unspecified.
_ETH_REQUEST* makeRequest(uint64_t context, std::size_t ipCapacity) {
  const std::size_t capacity = clampCapacity(ipCapacity);
  // A recycled request keeps its capacity and whatever bytes its last user left in the buffer.
  _ETH_REQUEST* recycled = capacity == kMaxIpPacketSize ? pool().take() : nullptr;
  if (recycled != nullptr) {
    recycled->context = context;
    return recycled;
  }
  auto request = std::make_unique<_ETH_REQUEST>();
  request->context = context;
  request->capacity = static_cast<uint32_t>(capacity);
  // Array new without parentheses leaves the bytes uninitialized, so makeZeroedRequest clears them
  // afterwards.
  request->buffer.reset(new uint8_t[request->bufferSize()]);
  return request.release();
}

_ETH_REQUEST* makeZeroedRequest(uint64_t context, std::size_t ipCapacity) {
  _ETH_REQUEST* request = makeRequest(context, ipCapacity);
  std::memset(request->buffer.get(), 0, request->bufferSize());
  return request;
}
}  // namespace

_ETH_REQUEST* AcquireRequest(uint64_t context) { return makeRequest(context, kMaxIpPacketSize); }

std::size_t PooledRequestCount() { return pool().size(); }

void ReserveRequests(std::size_t count) {
  count = std::min(count, kRequestPoolKeep);
  std::vector<_ETH_REQUEST*> made;
  // Example: with 100 requests pooled and count 500, the loop builds 400 more and the second loop
  // releases them into the pool.
  for (std::size_t have = pool().size(); have + made.size() < count;) {
    auto request = std::make_unique<_ETH_REQUEST>();
    request->buffer = std::make_unique<uint8_t[]>(request->bufferSize());  // zero: resident now
    made.push_back(request.release());
  }
  for (_ETH_REQUEST* request : made) ReleaseRequest(request);
}

_ETH_REQUEST* MakeEmptyRequest(void* context) {
  return makeZeroedRequest(reinterpret_cast<uintptr_t>(context), kMaxIpPacketSize);
}

_ETH_REQUEST* MakeRequestWithCapacity(void* context, std::size_t ipCapacity) {
  return makeZeroedRequest(reinterpret_cast<uintptr_t>(context), ipCapacity);
}

void GrowRequest(_ETH_REQUEST* request, std::size_t ipCapacity) {
  if (request == nullptr) return;
  const std::size_t wanted = clampCapacity(ipCapacity);
  // A request without a buffer always gets one; an existing buffer is replaced only when the
  // clamped size is larger.
  if (request->buffer && wanted <= request->ipCapacity()) return;
  auto grown = std::make_unique<uint8_t[]>(requestBufferSize(wanted));
  // Only the old bufferSize bytes are copied; make_unique has already zeroed the rest of the
  // larger buffer.
  if (request->buffer) std::memcpy(grown.get(), request->buffer.get(), request->bufferSize());
  request->buffer = std::move(grown);
  request->capacity = static_cast<uint32_t>(wanted);
}

_ETH_REQUEST* DuplicateRequest(const _ETH_REQUEST* request) {
  if (request == nullptr) return nullptr;
  _ETH_REQUEST* copy = makeRequest(request->context, request->ipCapacity());
  // The copy's capacity comes from the same clamp, so both buffers are bufferSize bytes long.
  std::memcpy(copy->buffer.get(), request->buffer.get(), request->bufferSize());
  return copy;
}

_ETH_REQUEST* DuplicateRequestForFragment(const _ETH_REQUEST* request, std::size_t ipCapacity) {
  if (request == nullptr) return nullptr;
  _ETH_REQUEST* copy = makeRequest(request->context, ipCapacity);
  // 66 bytes of driver and Ethernet headers plus the 20-byte fixed IP header make 86; IP options
  // are not copied.
  constexpr std::size_t kTemplate = kIpPacketOffset + 20;
  std::memcpy(copy->buffer.get(), request->buffer.get(), kTemplate);
  std::memset(copy->buffer.get() + kTemplate, 0, copy->bufferSize() - kTemplate);
  return copy;
}

void ReleaseRequest(_ETH_REQUEST*& request) {
  if (request == nullptr) return;
  // The caller's pointer is nulled whether the request was pooled or deleted.
  if (!isStandard(request) || !pool().give(request)) delete request;
  request = nullptr;
}
