#pragma once
// The one FIFO between the capture thread and the packet workers.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

struct _ETH_REQUEST;

class PacketQueue {
 public:
  // A request arriving while more than this many are queued is refused, so the
  // queue never holds more than kMaxQueued + 1 requests.
  static constexpr uint32_t kMaxQueued = 80000;
  // Requests larger than standard (up to 64 KiB each) are also held to a byte
  // budget, so a flood of large packets cannot take gigabytes.
  static constexpr uint64_t kMaxQueuedLargeBytes = 64ull << 20;

  // `onEnqueue` runs after every accepted request, outside the lock (it wakes a worker).
  explicit PacketQueue(std::function<void()> onEnqueue = {});
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Set before the first request arrives; it is not guarded against concurrent use.
  void setOnEnqueue(std::function<void()> onEnqueue);

  // Takes ownership of `request`. A refused request gets a drop verdict and is released,
  // so the kernel never keeps a packet nobody will answer.
  void addPacketToQueue(_ETH_REQUEST* request);
  // The oldest request, or null when the queue is empty. The caller owns it.
  _ETH_REQUEST* getPacket();
  uint32_t getQueueCount() const { return count_.load(std::memory_order_relaxed); }
  // Drops and releases every queued request.
  void dispose();
  // Requests refused because the queue was full, since construction.
  uint64_t getRefusedCount() const { return refused_.load(std::memory_order_relaxed); }
  // Buffer bytes of the larger-than-standard requests now queued.
  uint64_t getLargeBytes() const { return largeBytes_.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex lock_;
  std::deque<_ETH_REQUEST*> items_;
  std::atomic<uint32_t> count_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> largeBytes_{0};
  std::function<void()> onEnqueue_;
};
