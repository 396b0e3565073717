#pragma once
// Traffic and drop counters of one security association, for the operator's
// view. Each worker counts in its own cache line and only that worker writes
// it, so the packet path needs no shared atomic read-modify-write; readers sum
// the lines.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <new>

class AssociationCounters {
 public:
  struct Totals {
    uint64_t packetsIn = 0;
    uint64_t bytesIn = 0;
    uint64_t packetsOut = 0;
    uint64_t bytesOut = 0;
    uint64_t replayDrops = 0;
    uint64_t integrityDrops = 0;
    // Seconds since the epoch of the latest counted packet or drop; 0 = never.
    int64_t lastUsed = 0;
  };

  AssociationCounters() = default;
  ~AssociationCounters() { delete[] slots_.load(std::memory_order_relaxed); }
  AssociationCounters(const AssociationCounters&) = delete;
  AssociationCounters& operator=(const AssociationCounters&) = delete;

  // Called by worker `worker` of `workers` (the association's handle count).
  void countIn(uint32_t worker, uint32_t workers, uint32_t bytes) {
    bump(worker, workers, &Slot::packetsIn, &Slot::bytesIn, bytes);
  }
  void countOut(uint32_t worker, uint32_t workers, uint32_t bytes) {
    bump(worker, workers, &Slot::packetsOut, &Slot::bytesOut, bytes);
  }
  void countReplayDrop(uint32_t worker, uint32_t workers) { bump(worker, workers, &Slot::replayDrops, nullptr, 0); }
  void countIntegrityDrop(uint32_t worker, uint32_t workers) { bump(worker, workers, &Slot::integrityDrops, nullptr, 0); }

  // The sum over all workers. Safe at any time; exact while no worker runs
  // (the callers hold the table lock).
  Totals totals() const {
    Totals sum;
    const Slot* slots = slots_.load(std::memory_order_acquire);
    if (slots == nullptr) return sum;
    const uint32_t count = count_.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < count; ++i) {
      const Slot& s = slots[i];
      sum.packetsIn += s.packetsIn.load(std::memory_order_relaxed);
      sum.bytesIn += s.bytesIn.load(std::memory_order_relaxed);
      sum.packetsOut += s.packetsOut.load(std::memory_order_relaxed);
      sum.bytesOut += s.bytesOut.load(std::memory_order_relaxed);
      sum.replayDrops += s.replayDrops.load(std::memory_order_relaxed);
      sum.integrityDrops += s.integrityDrops.load(std::memory_order_relaxed);
      const int64_t last = s.lastUsed.load(std::memory_order_relaxed);
      if (last > sum.lastUsed) sum.lastUsed = last;
    }
    return sum;
  }

 private:
  struct alignas(64) Slot {
    std::atomic<uint64_t> packetsIn{0};
    std::atomic<uint64_t> bytesIn{0};
    std::atomic<uint64_t> packetsOut{0};
    std::atomic<uint64_t> bytesOut{0};
    std::atomic<uint64_t> replayDrops{0};
    std::atomic<uint64_t> integrityDrops{0};
    std::atomic<int64_t> lastUsed{0};
  };

  // Single writer per slot: a plain load and store, no locked instruction.
  static void add(std::atomic<uint64_t>& field, uint64_t n) {
    field.store(field.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }

  void bump(uint32_t worker, uint32_t workers, std::atomic<uint64_t> Slot::*packets,
            std::atomic<uint64_t> Slot::*bytes, uint32_t n) {
    Slot* slots = slotsFor(workers);
    if (slots == nullptr || worker >= count_.load(std::memory_order_relaxed)) return;
    Slot& s = slots[worker];
    add(s.*packets, 1);
    if (bytes != nullptr) add(s.*bytes, n);
    // The coarse clock is a memory read; a few milliseconds' resolution is plenty here.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    s.lastUsed.store(now.tv_sec, std::memory_order_relaxed);
  }

  // The lines are made on the association's first packet, once: entries
  // without traffic (most forward and reject entries never come here) cost
  // nothing. Racing workers agree through the exchange; the loser frees its copy.
  Slot* slotsFor(uint32_t workers) {
    Slot* slots = slots_.load(std::memory_order_acquire);
    if (slots != nullptr || workers == 0) return slots;
    Slot* fresh = new (std::nothrow) Slot[workers];
    if (fresh == nullptr) return nullptr;
    count_.store(workers, std::memory_order_relaxed);
    if (slots_.compare_exchange_strong(slots, fresh, std::memory_order_acq_rel)) return fresh;
    delete[] fresh;
    return slots;
  }

  std::atomic<Slot*> slots_{nullptr};
  std::atomic<uint32_t> count_{0};
};
