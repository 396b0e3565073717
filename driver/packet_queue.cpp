/*
 * Moves captured requests to the packet workers through per-lane FIFO rings, each with its own
 * mutex and condition variable. A producer first passes admit, which refuses a request once the
 * shared count or the large-request byte budget is exceeded. It then calls pushTo, which appends
 * under the lane lock and re-checks the lane count, so a concurrent setLanes cannot strand a
 * request. Workers drain their lane with takeBatch, which may sleep until pushTo or wakeAll
 * signals; count_ and largeBytes_ rise on push and fall on take.
 */
#include "driver/packet_queue.h"

#include <algorithm>

#include "driver/filter_driver.h"
#include "driver/flow_key.h"
#include "vexa/packet/eth_request.h"

namespace {
// A request counts its whole buffer against the byte budget only when its IP capacity exceeds a
// standard one; a standard request adds 0, so only enlarged requests can use up
// kMaxQueuedLargeBytes.
uint64_t largeBytesOf(const _ETH_REQUEST* request) {
  return request->ipCapacity() > kMaxIpPacketSize ? request->bufferSize() : 0;
}
constexpr std::size_t kFirstRingSize = 256;
// Requests grouped per call of addBatch (a receive batch is smaller).
constexpr std::size_t kGroup = 64;
}  // namespace

void PacketQueue::Ring::push(_ETH_REQUEST* request) {
  // A full ring, including the empty one with 0 of 0 slots, doubles from 256, so the size stays a
  // power of two and the & (size - 1) masks act as modulo; live entries are copied oldest first to
  // the front.
  if (size_ == slots_.size()) {
    std::vector<_ETH_REQUEST*> grown(std::max(kFirstRingSize, slots_.size() * 2));
    for (std::size_t i = 0; i < size_; ++i) grown[i] = slots_[(head_ + i) & (slots_.size() - 1)];
    slots_ = std::move(grown);
    head_ = 0;
  }
  slots_[(head_ + size_) & (slots_.size() - 1)] = request;
  ++size_;
}

_ETH_REQUEST* PacketQueue::Ring::pop() {
  _ETH_REQUEST* request = slots_[head_];
  head_ = (head_ + 1) & (slots_.size() - 1);
  --size_;
  return request;
}

PacketQueue::PacketQueue(std::function<void()> onEnqueue) : onEnqueue_(std::move(onEnqueue)) {}

PacketQueue::~PacketQueue() { dispose(); }

void PacketQueue::setOnEnqueue(std::function<void()> onEnqueue) { onEnqueue_ = std::move(onEnqueue); }

void PacketQueue::setLanes(uint32_t count) {
  count = std::clamp<uint32_t>(count, 1, kMaxLanes);
  laneCount_.store(count, std::memory_order_release);
  // A producer that picked a lane by the old count re-checks the count under
  // that lane's lock, so after this sweep nothing is left beyond the count.
  for (uint32_t lane = count; lane < kMaxLanes; ++lane) {
    std::vector<_ETH_REQUEST*> moved;
    {
      std::lock_guard<std::mutex> guard(lanes_[lane].lock);
      while (!lanes_[lane].items.empty()) moved.push_back(lanes_[lane].items.pop());
    }
    // pushTo counts them again.
    for (_ETH_REQUEST* request : moved) {
      count_.fetch_sub(1, std::memory_order_relaxed);
      largeBytes_.fetch_sub(largeBytesOf(request), std::memory_order_relaxed);
    }
    for (_ETH_REQUEST* request : moved) {
      // Retried because another setLanes may shrink the count again between the pick and the lock;
      // each retry picks by the newest count.
      while (!pushTo(laneFor(FlowKey(request)), &request, 1)) {
      }
    }
  }
}

bool PacketQueue::admit(_ETH_REQUEST* request, uint64_t large) {
  // The fullness check reads the count without the lock; a stale value only
  // moves the limit by the number of concurrent producers.
  if (count_.load(std::memory_order_relaxed) > kMaxQueued ||
      (large != 0 && largeBytes_.load(std::memory_order_relaxed) + large > kMaxQueuedLargeBytes)) {
    // The refused request is answered with a drop verdict and released here, so the caller must
    // not touch it after false.
    refused_.fetch_add(1, std::memory_order_relaxed);
    DropPacket(request);
    ReleaseRequest(request);
    return false;
  }
  return true;
}

bool PacketQueue::pushTo(uint32_t lane, _ETH_REQUEST* const* requests, std::size_t count) {
  Lane& target = lanes_[lane];
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(target.lock);
    // Checked under the same lock the setLanes sweep takes, so a request is either appended before
    // the sweep empties this lane or not appended at all.
    if (lane >= laneCount()) return false;
    for (std::size_t i = 0; i < count; ++i) {
      target.items.push(requests[i]);
      largeBytes_.fetch_add(largeBytesOf(requests[i]), std::memory_order_relaxed);
    }
    count_.fetch_add(static_cast<uint32_t>(count), std::memory_order_relaxed);
    wake = target.sleeping;
  }
  // A busy worker finds the requests when it comes back: no wake-up call.
  if (wake) target.ready.notify_one();
  return true;
}

