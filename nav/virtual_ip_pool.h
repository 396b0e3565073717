#pragma once
// The pool of virtual addresses handed to tunnel clients. Works in host byte
// order inside; addresses handed out are in network order.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

// Destination port field (as stored, network order) of packets that must
// never consume a pool address.
inline constexpr uint16_t kNavExemptDstPort = 32003;

class VirtualIPPool {
 public:
  // Adds every usable address of network/mask (host order) in ascending order.
  // Addresses the pool already holds are left as they are. Of a range wider
  // than a /12 only its first /12 is taken (and that is logged).
  void add_range(uint32_t network, uint32_t mask);

  // Takes the next free address into `address` (network order). The other
  // arguments only describe the requester in the log; addresses and ports are
  // in network order. On an empty pool runs the crash report and the reboot
  // commands through the shell runner and fails.
  bool acquire_addr(uint32_t& address, uint32_t natAddr, uint16_t natPort, uint32_t clientAddr,
                    uint16_t clientPort, uint16_t dstPort);

  // Returns an in-use address (network order) to the back of the free list;
  // false if the pool does not hold it or it is not in use.
  bool release_addr(uint32_t address);

  void clear();
  size_t size() const;       // number of addresses in the pool
  size_t freeCount() const;  // length of the free list
  size_t useCount() const;   // pool size minus free-list length

 private:
  mutable std::mutex mutex_;
  std::deque<uint32_t> freeList_;
  std::unordered_map<uint32_t, bool> inUse_;
};
