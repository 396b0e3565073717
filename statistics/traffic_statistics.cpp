/*
 * Counts tunnel traffic at two levels: atomic totals split into product traffic (user id 0) and
 * user traffic, and one record per client in trafficMap_, guarded by mutex_. updateUserTrafficInfo
 * adds to the totals only while status_ is on, but always refreshes the client's record through
 * recordClientTraffic. Records leave the map by key through eraseRecordLocked, which every delete
 * path calls with the mutex already held. resetStatistics logs the totals as one line before
 * zeroing them, and the test helpers drive synthetic bindings through the same update path.
 */
#include "statistics/traffic_statistics.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstdio>

#include "logging/log.h"
#include "nav/nav_info.h"
#include "utils/ip_utils.h"
#include "utils/time_utility.h"

namespace {

std::string dotted(uint32_t address) { return IpUtils::toString(address, NETWORK_ORDER); }

std::string stamp(const varnek::Bandwidth::TimePoint& time) {
  const auto local = varnek::TimeUtility::convertTimeZone(time, varnek::TimeZone::UtcToLocal);
  return varnek::TimeUtility::systemClockTimePointToString(local, "%m/%d %H:%M:%S", "");
}

}  // namespace

void TrafficStatistics::updateUserTrafficInfo(unsigned short length, unsigned int userId, const NavInfo& binding,
                                              unsigned char /*protocol*/, int direction) {
  // Read once, so the totals and the client record agree on whether this packet is counted even if
  // setStatus runs meanwhile.
  const bool counting = status_.load();
  // Any direction other than 1 is treated as received traffic.
  const bool send = direction == 1;
  if (counting) {
    // User id 0 marks product traffic; the client record below can still find a user id in the
    // binding.
    if (userId == 0) {
      (send ? productSendBytes_ : productRecvBytes_).fetch_add(length);
      (send ? productSendPackets_ : productRecvPackets_).fetch_add(1);
    } else {
      (send ? usersSendBytes_ : usersRecvBytes_).fetch_add(length);
      (send ? usersSendPackets_ : usersRecvPackets_).fetch_add(1);
    }
  }
  // Called with accounting off as well, so last-seen times keep moving for the idle check.
  recordClientTraffic(length, userId, binding, send, counting);
}

// The client's record: last-seen times always (the garbage collection releases
// idle clients by them, also with accounting off), bytes and packets while
// accounting is on. Only a client's first packet allocates.
void TrafficStatistics::recordClientTraffic(unsigned short length, unsigned int userId, const NavInfo& binding,
                                            bool send, bool counting) {
  const uint32_t virtualAddress = binding.VIP != 0 ? binding.VIP : binding.SVIP;
  const uint32_t user = userId != 0 ? userId : binding.UID;
  const uint32_t key = virtualAddress != 0 ? virtualAddress : user;
  if (key == 0) return;
  // Read before the lock so the time source, which may be a test's function, runs outside mutex_.
  const varnek::Bandwidth::TimePoint now = clock_();

  std::lock_guard guard(mutex_);
  // try_emplace builds a default record only for a key not yet present; an existing record is
  // reused in place.
  varnek::Bandwidth& record = trafficMap_.try_emplace(key).first->second;
  // The binding fields are overwritten on every packet, so the record shows the client's latest
  // binding.
  record.address = virtualAddress;
  record.natAddr = binding.NIP;
  record.natPort = binding.natPort;
  record.cip = binding.RIP;
  record.svip = binding.SVIP;
  record.pat = binding.PIP;
  record.uid = user;
  if (send) {
    // The default time point marks "never seen", so only the first packet in this direction sets
    // the first-seen time.
    if (record.bsSend == varnek::Bandwidth::TimePoint{}) record.bsSend = now;
    record.pSend = now;
    if (counting) {
      record.bytesSent += length;
      ++record.packetsSent;
    }
  } else {
    if (record.bsReceive == varnek::Bandwidth::TimePoint{}) record.bsReceive = now;
    record.pReceive = now;
    if (counting) {
      record.bytesReceived += length;
      ++record.packetsReceived;
    }
  }
}

