/*
 * Binds each tunnelled client to an address and follows it across NAT changes, using two tables of
 * shared NavInfo bindings. nnr_ is keyed by the NNR key (NAT address, NAT port, inner source), and
 * v_ by the virtual or specific address; one binding is normally reachable from both. getNavInfo
 * tries the NNR key first, then the wanted address to spot a client whose NAT mapping has changed,
 * and only then takes an address (pool, specific or real) and inserts a new binding. Public
 * methods take lock_ (shared for reads, exclusive for writes) and call *Locked helpers, while the
 * pool takes its own mutex inside. The removal helpers return text naming what they erased, which
 * removeEntryLocked logs.
 */
#include "nav/nav.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <mutex>
#include <stdexcept>

#include "logging/log.h"
#include "logging/special_log.h"
#include "utils/ip_utils.h"
#include "utils/portability.h"
#include "vexa/packet/packet_format.h"

namespace {

constexpr const char* kPoolFailure = "[E] VIP: Address pool full or corrupt";

// Addresses are kept in network order, as they arrive in packets.
std::string dotted(uint32_t address) { return IpUtils::toString(address, NETWORK_ORDER); }

// Keys carry NAT address, NAT port and inner source. The inner port and both flags stay 0,
// matching NavInfo::key(), so lookups by packet and by binding meet.
NNRR packetKey(const CPacketFormat& packet) {
  return NNRR{packet.tunnelSrcAddr, packet.tunnelSrcPort, packet.srcAddr, 0, 0};
}

}  // namespace

NAV::NAV(std::optional<std::string> specialLogDirectory)
    : specialLog_(specialLogDirectory ? CSpecialLog(*specialLogDirectory) : CSpecialLog()) {}

void NAV::init() {
  // The pool is left as it is: only the two tables and the fault counters are reset.
  destroy();
  resetFaultCounter();
}

void NAV::destroy() {
  std::unique_lock lock(lock_);
  nnr_.clear();
  v_.clear();
}

void NAV::initVIPAssigner(uint32_t network, uint32_t mask) {
  // The pool works in host order, so network and mask are converted here. The logged size counts
  // every address the pool holds, including those added by earlier calls.
  pool_.add_range(ntohl(network), ntohl(mask));
  logCommons(LOG_INFO, fmt::format("TOLV VirtualIP-Mask: {} - {} [{}]", dotted(mask), dotted(network),
                                   pool_.size()));
}

NavInfoPtr NAV::getNavInfo(const CPacketFormat& packet, uint32_t requestedVip, uint32_t /*worker*/,
                           bool /*trafficLogging*/, bool /*liveLogging*/) {
  std::unique_lock lock(lock_);
  return getNavInfoLocked(packet, requestedVip);
}

NavInfo NAV::getNavInfoCopy(const CPacketFormat& packet, uint32_t requestedVip, uint32_t /*worker*/,
                            bool /*trafficLogging*/, bool /*liveLogging*/) {
  std::unique_lock lock(lock_);
  // The binding is copied before the lock is released, so the caller gets fields that are
  // consistent with one another.
  return *getNavInfoLocked(packet, requestedVip);
}

std::optional<NavInfo> NAV::findVirtualNavCopy(uint32_t address) const {
  std::shared_lock lock(lock_);
  auto found = v_.find(address);
  if (found == v_.end()) return std::nullopt;
  return *found->second;
}

NavInfoPtr NAV::getNavInfoLocked(const CPacketFormat& packet, uint32_t requestedVip) {
  const NNRR key = packetKey(packet);
  // A known client: pool bindings are checked and specific bindings moved to the requested
  // address, and the UID follows the latest packet.
  if (auto known = nnr_.find(key); known != nnr_.end()) {
    NavInfoPtr binding = known->second;
    updateNatInfoLocked(packet, binding, requestedVip);
    binding->UID = packet.userId;
    return binding;
  }

  // A pool request has no address of its own to look for; never match a
  // binding that happens to sit under address 0.
  const uint32_t wanted = requestedVip == kNoVirtualIP ? packet.srcAddr : requestedVip;
  if (auto held = v_.find(wanted); requestedVip != kPoolVirtualIP && held != v_.end()) {
    NavInfoPtr binding = held->second;
    // The binding counts as moved only if it is still registered under its old NNR key; if not,
    // the code falls through and a fresh binding is created.
    if (nnr_.count(binding->key()) != 0) {
      // The same client behind a new NAT address or port: move its binding.
      logCommons(LOG_INFO, fmt::format("Nat changes detected ({} FL) [{}:{}]->[{}:{}].",
                                       requestedVip < kNoVirtualIP ? "Specific" : "Not using",
                                       dotted(binding->NIP), ntohs(binding->natPort),
                                       dotted(packet.tunnelSrcAddr), ntohs(packet.tunnelSrcPort)));
      // The entries found under the old key are removed before NIP and natPort change, because the
      // key is derived from those fields.
      removeFromNnrLocked(wanted);
      binding->NIP = packet.tunnelSrcAddr;
      binding->natPort = packet.tunnelSrcPort;
      binding->UID = packet.userId;
      nnr_[binding->key()] = binding;
      logCommons(LOG_INFO, fmt::format("Final {}", binding->getString()));
      return binding;
    }
  }

  // This may throw before anything is inserted, leaving both tables unchanged.
  const uint32_t address = acquireVirtualIP(requestedVip, packet);
  NavInfoPtr binding = insertLocked(packet, address, requestedVip);
  logCommons(LOG_INFO, fmt::format("{} [VIP: {}]", binding->getString(), dotted(address)));
  return binding;
}

