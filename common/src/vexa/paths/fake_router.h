#pragma once
// STUB route table: holds no routes yet. The packet paths replace this file with
// the real table (probing, MTU learning, trimming).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

class FakeRouter {
 public:
  size_t size() const;
  void reset();
  uint64_t getFaultRouteCount() const { return faultCount_.load(); }
  uint64_t resetFaultCounter() { return faultCount_.exchange(0); }

 private:
  mutable std::mutex lock_;
  std::unordered_map<uint32_t, uint16_t> routes_;  // peer (network order) -> MTU
  std::atomic<uint64_t> faultCount_{0};
};
