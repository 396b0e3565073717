#pragma once
// Holds every worker lock, in index order, so that no packet is in flight while
// shared tables change outside the workers. Workers hold only their own lock,
// so the fixed order cannot deadlock with them.
#include <array>
#include <cstdint>
#include <mutex>

inline constexpr uint32_t kMaxWorkers = 64;
using WorkerLocks = std::array<std::mutex, kMaxWorkers + 1>;

class ScopeLock {
 public:
  ScopeLock(WorkerLocks& locks, uint32_t count) : locks_(locks), count_(count > kMaxWorkers ? kMaxWorkers : count) {}
  void lock() {
    for (uint32_t i = 0; i < count_; ++i) locks_[i].lock();
  }
  void unlock() {
    for (uint32_t i = 0; i < count_; ++i) locks_[i].unlock();
  }
  uint32_t count() const { return count_; }

 private:
  WorkerLocks& locks_;
  uint32_t count_;
};