NavInfoPtr NAV::findNnrInfo(const NNRR& key) const {
  std::shared_lock lock(lock_);
  auto found = nnr_.find(key);
  return found == nnr_.end() ? nullptr : found->second;
}

NavInfoPtr NAV::findVirtualNavInfo(uint32_t address) const {
  std::shared_lock lock(lock_);
  auto found = v_.find(address);
  return found == v_.end() ? nullptr : found->second;
}

uint32_t NAV::acquireVirtualIP(uint32_t requestedVip, const CPacketFormat& packet) {
  // A no-virtual request uses the packet's inner source, and any other non-zero request is a
  // specific address returned as is; only 0 draws from the pool.
  if (requestedVip == kNoVirtualIP) return packet.srcAddr;
  if (requestedVip != kPoolVirtualIP) return requestedVip;
  uint32_t address = 0;
  if (pool_.acquire_addr(address, packet.tunnelSrcAddr, packet.tunnelSrcPort, packet.srcAddr, packet.srcPort,
                         packet.dstPort))
    return address;
  // For the exempt destination port the pool refuses without logging, so the special log is
  // skipped here, but the call still throws.
  if (packet.dstPort != kNavExemptDstPort) specialLog_.log(kPoolFailure);
  throw std::runtime_error(kPoolFailure);
}

NavInfoPtr NAV::insertNavInfo(const CPacketFormat& packet, uint32_t address, uint32_t requestedVip) {
  std::unique_lock lock(lock_);
  return insertLocked(packet, address, requestedVip);
}

NavInfoPtr NAV::insertLocked(const CPacketFormat& packet, uint32_t address, uint32_t requestedVip) {
  auto binding = std::make_shared<NavInfo>();
  binding->NIP = packet.tunnelSrcAddr;
  binding->RIP = packet.srcAddr;
  binding->natPort = packet.tunnelSrcPort;
  binding->realPort = 0;
  binding->UID = packet.userId;
  binding->PIP = packet.navRealAddr;
  // Specific and no-virtual bindings record their address in SVIP; pool bindings record it in VIP.
  // The other field stays 0, which updateNatInfoLocked uses to tell the two kinds apart.
  if (requestedVip != kPoolVirtualIP) {
    binding->VIP = 0;
    binding->SVIP = address;
  } else {
    binding->VIP = address;
    binding->SVIP = 0;
  }

  // On a duplicate key, emplace keeps the binding already in nnr_; the new one is only counted and
  // noted in the special log.
  if (!nnr_.emplace(binding->key(), binding).second) {
    faultNnrCount_.fetch_add(1);
    char time[16] = {};
    char date[16] = {};
    const std::string line = fmt::format("\n[{}-{}] [E] VIP: Duplicate NatIP [{}]", _strtime(time),
                                         _strdate(date), dotted(binding->NIP));
    specialLog_.log(line.c_str());
  }
  auto [slot, added] = v_.emplace(address, binding);
  // On a duplicate address, the binding already in v_ stays and takes the new NAT address and
  // port; the returned binding is then not the one held in v_.
  if (!added) {
    faultVCount_.fetch_add(1);
    slot->second->NIP = binding->NIP;
    slot->second->natPort = binding->natPort;
  }
  return binding;
}

void NAV::updateVirtualIPNatInfo(const CPacketFormat& packet, const NavInfoPtr& binding, uint32_t requestedVip) {
  std::unique_lock lock(lock_);
  updateNatInfoLocked(packet, binding, requestedVip);
}

