#pragma once
// Network address virtualisation: gives every tunnelled client a virtual IP
// and follows the client when its NAT binding changes.
//
// Lock order: the NAV lock, then the pool mutex. Every public operation takes
// the locks it needs itself, so removals can run concurrently with the packet
// path.
#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "logging/special_log.h"
#include "nav/nav_info.h"
#include "nav/nnrr.h"
#include "nav/virtual_ip_pool.h"

class CPacketFormat;

class NAV {
 public:
  // Requested VIP meaning "no virtual address": the real address serves as VIP.
  static constexpr uint32_t kNoVirtualIP = 0xFFFFFFFF;
  // Requested VIP meaning "take one from the pool".
  static constexpr uint32_t kPoolVirtualIP = 0;

  // `specialLogDirectory` is where the special log file goes; without one the
  // daemon's logs directory is used.
  explicit NAV(std::optional<std::string> specialLogDirectory = std::nullopt);
  NAV(const NAV&) = delete;
  NAV& operator=(const NAV&) = delete;

  void init();
  void destroy();
  // Network and mask in network byte order.
  void initVIPAssigner(uint32_t network, uint32_t mask);

  // The client's binding, created or refreshed. Throws std::runtime_error when
  // no address can be had or the request does not fit the binding.
  NavInfoPtr getNavInfo(const CPacketFormat& packet, uint32_t requestedVip, uint32_t worker = 0,
                        bool trafficLogging = false, bool liveLogging = false);
  NavInfoPtr findNnrInfo(const NNRR& key) const;
  NavInfoPtr findVirtualNavInfo(uint32_t address) const;
  // The same lookups for the packet paths: a copy of the binding taken under
  // the NAV lock, since another worker may refresh the binding's fields as
  // soon as the lock is released.
  NavInfo getNavInfoCopy(const CPacketFormat& packet, uint32_t requestedVip, uint32_t worker = 0,
                         bool trafficLogging = false, bool liveLogging = false);
  std::optional<NavInfo> findVirtualNavCopy(uint32_t address) const;

  // Address for a new binding (network order); throws std::runtime_error
  // "[E] VIP: Address pool full or corrupt" when the pool yields none.
  uint32_t acquireVirtualIP(uint32_t requestedVip, const CPacketFormat& packet);
  NavInfoPtr insertNavInfo(const CPacketFormat& packet, uint32_t address, uint32_t requestedVip);
  void updateVirtualIPNatInfo(const CPacketFormat& packet, const NavInfoPtr& binding, uint32_t requestedVip);
  // Moves the client now known under `newVip` back onto `oldVip`; 1 or 0.
  int updateVirtualIpNavInfo(uint32_t oldVip, uint32_t newVip);

  // Removal and release; each returns a text naming what was removed.
  std::string releaseSpecificNav(uint32_t address);
  std::string releaseSourceNav(const NavInfo& binding);
  std::string releaseDestinationNav(const NavInfo& binding);
  std::string removeEntryViaSVIP(uint32_t address);
  std::string removeEntryViaDVIP(uint32_t address);
  std::string removeEntryWithRelease(uint32_t svip, uint32_t dvip);
  std::string removeEntry(bool withRelease, uint32_t svip, uint32_t dvip);
  void removeEntryFromNNR(uint32_t address);
  void removeEntryFromNnrByVIP(uint32_t address);
  // Address in network order.
  void releaseVip(uint32_t address);

  size_t getNNRTreeCount() const;
  size_t GetVTreeCount() const;
  uint64_t getFaultNNRCount() const { return faultNnrCount_.load(); }
  uint64_t getFaultVCount() const { return faultVCount_.load(); }
  void resetFaultCounter();
  size_t getVipFreeCount() const;
  size_t getVipUseCount() const;

  std::string nnrTable() const;
  std::string vTable() const;
  // A copy of every client binding, taken under the NAV lock (operator's view).
  std::vector<NavInfo> bindings() const;

 private:
  using NnrTable = std::unordered_map<NNRR, NavInfoPtr, NNRRHash>;
  using VTable = std::unordered_map<uint32_t, NavInfoPtr>;

  // The *Locked variants expect the NAV lock to be held exclusively.
  NavInfoPtr getNavInfoLocked(const CPacketFormat& packet, uint32_t requestedVip);
  NavInfoPtr insertLocked(const CPacketFormat& packet, uint32_t address, uint32_t requestedVip);
  void updateNatInfoLocked(const CPacketFormat& packet, const NavInfoPtr& binding, uint32_t requestedVip);
  std::string releaseSpecificLocked(uint32_t address);
  std::string releaseSourceLocked(const NavInfo& binding);
  std::string releaseDestinationLocked(const NavInfo& binding);
  std::string removeViaSvipLocked(uint32_t address);
  std::string removeViaDvipLocked(uint32_t address);
  std::string removeEntryLocked(bool withRelease, uint32_t svip, uint32_t dvip);
  void removeFromNnrLocked(uint32_t address);
  void removeFromNnrByVipLocked(uint32_t address);

  CSpecialLog specialLog_;
  NnrTable nnr_;
  VTable v_;
  std::atomic<uint64_t> faultNnrCount_{0};
  std::atomic<uint64_t> faultVCount_{0};
  VirtualIPPool pool_;
  mutable std::shared_timed_mutex lock_;
};
