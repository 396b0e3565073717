#pragma once
// Holds every worker lock, in index order, so that no packet is in flight while
// shared tables change outside the workers. Workers hold only their own lock,
// so the fixed order cannot deadlock with them.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr uint32_t kMaxWorkers = 64;
using WorkerLocks = std::array<std::mutex, kMaxWorkers + 1>;

class ScopeLock {
 public:
  ScopeLock(WorkerLocks& locks, uint32_t count) : locks_(locks), count_(clamp(count)) {}

  void lock() {
    locks_[0].lock();
    // The count changes only while lock 0 is held, so it is stable from here on.
    const uint32_t count = count_.load();
    for (uint32_t i = 1; i < count; ++i) locks_[i].lock();
    lockedCount_ = count;
  }
  void unlock() {
    const uint32_t count = lockedCount_;
    for (uint32_t i = 0; i < count; ++i) locks_[i].unlock();
  }
  uint32_t count() const { return count_.load(); }
  // Call while holding this lock: the holder still releases what it took.
  void setCount(uint32_t count) { count_ = clamp(count); }

 private:
  static uint32_t clamp(uint32_t count) { return count == 0 ? 1 : (count > kMaxWorkers ? kMaxWorkers : count); }

  WorkerLocks& locks_;
  std::atomic<uint32_t> count_;
  uint32_t lockedCount_ = 0;  // written and read by the holder only
};
