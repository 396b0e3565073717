/*
 * Declares the real accounting, whose atomic totals are read without a lock while its per-client
 * map is touched only under mutex_, and FakeTrafficStatistics, which the engine can hold instead
 * through the same interface. A packet reaches both levels through updateUserTrafficInfo; records
 * leave through the delete calls or clearMap.
 */
#pragma once
// Per-user traffic accounting: the real one and the one that does nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "statistics/bandwidth.h"
#include "statistics/itraffic_statistics.h"
#include "statistics/readable_bytes.h"

class TrafficStatistics : public ITrafficStatistics {
 public:
  using Clock = std::function<varnek::Bandwidth::TimePoint()>;

  TrafficStatistics() = default;
  // Time source of the client records (tests install a fake one); set it
  // before packets are counted.
  void setClock(Clock clock) { clock_ = std::move(clock); }

  // Totals change only while status_ is true; the client record is refreshed either way.
  void updateUserTrafficInfo(unsigned short length, unsigned int userId, const NavInfo& binding,
                             unsigned char protocol, int direction) override;
  void protocolStatistics(unsigned char protocol) override;
  // Both forms take the table mutex themselves.
  TrafficMap::iterator deleteUserTrafficsInfo(unsigned int address, bool log) override;
  TrafficMap::iterator deleteUserTrafficsInfo(unsigned int address, unsigned int preferred,
                                              bool log) override;
  void deleteAllUsersTrafficInfo() override;
  // Logs all twelve totals as one status line, then stores zero in each of them.
  void resetStatistics() override;
  void testOfFunctionalityOfAllFunctions(unsigned long count) override;
  void printUserRecordInfo(int type, unsigned int address, const varnek::Bandwidth& record) override;
  size_t getTrafficMapSize() override;
  uint64_t getSumOfProductRecieve() override { return productRecvBytes_.load(); }
  uint64_t getSumOfProductSend() override { return productSendBytes_.load(); }
  uint64_t getSumOfUsersTrafficRecieve() override { return usersRecvBytes_.load(); }
  uint64_t getSumOfUsersTrafficSend() override { return usersSendBytes_.load(); }
  uint64_t getSumOfProductPacketsCountRecieve() override { return productRecvPackets_.load(); }
  uint64_t getSumOfProductPacketsCountSend() override { return productSendPackets_.load(); }
  uint64_t getSumOfUsersTrafficPacketsCountRecieve() override { return usersRecvPackets_.load(); }
  uint64_t getSumOfUsersTrafficPacketsCountSend() override { return usersSendPackets_.load(); }
  // Nothing is sent from this class.
  void sendTrafficsToServices() override {}
  void insertBulkDataToMap(unsigned long count, unsigned int addressA, unsigned int addressB,
                           unsigned int port, bool withUser) override;
  bool isMapEmpty() override;
  TrafficMap getMapContents() override;
  void setStatus(bool status) override { status_.store(status); }
  bool getStatus() override { return status_.load(); }
  uint64_t getFaultUIDTrafficCount() override { return faultUidCount_.load(); }
  uint64_t getFaultNATInfoTrafficCount() override { return faultNatInfoCount_.load(); }
  void resetFaultCounter() override;
  void stop() override {}

  // Also zeroes the totals, because deleteAllUsersTrafficInfo calls resetStatistics after clearing
  // the map.
  void clearMap() { deleteAllUsersTrafficInfo(); }
  // Deletes every record, logging each one.
  void deleteDataOfMap();
  // Feeds count synthetic packets for user ids 15000 and up, as a load test together with
  // insertBulkDataToMap.
  void updateDataOfMap(unsigned long count);
  // Stores (or replaces) the record of `address`.
  void putUserRecord(unsigned int address, const varnek::Bandwidth& record);