void PacketQueue::addPacketToQueue(_ETH_REQUEST* request) {
  if (request == nullptr) return;
  addPacketToQueue(request, laneFor(FlowKey(request)));
}

void PacketQueue::addPacketToQueue(_ETH_REQUEST* request, uint32_t lane) {
  if (request == nullptr) return;
  // If the given lane was retired by a concurrent setLanes, the loop below falls back to the
  // flow's lane under the current count.
  if (!admit(request, largeBytesOf(request))) return;
  while (!pushTo(lane, &request, 1)) lane = laneFor(FlowKey(request));
  if (onEnqueue_) onEnqueue_();
}

void PacketQueue::addBatch(std::span<_ETH_REQUEST* const> requests) {
  bool accepted = false;
  for (std::size_t start = 0; start < requests.size(); start += kGroup) {
    const std::size_t n = std::min(kGroup, requests.size() - start);
    std::array<_ETH_REQUEST*, kGroup> admitted;
    std::array<uint32_t, kGroup> lanes;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      _ETH_REQUEST* request = requests[start + i];
      if (request == nullptr || !admit(request, largeBytesOf(request))) continue;
      lanes[kept] = laneFor(FlowKey(request));
      admitted[kept++] = request;
    }
    // One lock per lane: gather that lane's requests (in order) and append them together.
    std::array<bool, kGroup> done{};
    std::array<_ETH_REQUEST*, kGroup> group;
    // Each pass collects every not-yet-done request of lane i in batch order (quadratic, but over
    // at most 64), so one flow's packets keep their order.
    for (std::size_t i = 0; i < kept; ++i) {
      if (done[i]) continue;
      std::size_t m = 0;
      for (std::size_t j = i; j < kept; ++j) {
        if (done[j] || lanes[j] != lanes[i]) continue;
        group[m++] = admitted[j];
        done[j] = true;
      }
      // The lane was retired in between, so each request is pushed alone to its flow's lane by the
      // new count.
      if (!pushTo(lanes[i], group.data(), m)) {
        for (std::size_t k = 0; k < m; ++k) {
          while (!pushTo(laneFor(FlowKey(group[k])), &group[k], 1)) {
          }
        }
      }
      accepted = true;
    }
  }
  if (accepted && onEnqueue_) onEnqueue_();
}

std::size_t PacketQueue::takeBatch(uint32_t lane, std::span<_ETH_REQUEST*> out, std::chrono::milliseconds wait) {
  if (lane >= kMaxLanes || out.empty()) return 0;
  Lane& source = lanes_[lane];
  std::unique_lock<std::mutex> guard(source.lock);
  // Only an empty lane with a positive wait sleeps; the generation read first lets wakeAll end the
  // wait with the lane still empty, and sleeping makes pushTo notify.
  if (source.items.empty() && wait.count() > 0) {
    const uint64_t seen = wakeGeneration_.load(std::memory_order_acquire);
    source.sleeping = true;
    source.ready.wait_for(guard, wait, [&] {
      return !source.items.empty() || wakeGeneration_.load(std::memory_order_acquire) != seen;
    });
    source.sleeping = false;
  }
  std::size_t n = 0;
  uint64_t large = 0;
  while (n < out.size() && !source.items.empty()) {
    out[n] = source.items.pop();
    large += largeBytesOf(out[n]);
    ++n;
  }
  count_.fetch_sub(static_cast<uint32_t>(n), std::memory_order_relaxed);
  largeBytes_.fetch_sub(large, std::memory_order_relaxed);
  return n;
}

void PacketQueue::wakeAll() {
  wakeGeneration_.fetch_add(1, std::memory_order_acq_rel);
  for (Lane& lane : lanes_) {
    // Taking the lock orders the new generation before a waiter's check.
    { std::lock_guard<std::mutex> guard(lane.lock); }
    lane.ready.notify_all();
  }
}

_ETH_REQUEST* PacketQueue::getPacket() {
  // Returns at once when nothing is counted; otherwise scans all 64 lanes, in use or not, without
  // waiting.
  if (getQueueCount() == 0) return nullptr;
  for (uint32_t lane = 0; lane < kMaxLanes; ++lane) {
    _ETH_REQUEST* request = nullptr;
    if (takeBatch(lane, {&request, 1}, std::chrono::milliseconds(0)) == 1) return request;
  }
  return nullptr;
}

void PacketQueue::dispose() {
  // Drains until getPacket returns null, answering each queued packet with a drop verdict before
  // releasing it; the destructor runs this.
  while (_ETH_REQUEST* request = getPacket()) {
    DropPacket(request);
    ReleaseRequest(request);
  }
}