// Protocol numbers as in the IP header: 6 TCP, 17 UDP, 1 ICMP; everything else counts as other.
void TrafficStatistics::protocolStatistics(unsigned char protocol) {
  switch (protocol) {
    case 6: tcpCount_.fetch_add(1); break;
    case 17: udpCount_.fetch_add(1); break;
    case 1: icmpCount_.fetch_add(1); break;
    default: otherCount_.fetch_add(1); break;
  }
}

// Caller must hold mutex_. Returns the iterator after the erased record, or end() when the key is
// absent; type 3 for a missing key prints nothing, since printUserRecordInfo logs only types 0 and
// 2.
ITrafficStatistics::TrafficMap::iterator TrafficStatistics::eraseRecordLocked(unsigned int address,
                                                                              bool log) {
  auto found = trafficMap_.find(address);
  if (found == trafficMap_.end()) {
    if (log) printUserRecordInfo(3, address, varnek::Bandwidth{});
    return found;
  }
  if (log) printUserRecordInfo(2, address, found->second);
  return trafficMap_.erase(found);
}

ITrafficStatistics::TrafficMap::iterator TrafficStatistics::deleteUserTrafficsInfo(unsigned int address,
                                                                                   bool log) {
  std::lock_guard guard(mutex_);
  return eraseRecordLocked(address, log);
}

ITrafficStatistics::TrafficMap::iterator TrafficStatistics::deleteUserTrafficsInfo(
    unsigned int address, unsigned int preferred, bool log) {
  std::lock_guard guard(mutex_);
  // A non-zero preferred key takes the place of address entirely; address is used only when
  // preferred is 0.
  return eraseRecordLocked(preferred != 0 ? preferred : address, log);
}

void TrafficStatistics::deleteAllUsersTrafficInfo() {
  std::lock_guard guard(mutex_);
  trafficMap_.clear();
  // Runs under mutex_; resetStatistics takes no lock itself, so this does not deadlock, and it
  // logs the totals before zeroing them.
  resetStatistics();
}

void TrafficStatistics::deleteDataOfMap() {
  std::lock_guard guard(mutex_);
  // Advances with the iterator eraseRecordLocked returns, since the erased one is no longer valid.
  for (auto it = trafficMap_.begin(); it != trafficMap_.end();) it = eraseRecordLocked(it->first, true);
}

void TrafficStatistics::putUserRecord(unsigned int address, const varnek::Bandwidth& record) {
  std::lock_guard guard(mutex_);
  // operator[] inserts a default record first when the key is new, then assigns over it.
  trafficMap_[address] = record;
}

// The fault counters are not part of this line or this reset; resetFaultCounter zeroes them.
void TrafficStatistics::resetStatistics() {
  char text[512];
  std::snprintf(text, sizeof text,
                " [Product R:%s S:%s CR:%-10llu CS:%-10llu][User R:%s S:%s  CR:%-10llu CS:%-10llu "
                "TCP:%-10llu UDP:%-10llu ICMP:%-10llu Unknown:%-10llu]",
                readable_bytes(productRecvBytes_.load()).c_str(),
                readable_bytes(productSendBytes_.load()).c_str(),
                static_cast<unsigned long long>(productRecvPackets_.load()),
                static_cast<unsigned long long>(productSendPackets_.load()),
                readable_bytes(usersRecvBytes_.load()).c_str(), readable_bytes(usersSendBytes_.load()).c_str(),
                static_cast<unsigned long long>(usersRecvPackets_.load()),
                static_cast<unsigned long long>(usersSendPackets_.load()),
                static_cast<unsigned long long>(tcpCount_.load()),
                static_cast<unsigned long long>(udpCount_.load()),
                static_cast<unsigned long long>(icmpCount_.load()),
                static_cast<unsigned long long>(otherCount_.load()));
  logStatus(LOG_INFO, fmt::format("UserInfo-Statistics {}", text));
  for (auto* counter : {&productSendBytes_, &productRecvBytes_, &usersSendBytes_, &usersRecvBytes_,
                        &productSendPackets_, &productRecvPackets_, &usersSendPackets_, &usersRecvPackets_,
                        &tcpCount_, &udpCount_, &icmpCount_, &otherCount_})
    counter->store(0);
}