  // Protocol counts come only from protocolStatistics, which is called on its own rather than from
  // updateUserTrafficInfo.
  uint64_t getTcpCount() const { return tcpCount_.load(); }
  uint64_t getUdpCount() const { return udpCount_.load(); }
  uint64_t getIcmpCount() const { return icmpCount_.load(); }
  uint64_t getOtherCount() const { return otherCount_.load(); }

 private:
  // mutex_ must already be held by the caller.
  TrafficMap::iterator eraseRecordLocked(unsigned int address, bool log);
  void recordClientTraffic(unsigned short length, unsigned int userId, const NavInfo& binding, bool send,
                           bool counting);

  // Called once per packet that reaches a client record, before the lock is taken.
  Clock clock_ = [] { return std::chrono::system_clock::now(); };

  // Starts true, so counting is on until setStatus(false).
  std::atomic<bool> status_{true};
  // Product totals take packets with user id 0, user totals all others; Send means direction 1,
  // Recv any other direction.
  std::atomic<uint64_t> productSendBytes_{0};
  std::atomic<uint64_t> productRecvBytes_{0};
  std::atomic<uint64_t> usersSendBytes_{0};
  std::atomic<uint64_t> usersRecvBytes_{0};
  std::atomic<uint64_t> productSendPackets_{0};
  std::atomic<uint64_t> productRecvPackets_{0};
  std::atomic<uint64_t> usersSendPackets_{0};
  std::atomic<uint64_t> usersRecvPackets_{0};
  std::atomic<uint64_t> faultUidCount_{0};
  std::atomic<uint64_t> faultNatInfoCount_{0};
  std::atomic<uint64_t> tcpCount_{0};
  std::atomic<uint64_t> udpCount_{0};
  std::atomic<uint64_t> icmpCount_{0};
  std::atomic<uint64_t> otherCount_{0};
  // Guards trafficMap_ only; the atomic totals and status_ do not use it.
  std::mutex mutex_;
};

// Counts nothing; every getter answers 0 or false.
class FakeTrafficStatistics : public ITrafficStatistics {
 public:
  void updateUserTrafficInfo(unsigned short, unsigned int, const NavInfo&, unsigned char, int) override {}
  void protocolStatistics(unsigned char) override {}
  // Its inherited map is never filled, so end() is all it can return.
  TrafficMap::iterator deleteUserTrafficsInfo(unsigned int, bool) override { return trafficMap_.end(); }
  TrafficMap::iterator deleteUserTrafficsInfo(unsigned int, unsigned int, bool) override {
    return trafficMap_.end();
  }
  void deleteAllUsersTrafficInfo() override {}
  void resetStatistics() override {}
  void testOfFunctionalityOfAllFunctions(unsigned long) override {}
  void printUserRecordInfo(int, unsigned int, const varnek::Bandwidth&) override {}
  size_t getTrafficMapSize() override { return 0; }
  uint64_t getSumOfProductRecieve() override { return 0; }
  uint64_t getSumOfProductSend() override { return 0; }
  uint64_t getSumOfUsersTrafficRecieve() override { return 0; }
  uint64_t getSumOfUsersTrafficSend() override { return 0; }
  uint64_t getSumOfProductPacketsCountRecieve() override { return 0; }
  uint64_t getSumOfProductPacketsCountSend() override { return 0; }
  uint64_t getSumOfUsersTrafficPacketsCountRecieve() override { return 0; }
  uint64_t getSumOfUsersTrafficPacketsCountSend() override { return 0; }
  void sendTrafficsToServices() override {}
  void insertBulkDataToMap(unsigned long, unsigned int, unsigned int, unsigned int, bool) override {}
  bool isMapEmpty() override { return false; }
  TrafficMap getMapContents() override { return {}; }
  void setStatus(bool) override {}
  // Callers see accounting as switched off.
  bool getStatus() override { return false; }
  uint64_t getFaultUIDTrafficCount() override { return 0; }
  uint64_t getFaultNATInfoTrafficCount() override { return 0; }
  void resetFaultCounter() override {}
  void stop() override {}
};
