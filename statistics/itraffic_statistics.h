#pragma once
// Per-user traffic accounting as the engine sees it. The engine holds one
// object through this interface: the real accounting or the one that does
// nothing. Keep the order of the virtual operations: it is part of the ABI.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "statistics/bandwidth.h"

struct NavInfo;

class ITrafficStatistics {
 public:
  // Client virtual IP (network order) to its record.
  using TrafficMap = std::unordered_map<uint32_t, varnek::Bandwidth>;

  virtual ~ITrafficStatistics() = default;
  // direction 1: from a client through the tunnel; 0: towards a client.
  virtual void updateUserTrafficInfo(unsigned short length, unsigned int userId, const NavInfo& binding,
                                     unsigned char protocol, int direction) = 0;
  virtual void protocolStatistics(unsigned char protocol) = 0;
  virtual TrafficMap::iterator deleteUserTrafficsInfo(unsigned int address, bool log) = 0;
  virtual TrafficMap::iterator deleteUserTrafficsInfo(unsigned int address, unsigned int preferred,
                                                      bool log) = 0;
  virtual void deleteAllUsersTrafficInfo() = 0;
  virtual void resetStatistics() = 0;
  virtual void testOfFunctionalityOfAllFunctions(unsigned long count) = 0;
  // Type 0 prints "Insert", 2 prints "Delete"; other types print nothing.
  virtual void printUserRecordInfo(int type, unsigned int address, const varnek::Bandwidth& record) = 0;
  virtual size_t getTrafficMapSize() = 0;
  virtual uint64_t getSumOfProductRecieve() = 0;
  virtual uint64_t getSumOfProductSend() = 0;
  virtual uint64_t getSumOfUsersTrafficRecieve() = 0;
  virtual uint64_t getSumOfUsersTrafficSend() = 0;
  virtual uint64_t getSumOfProductPacketsCountRecieve() = 0;
  virtual uint64_t getSumOfProductPacketsCountSend() = 0;
  virtual uint64_t getSumOfUsersTrafficPacketsCountRecieve() = 0;
  virtual uint64_t getSumOfUsersTrafficPacketsCountSend() = 0;
  virtual void sendTrafficsToServices() = 0;
  virtual void insertBulkDataToMap(unsigned long count, unsigned int addressA, unsigned int addressB,
                                   unsigned int port, bool withUser) = 0;
  virtual bool isMapEmpty() = 0;
  virtual TrafficMap getMapContents() = 0;
  virtual void setStatus(bool status) = 0;
  virtual bool getStatus() = 0;
  virtual uint64_t getFaultUIDTrafficCount() = 0;
  virtual uint64_t getFaultNATInfoTrafficCount() = 0;
  virtual void resetFaultCounter() = 0;
  virtual void stop() = 0;

 protected:
  TrafficMap trafficMap_;
};
