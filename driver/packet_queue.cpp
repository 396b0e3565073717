#include "driver/packet_queue.h"

#include "driver/filter_driver.h"
#include "vexa/packet/eth_request.h"

namespace {
uint64_t largeBytesOf(const _ETH_REQUEST* request) {
  return request->ipCapacity() > kMaxIpPacketSize ? request->bufferSize() : 0;
}
}  // namespace

PacketQueue::PacketQueue(std::function<void()> onEnqueue) : onEnqueue_(std::move(onEnqueue)) {}

PacketQueue::~PacketQueue() { dispose(); }

void PacketQueue::setOnEnqueue(std::function<void()> onEnqueue) { onEnqueue_ = std::move(onEnqueue); }

void PacketQueue::addPacketToQueue(_ETH_REQUEST* request) {
  if (request == nullptr) return;
  // The fullness check reads the count without the lock; a stale value only
  // moves the limit by the number of concurrent producers (there is one).
  const uint64_t large = largeBytesOf(request);
  if (count_.load(std::memory_order_relaxed) > kMaxQueued ||
      (large != 0 && largeBytes_.load(std::memory_order_relaxed) + large > kMaxQueuedLargeBytes)) {
    refused_.fetch_add(1, std::memory_order_relaxed);
    DropPacket(request);
    ReleaseRequest(request);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    items_.push_back(request);
    count_.fetch_add(1, std::memory_order_relaxed);
    largeBytes_.fetch_add(large, std::memory_order_relaxed);
  }
  if (onEnqueue_) onEnqueue_();
}

_ETH_REQUEST* PacketQueue::getPacket() {
  std::lock_guard<std::mutex> guard(lock_);
  if (items_.empty()) return nullptr;
  _ETH_REQUEST* request = items_.front();
  items_.pop_front();
  count_.fetch_sub(1, std::memory_order_relaxed);
  largeBytes_.fetch_sub(largeBytesOf(request), std::memory_order_relaxed);
  return request;
}

void PacketQueue::dispose() {
  while (_ETH_REQUEST* request = getPacket()) {
    DropPacket(request);
    ReleaseRequest(request);
  }
}
