/*
 * Builds IPv4 packets byte by byte for the path tests and wraps them in Ethernet requests.
 * ipPacket lays out the header, a fixed payload pattern and, for protocol 17, a UDP header, then
 * checksums the header with foldedSum. requestFor copies the packet behind an Ethernet header of
 * type 0x0800, and ipBytes reads the IP part back out by subtracting the header size from the
 * frame length.
 */
#pragma once
// IPv4 packets in requests for the path tests, and an independent checksum.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vexa/packet/eth_request.h"

inline uint32_t addr(const char* dotted) { return inet_addr(dotted); }

// Plain ones'-complement sum over 16-bit big-endian words; 0 for a correct block.
inline uint16_t foldedSum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  // Bytes are paired high then low; an odd trailing byte is added next as a high byte with a zero
  // low byte.
  for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (length % 2) sum += static_cast<uint32_t>(data[length - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

inline uint16_t be16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }
inline void putBe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

// An IPv4 packet of `total` bytes (20-byte header, payload bytes i*7+1) with a valid header checksum.
inline std::vector<uint8_t> ipPacket(const char* src, const char* dst, uint8_t protocol, uint16_t total,
                                     uint16_t flagsAndOffset = 0x4000, uint8_t ttl = 64) {
  std::vector<uint8_t> packet(total, 0);
  packet[0] = 0x45;
  putBe16(&packet[2], total);
  putBe16(&packet[4], 0x1234);
  // The default 0x4000 sets only the don't-fragment bit with offset 0.
  putBe16(&packet[6], flagsAndOffset);
  packet[8] = ttl;
  packet[9] = protocol;
  const uint32_t s = addr(src), d = addr(dst);
  std::memcpy(&packet[12], &s, 4);
  std::memcpy(&packet[16], &d, 4);
  // The index counts from the packet start, so the first payload byte is 20*7+1 = 141, truncated
  // to a byte as i grows.
  for (size_t i = 20; i < total; ++i) packet[i] = static_cast<uint8_t>(i * 7 + 1);
  // A UDP header is written only when 8 bytes fit after the IP header; its checksum stays 0, which
  // IPv4 UDP reads as no checksum.
  if (protocol == 17 && total >= 28) {
    putBe16(&packet[20], 4000);
    putBe16(&packet[22], 5000);
    putBe16(&packet[24], static_cast<uint16_t>(total - 20));
    packet[26] = packet[27] = 0;
  }
  // This works because the vector starts zeroed, so the checksum field is still 0 while the sum is
  // taken.
  putBe16(&packet[10], foldedSum(packet.data(), 20));
  return packet;
}

inline _ETH_REQUEST* requestFor(const std::vector<uint8_t>& packet, uint64_t context = 42) {
  _ETH_REQUEST* request = MakeRequestWithCapacity(nullptr, packet.size());  // standard up to 1500 bytes
  request->context = context;
  request->setEtherType(0x0800);
  std::memcpy(request->ip(), packet.data(), packet.size());
  // The frame length includes the Ethernet header, and ipBytes subtracts it again.
  request->setFrameLength(static_cast<uint32_t>(packet.size() + kEthHeaderSize));
  return request;
}

inline std::vector<uint8_t> ipBytes(const _ETH_REQUEST* request) {
  const uint32_t length = request->frameLength() - static_cast<uint32_t>(kEthHeaderSize);
  return std::vector<uint8_t>(request->ip(), request->ip() + length);
}