void NAV::updateNatInfoLocked(const CPacketFormat& packet, const NavInfoPtr& binding, uint32_t requestedVip) {
  if (requestedVip == kPoolVirtualIP) {
    // A pool request cannot be served by a binding that never got a pool address.
    if (binding->VIP == 0) throw std::runtime_error("Protocol is not complete.");
    return;
  }
  const uint32_t address = requestedVip == kNoVirtualIP ? packet.srcAddr : requestedVip;
  if (address == binding->SVIP) return;
  binding->SVIP = address;
  // emplace leaves any binding already under the new address in place, and the entry under the
  // previous SVIP stays in v_.
  v_.emplace(address, binding);
}

int NAV::updateVirtualIpNavInfo(uint32_t oldVip, uint32_t newVip) {
  std::unique_lock lock(lock_);
  auto oldFound = v_.find(oldVip);
  if (oldFound == v_.end()) {
    logCommons(LOG_ERR, fmt::format("The nav info for old vip [{}] not found.", dotted(oldVip)));
    return 0;
  }
  auto newFound = v_.find(newVip);
  if (newFound == v_.end()) {
    logCommons(LOG_ERR, fmt::format("The nav info for new vip [{}] not found.", dotted(newVip)));
    return 0;
  }
  NavInfoPtr oldBinding = oldFound->second;
  NavInfoPtr newBinding = newFound->second;
  logCommons(LOG_INFO, fmt::format("Nat changes detected (Dynamic FL) [{}:{}]->[{}:{}].", dotted(oldBinding->NIP),
                                   ntohs(oldBinding->natPort), dotted(newBinding->NIP),
                                   ntohs(newBinding->natPort)));
  // Both bindings must still be in nnr_ before anything changes, so a 0 return leaves the tables
  // untouched.
  for (const auto& binding : {oldBinding, newBinding}) {
    if (nnr_.count(binding->key()) == 0) {
      logCommons(LOG_ERR, fmt::format("NNR info of [{}] not found.", dotted(binding == oldBinding ? oldVip : newVip)));
      return 0;
    }
  }
  // The binding under newVip leaves v_ and its address goes back to the pool. Then the old
  // binding's NNR entry, still under its old NAT key, is erased, so the old binding can be
  // re-keyed under the new NAT address.
  removeEntryLocked(false, newVip, 0);
  pool_.release_addr(newVip);
  removeFromNnrByVipLocked(oldVip);

  oldBinding->NIP = newBinding->NIP;
  oldBinding->natPort = newBinding->natPort;
  // The key is built from the new binding's fields, which replaces the new binding's own NNR entry
  // with the old binding.
  nnr_[NNRR{newBinding->NIP, newBinding->natPort, newBinding->RIP, 0, 0}] = oldBinding;
  logCommons(LOG_INFO, fmt::format("Final {}", oldBinding->getString()));
  return 1;
}

std::string NAV::releaseSpecificNav(uint32_t address) {
  std::unique_lock lock(lock_);
  return releaseSpecificLocked(address);
}

std::string NAV::releaseSourceNav(const NavInfo& binding) {
  std::unique_lock lock(lock_);
  return releaseSourceLocked(binding);
}

std::string NAV::releaseDestinationNav(const NavInfo& binding) {
  std::unique_lock lock(lock_);
  return releaseDestinationLocked(binding);
}

std::string NAV::removeEntryViaSVIP(uint32_t address) {
  std::unique_lock lock(lock_);
  return removeViaSvipLocked(address);
}

std::string NAV::removeEntryViaDVIP(uint32_t address) {
  std::unique_lock lock(lock_);
  return removeViaDvipLocked(address);
}

std::string NAV::removeEntryWithRelease(uint32_t svip, uint32_t dvip) {
  std::unique_lock lock(lock_);
  std::string text = removeViaDvipLocked(dvip);
  return text + removeViaSvipLocked(svip);
}

std::string NAV::removeEntry(bool withRelease, uint32_t svip, uint32_t dvip) {
  std::unique_lock lock(lock_);
  return removeEntryLocked(withRelease, svip, dvip);
}

void NAV::removeEntryFromNNR(uint32_t address) {
  std::unique_lock lock(lock_);
  removeFromNnrLocked(address);
}

void NAV::removeEntryFromNnrByVIP(uint32_t address) {
  std::unique_lock lock(lock_);
  removeFromNnrByVipLocked(address);
}

void NAV::releaseVip(uint32_t address) {
  std::unique_lock lock(lock_);
  pool_.release_addr(address);
}

