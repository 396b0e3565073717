#pragma once
// The requests between the capture thread and the packet workers: one lane
// per worker. A packet's lane comes from its flow key (driver/flow_key.h), so
// all packets of one flow are handled by one worker, in arrival order.
//
// Batch life cycle: the capture thread hands over what one receive call
// brought (addBatch: one lock per lane touched, and a wake-up only for a
// worker that sleeps); a worker takes up to a batch at a time from its own
// lane (takeBatch), handles it under its worker lock and sends the batch's
// verdicts together. Whoever takes a request owns it.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

struct _ETH_REQUEST;

class PacketQueue {
 public:
  // A request arriving while more than this many are queued is refused, so the
  // queue never holds more than kMaxQueued + 1 requests.
  static constexpr uint32_t kMaxQueued = 80000;
  // Requests larger than standard (up to 64 KiB each) are also held to a byte
  // budget, so a flood of large packets cannot take gigabytes.
  static constexpr uint64_t kMaxQueuedLargeBytes = 64ull << 20;
  static constexpr uint32_t kMaxLanes = 64;
  // Most requests a worker takes at once.
  static constexpr std::size_t kWorkerBatch = 16;
  // The batch of each of `workers` workers. Tunnel packets of one association
  // handled by different workers take their sequence numbers in turn but
  // leave batch by batch; the batches of all workers together stay within
  // the peer's 64-packet replay window, however they interleave.
  static constexpr std::size_t workerBatchFor(uint32_t workers) {
    if (workers <= 1) return kWorkerBatch;
    const std::size_t share = 64 / workers;
    return share < 1 ? 1 : (share > kWorkerBatch ? kWorkerBatch : share);
  }

  // `onEnqueue` runs after every accepted request (once per accepted batch), outside the lock.
  explicit PacketQueue(std::function<void()> onEnqueue = {});
  ~PacketQueue();
  PacketQueue(const PacketQueue&) = delete;
  PacketQueue& operator=(const PacketQueue&) = delete;

  // Set before the first request arrives; it is not guarded against concurrent use.
  void setOnEnqueue(std::function<void()> onEnqueue);
  // Number of lanes in use (1 to kMaxLanes), set when the workers of a pass
  // start. Requests already queued in a lane beyond the new count move on.
  void setLanes(uint32_t count);
  uint32_t laneCount() const { return laneCount_.load(std::memory_order_acquire); }

  // Takes ownership of `request`, queued in its flow's lane. A refused request
  // gets a drop verdict and is released, so the kernel never keeps a packet
  // nobody will answer.
  void addPacketToQueue(_ETH_REQUEST* request);
  // The same into a given lane (a worker putting a packet back on its own).
  void addPacketToQueue(_ETH_REQUEST* request, uint32_t lane);
  // Every request of a batch, each in its flow's lane.
  void addBatch(std::span<_ETH_REQUEST* const> requests);
  // The oldest request of the first lane that has one, or null. The caller owns it.
  _ETH_REQUEST* getPacket();
  // Moves up to out.size() requests of `lane`, oldest first, into `out`; waits
  // up to `wait` while the lane is empty. Returns how many were taken.
  std::size_t takeBatch(uint32_t lane, std::span<_ETH_REQUEST*> out, std::chrono::milliseconds wait);
  // Ends every current wait of takeBatch (the engine is stopping).
  void wakeAll();
  uint32_t getQueueCount() const { return count_.load(std::memory_order_relaxed); }
  // Drops and releases every queued request.
  void dispose();
  // Requests refused because the queue was full, since construction.
  uint64_t getRefusedCount() const { return refused_.load(std::memory_order_relaxed); }
  // Buffer bytes of the larger-than-standard requests now queued.
  uint64_t getLargeBytes() const { return largeBytes_.load(std::memory_order_relaxed); }

 private:
  // FIFO of request pointers that grows by doubling and never shrinks, so a
  // lane in steady use does not allocate.
  class Ring {
   public:
    bool empty() const { return size_ == 0; }
    void push(_ETH_REQUEST* request);
    _ETH_REQUEST* pop();

   private:
    std::vector<_ETH_REQUEST*> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
  };
  struct Lane {
    std::mutex lock;
    std::condition_variable ready;
    Ring items;
    bool sleeping = false;  // its worker waits in takeBatch
  };

  // False when the request is refused (answered and released here).
  bool admit(_ETH_REQUEST* request, uint64_t large);
  uint32_t laneFor(uint32_t key) const { return key % laneCount(); }
  // Appends under the lane's lock; false when the lane is no longer in use
  // (a concurrent setLanes), in which case nothing was appended.
  bool pushTo(uint32_t lane, _ETH_REQUEST* const* requests, std::size_t count);

  std::array<Lane, kMaxLanes> lanes_;
  std::atomic<uint32_t> laneCount_{1};
  std::atomic<uint64_t> wakeGeneration_{0};
  std::atomic<uint32_t> count_{0};
  std::atomic<uint64_t> refused_{0};
  std::atomic<uint64_t> largeBytes_{0};
  std::function<void()> onEnqueue_;
};
