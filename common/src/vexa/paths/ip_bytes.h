#pragma once
// Small readers and writers for the IPv4 packet of a request. Offsets are into
// the IP packet; multi-byte values stay in network order unless named "Host".
#include <cstdint>
#include <cstring>

#include "vexa/packet/checksum.h"
#include "vexa/packet/eth_request.h"

namespace vexa::paths {

inline uint32_t readWord(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}
inline void writeWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof(value)); }
inline uint16_t readHost16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }
inline void writeHost16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value & 0xFF);
}

inline uint32_t sourceOf(const _ETH_REQUEST* request) { return readWord(request->ip() + 12); }
inline uint32_t destinationOf(const _ETH_REQUEST* request) { return readWord(request->ip() + 16); }

// Recomputes the IPv4 header checksum over `headerLength` bytes.
inline void refreshHeaderChecksum(uint8_t* ip, unsigned headerLength = 20) {
  ip[10] = 0;
  ip[11] = 0;
  const uint16_t sum = vexa::checksum::finish(vexa::checksum::addBytes(0, ip, headerLength));
  std::memcpy(ip + 10, &sum, sizeof(sum));
}

// Byte offset of the fragment (13-bit field times 8).
inline uint16_t fragmentOffsetBytes(const uint8_t* ip) {
  return static_cast<uint16_t>((readHost16(ip + 6) & 0x1FFF) * 8);
}

}  // namespace vexa::paths
