#pragma once
// Process-wide counters of security-relevant packet events. Lock-free: every
// record and reset is one atomic read-modify-write per counter.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "vexa/tunnel/vexa_error.h"

namespace varnek {

class Statistics {
 public:
  // Counter indices, in declaration order.
  enum Counter : int {
    Fragment,
    SmallMTU,
    AntiReplay,
    SPINotFound,
    InSpadNotFound,
    OutSpadNotFound,
    DecFail,
    DF1,
    DF2,
    DF3,
    DF4,
    DF5,
    DF6,
    DF7,
    DFCheck,
    DFMatch,
    EncFail,
    InReject,
    OutReject,
    DiscardNonIPv4,
    NotSecure,
    QueueOverrun,  // the kernel queue's socket overflowed (ENOBUFS): packets lost before capture
    Unreadable,    // a captured packet that could not be read, dropped
    CounterCount,
  };

  // Created on first call. Not synchronised: the engine creates and releases it.
  static Statistics* instance();
  static void release();

  void recordFragmentAttack() { bump(Fragment); }
  void recordSmallMTU() { bump(SmallMTU); }
  void recordAntiReplay() { bump(AntiReplay); }
  void recordSpiNotFound() { bump(SPINotFound); }
  void recordInSpadNotFound() { bump(InSpadNotFound); }
  void recordOutSpadNotFound() { bump(OutSpadNotFound); }
  void recordDecapsulateFail(E_VEXA_ERROR code);
  void recordEncapsulateFail() { bump(EncFail); }
  void recordInRejectPacket() { bump(InReject); }
  void recordOutRejectPacket() { bump(OutReject); }
  void recordDiscardNonIPv4Packet() { bump(DiscardNonIPv4); }
  void recordNotSecurePacket() { bump(NotSecure); }
  void recordQueueOverrun() { bump(QueueOverrun); }
  void recordUnreadablePacket() { bump(Unreadable); }

  void resetStatistics();
  uint64_t count(Counter counter) const { return counters_[counter].load(std::memory_order_relaxed); }

  // "Name: n " for every non-zero counter, in the status line's order.
  std::string getAllLogTypesCounts() const;
  static void addLogTypeCountToResult(unsigned long long count, const std::string& name,
                                      std::string& text);

 private:
  Statistics() = default;
  void bump(Counter counter) { counters_[counter].fetch_add(1, std::memory_order_relaxed); }

  std::array<std::atomic<uint64_t>, CounterCount> counters_{};
};

}  // namespace varnek
