#pragma once
// One client's traffic record.
#include <chrono>
#include <cstdint>
#include <string>

namespace varnek {

struct Bandwidth {
  using TimePoint = std::chrono::system_clock::time_point;

  uint32_t natAddr = 0;  // network order
  uint16_t natPort = 0;  // network order
  uint32_t address = 0;  // not printed; the client's virtual address, 0 for a record keyed by user id
  uint32_t cip = 0;      // client (real) address
  uint32_t svip = 0;
  uint32_t pat = 0;
  uint32_t uid = 0;
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
  uint64_t packetsSent = 0;
  uint64_t packetsReceived = 0;
  // First ("BS") and latest ("P") packet in each direction; the latest one is
  // what the garbage collection measures a client's idleness by.
  TimePoint bsSend{};
  TimePoint bsReceive{};
  TimePoint pSend{};
  TimePoint pReceive{};
  std::string text;  // not printed
};

}  // namespace varnek
