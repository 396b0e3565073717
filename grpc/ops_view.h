#pragma once
// What the operator's status service reads from the engine besides the policy
// tables: plain copies, so the service needs neither the engine nor its locks.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace varnek {

struct EngineTrafficFacts {
  uint64_t productBytesReceived = 0;
  uint64_t productBytesSent = 0;
  uint64_t productPacketsReceived = 0;
  uint64_t productPacketsSent = 0;
  uint64_t userBytesReceived = 0;
  uint64_t userBytesSent = 0;
  uint64_t userPacketsReceived = 0;
  uint64_t userPacketsSent = 0;
};

struct EngineStatusFacts {
  uint64_t uptimeSeconds = 0;
  std::string state;  // starting, running, restarting, stopping
  uint32_t workers = 0;
  uint64_t queueLength = 0;
  uint64_t queueRefused = 0;
  uint32_t clients = 0;
  // Every event counter by name, zero or not.
  std::vector<std::pair<std::string, uint64_t>> eventCounters;
  EngineTrafficFacts traffic;
};

// One client binding with what the traffic records know of it. Addresses and
// ports in network order, as in the binding.
struct ClientFacts {
  uint32_t natAddress = 0;
  uint16_t natPort = 0;
  uint32_t realAddress = 0;
  uint32_t virtualAddress = 0;   // 0 when none
  uint32_t specificAddress = 0;  // 0 when none
  uint32_t userId = 0;
  int64_t lastSeen = 0;  // seconds since the epoch, 0 = no record
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
};

class IVexaOpsView {
 public:
  virtual ~IVexaOpsView() = default;
  virtual EngineStatusFacts engineStatus() = 0;
  virtual std::vector<ClientFacts> clients() = 0;
};

}  // namespace varnek