std::string NAV::releaseSpecificLocked(uint32_t address) {
  // Only the v_ entry at this address is erased; the NNR entry and the pool address are untouched.
  if (v_.erase(address) == 0) return {};
  return "SVIP:" + dotted(address) + " ";
}

std::string NAV::releaseSourceLocked(const NavInfo& binding) {
  const uint32_t address = binding.VIP;
  // Erases the v_ entry under the binding's VIP, which is 0 for specific and no-virtual bindings.
  if (v_.erase(address) == 0) return {};
  return "DVIP:" + dotted(address) + " ";
}

std::string NAV::releaseDestinationLocked(const NavInfo& binding) {
  if (nnr_.erase(binding.key()) == 0) return {};
  return "NNR:{" + binding.getNNR();
}

std::string NAV::removeViaSvipLocked(uint32_t address) {
  auto found = v_.find(address);
  if (found == v_.end()) return {};
  // Keep the binding alive: erasing its table entry drops a reference.
  const NavInfoPtr binding = found->second;
  std::string text = releaseSpecificLocked(address);
  text += releaseSourceLocked(*binding);
  text += releaseDestinationLocked(*binding);
  return text;
}

std::string NAV::removeViaDvipLocked(uint32_t address) {
  auto found = v_.find(address);
  if (found == v_.end()) return {};
  // Held for the same reason as in removeViaSvipLocked; the entry under this address is erased
  // only if it is the binding's VIP.
  const NavInfoPtr binding = found->second;
  std::string text = releaseSourceLocked(*binding);
  text += releaseDestinationLocked(*binding);
  return text;
}

std::string NAV::removeEntryLocked(bool withRelease, uint32_t svip, uint32_t dvip) {
  std::string text;
  if (withRelease) {
    // Unlike the other branch, this also removes the NNR entries. None of these removals returns
    // an address to the pool; releaseVip does that.
    text = removeViaDvipLocked(dvip);
    text += removeViaSvipLocked(svip);
  } else {
    text = releaseSpecificLocked(svip);
  }
  if (text.empty())
    logCommons(LOG_INFO, fmt::format("Navinfo not found [{}].", withRelease ? "T" : "F"));
  else
    logCommons(LOG_INFO, fmt::format("Navinfo {} deleted.", text));
  return text;
}

void NAV::removeFromNnrLocked(uint32_t address) {
  // A full scan of nnr_, which removes every entry whose binding holds this address as SVIP, or as
  // RIP when SVIP is kNoVirtualIP.
  std::erase_if(nnr_, [address](const auto& entry) {
    const NavInfo& binding = *entry.second;
    return binding.SVIP == address || (binding.SVIP == kNoVirtualIP && binding.RIP == address);
  });
}

void NAV::removeFromNnrByVipLocked(uint32_t address) {
  auto found = v_.find(address);
  if (found == v_.end()) {
    logCommons(LOG_INFO, fmt::format("The nav info for [{}] not found in v.", dotted(address)));
    return;
  }
  // Only the NNR entry goes; the binding stays reachable through v_.
  nnr_.erase(found->second->key());
}

void NAV::resetFaultCounter() {
  faultNnrCount_.store(0);
  faultVCount_.store(0);
}

size_t NAV::getNNRTreeCount() const {
  std::shared_lock lock(lock_);
  return nnr_.size();
}

size_t NAV::GetVTreeCount() const {
  std::shared_lock lock(lock_);
  return v_.size();
}

size_t NAV::getVipFreeCount() const { return pool_.freeCount(); }

size_t NAV::getVipUseCount() const { return pool_.useCount(); }

std::string NAV::nnrTable() const {
  std::shared_lock lock(lock_);
  if (nnr_.empty()) return "NNR table is empty\n";
  std::string text;
  for (const auto& [key, binding] : nnr_)
    text += fmt::format("NIP:{}:{} RIP:{}:{} NAV->[{}]\n", dotted(key.natAddr), ntohs(key.natPort),
                        dotted(key.realAddr), ntohs(binding->realPort), binding->getString());
  return text;
}

std::vector<NavInfo> NAV::bindings() const {
  std::shared_lock lock(lock_);
  std::vector<NavInfo> copies;
  copies.reserve(nnr_.size());
  // Bindings are copied, so the caller's vector stays valid after the lock is released.
  for (const auto& entry : nnr_) copies.push_back(*entry.second);
  return copies;
}

std::string NAV::vTable() const {
  std::shared_lock lock(lock_);
  if (v_.empty()) return "V table is empty\n";
  std::string text;
  for (const auto& [address, binding] : v_)
    text += fmt::format("VIP:{} NAV->[{}]\n", dotted(address), binding->getString());
  return text;
}
