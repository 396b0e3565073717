/*
 * Hands out virtual addresses from configured ranges. inUse_ maps every known address (host order)
 * to whether it is assigned, and freeList_ queues the addresses waiting to be given out. add_range
 * fills both; acquire_addr takes from the front and marks the address used; release_addr marks it
 * free and appends it to the back, so released addresses are reused last. Every method takes
 * mutex_; acquire_addr returns and release_addr takes addresses in network order, while add_range
 * takes host order.
 */
#include "nav/virtual_ip_pool.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include "config/files_path_handler.h"
#include "logging/log.h"
#include "utils/ip_utils.h"
#include "utils/shell_runner.h"

namespace {

// Widest span of addresses taken from one range: a /12.
constexpr uint32_t kMaxRangeSpan = 0x000FFFFF;

bool usable(uint32_t hostAddr) {
  const uint32_t first = hostAddr >> 24;
  const uint32_t last = hostAddr & 0xFF;
  return last != 0 && last != 255 && first >= 1 && first <= 223 && first != 127;
}

}  // namespace

void VirtualIPPool::add_range(uint32_t network, uint32_t mask) {
  const uint32_t low = network & mask;
  uint32_t high = network | ~mask;
  if (high - low > kMaxRangeSpan) {
    // A very short mask would build a pool of many millions of entries and
    // exhaust the host's memory; a /12 already serves a million clients.
    high = low + kMaxRangeSpan;
    logCommons(LOG_ERR, fmt::format("[E] A-VIP: Virtual network {} mask {} is too wide, using {} - {}",
                                    IpUtils::toString(network, HOST_ORDER), IpUtils::toString(mask, HOST_ORDER),
                                    IpUtils::toString(low, HOST_ORDER), IpUtils::toString(high, HOST_ORDER)));
  }
  std::lock_guard guard(mutex_);
  for (uint32_t addr = low;; ++addr) {
    // A reload may add the same range again: an address already held keeps
    // its state, so a client's address is never handed out a second time.
    if (usable(addr) && inUse_.emplace(addr, false).second) freeList_.push_back(addr);
    if (addr == high) break;
  }
}

bool VirtualIPPool::acquire_addr(uint32_t& address, uint32_t natAddr, uint16_t natPort, uint32_t clientAddr,
                                 uint16_t clientPort, uint16_t dstPort) {
  // The exempt destination port never gets a pool address, and `address` is left as passed in.
  if (dstPort == kNavExemptDstPort) return false;
  std::lock_guard guard(mutex_);
  address = 0;
  for (;;) {
    if (freeList_.empty()) {
      varnek::runShellCommand(
          fmt::format("{}CrashReport TOLV Donothing VIPFull ", FilesPathHandler::getAppDirectory()));
      varnek::runShellCommand("shutdown -r -f -t 12");
      return false;
    }
    const uint32_t candidate = freeList_.front();
    auto found = inUse_.find(candidate);
    if (found == inUse_.end()) {
      logCommons(LOG_ERR, "[E] A-VIP: Address in freelist doesn't exist in map");
      return false;
    }
    freeList_.pop_front();
    // A front entry whose address is already marked in use is discarded, and the search goes on to
    // the next entry.
    if (found->second) continue;
    found->second = true;
    address = htonl(candidate);
    logCommons(LOG_INFO, fmt::format("[I]A-VIP: Assigned for [NATIP {}:{}   ClientIP {}:{} {}] is [{}]",
                                     IpUtils::toString(natAddr, NETWORK_ORDER), ntohs(natPort),
                                     IpUtils::toString(clientAddr, NETWORK_ORDER), ntohs(clientPort),
                                     ntohs(dstPort), IpUtils::toString(address, NETWORK_ORDER)));
    return true;
  }
}

bool VirtualIPPool::release_addr(uint32_t address) {
  const uint32_t hostAddr = ntohl(address);
  std::lock_guard guard(mutex_);
  auto found = inUse_.find(hostAddr);
  // Unknown or already-free addresses return false, so releasing the same address twice cannot
  // queue it twice.
  if (found == inUse_.end() || !found->second) return false;
  found->second = false;
  freeList_.push_back(hostAddr);
  return true;
}

void VirtualIPPool::clear() {
  std::lock_guard guard(mutex_);
  freeList_.clear();
  inUse_.clear();
}

size_t VirtualIPPool::size() const {
  std::lock_guard guard(mutex_);
  return inUse_.size();
}

size_t VirtualIPPool::freeCount() const {
  std::lock_guard guard(mutex_);
  return freeList_.size();
}

size_t VirtualIPPool::useCount() const {
  std::lock_guard guard(mutex_);
  // Clamped at 0 so the subtraction cannot wrap if the free list ever holds more entries than the
  // map.
  return inUse_.size() > freeList_.size() ? inUse_.size() - freeList_.size() : 0;
}