void TrafficStatistics::resetFaultCounter() {
  faultUidCount_.store(0);
  faultNatInfoCount_.store(0);
}

void TrafficStatistics::printUserRecordInfo(int type, unsigned int address, const varnek::Bandwidth& record) {
  const char* name = nullptr;
  if (type == 0)
    name = "Insert";
  else if (type == 2)
    name = "Delete";
  else
    return;
  // "T" when both directions have packets or neither has, "F" when only one direction has any.
  const bool consistent = (record.packetsSent == 0) == (record.packetsReceived == 0);
  logPolicies(LOG_INFO,
              fmt::format("UserInfo-{} VIP:{} [NAT:{}:{} CIP:{} UID:{} SVIP:{} PAT:{}] [S:{} R:{}][CS:{} "
                          "CR:{}][BS S:{} R:{}] [P S:{} R:{}] BS:[{}]",
                          name, dotted(address), dotted(record.natAddr), ntohs(record.natPort),
                          dotted(record.cip), record.uid, dotted(record.svip), dotted(record.pat),
                          readable_bytes(record.bytesSent), readable_bytes(record.bytesReceived),
                          record.packetsSent, record.packetsReceived, stamp(record.bsSend),
                          stamp(record.bsReceive), stamp(record.pSend), stamp(record.pReceive),
                          consistent ? "T" : "F"));
}

size_t TrafficStatistics::getTrafficMapSize() {
  std::lock_guard guard(mutex_);
  return trafficMap_.size();
}

bool TrafficStatistics::isMapEmpty() {
  std::lock_guard guard(mutex_);
  return trafficMap_.empty();
}

ITrafficStatistics::TrafficMap TrafficStatistics::getMapContents() {
  std::lock_guard guard(mutex_);
  // Returns a copy taken under the lock, so the caller can walk it without holding mutex_.
  return trafficMap_;
}

void TrafficStatistics::insertBulkDataToMap(unsigned long count, unsigned int addressA, unsigned int addressB,
                                            unsigned int port, bool withUser) {
  NavInfo binding;
  for (unsigned long i = 0; i < count; ++i) {
    binding.NIP = htonl(ntohl(addressA) + static_cast<uint32_t>(i));
    binding.RIP = htonl(ntohl(addressB) + static_cast<uint32_t>(i));
    binding.natPort = static_cast<uint16_t>(port);
    // With withUser false every packet has user id 0 and lands in the product totals.
    binding.UID = withUser ? 15000 + static_cast<uint32_t>(i) : 0;
    // Lengths cycle in steps of 50: i = 0 gives 50, i = 29 gives 1500, i = 30 gives 50 again.
    const auto length = static_cast<unsigned short>(50 * (1 + i % 30));
    protocolStatistics(6);
    // i % 2 alternates received (0) and sent (1) packets.
    updateUserTrafficInfo(length, binding.UID, binding, 6, static_cast<int>(i % 2));
  }
}

void TrafficStatistics::updateDataOfMap(unsigned long count) {
  NavInfo binding;
  for (unsigned long i = 0; i < count; ++i) {
    binding.UID = 15000 + static_cast<uint32_t>(i);
    // Lengths cycle through 500, 1000 and 1500.
    const auto length = static_cast<unsigned short>(500 * (1 + i % 3));
    protocolStatistics(6);
    // Uses the same user ids as insertBulkDataToMap, each with the opposite direction from the one
    // it had there.
    updateUserTrafficInfo(length, binding.UID, binding, 6, static_cast<int>((i + 1) % 2));
  }
}

void TrafficStatistics::testOfFunctionalityOfAllFunctions(unsigned long count) {
  insertBulkDataToMap(count, IpUtils::toIP("172.16.0.1", NETWORK_ORDER), IpUtils::toIP("10.20.3.15", NETWORK_ORDER),
                      0x99d4, true);
  updateDataOfMap(count);
  // Removes and logs every record in the map, not only the ones the two calls above made.
  deleteDataOfMap();
}
