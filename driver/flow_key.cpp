/*
 * Computes the worker key for a captured IPv4 frame by hashing the packet's addresses, plus either
 * its protocol, its ports or a tunnel SPI, through a 64-bit mixer. Frames that are not IPv4 or
 * fail a length check get key 0.
 */
#include "driver/flow_key.h"

#include <arpa/inet.h>

#include "vexa/packet/eth_request.h"

namespace {

constexpr uint8_t kProtoTcp = 6;
constexpr uint8_t kProtoUdp = 17;
constexpr unsigned kUdpHeader = 8;
// Tunnel header: packet kind (1 or 3), three reserved bytes, then the SPI.
constexpr unsigned kSpiOffset = 4;

// Reads four bytes as a big-endian word.
uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Mixes so that keys differing in any bit spread over the workers evenly.
uint32_t mix(uint64_t value) {
  value ^= value >> 33;
  value *= 0xff51afd7ed558ccdull;
  value ^= value >> 33;
  value *= 0xc4ceb9fe1a85ec53ull;
  value ^= value >> 33;
  return static_cast<uint32_t>(value);
}

}  // namespace

uint32_t FlowKey(const _ETH_REQUEST* request) {
  if (request == nullptr || !request->buffer || request->etherType() != 0x0800) return 0;
  // A frame of 14 bytes or fewer yields length 0, which the next check rejects.
  const uint32_t length = request->frameLength() > kEthHeaderSize ? request->frameLength() - kEthHeaderSize : 0;
  if (length < 20 || length > request->ipCapacity()) return 0;
  const uint8_t* ip = request->ip();
  // IHL counts 32-bit words: a first byte of 0x45 gives 20.
  const unsigned header = (ip[0] & 0x0Fu) * 4u;
  if ((ip[0] >> 4) != 4 || header < 20 || header > length) return 0;
  const uint8_t protocol = ip[9];
  const uint64_t addresses = static_cast<uint64_t>(load32(ip + 12)) << 32 | load32(ip + 16);
  const bool fragment = (load32(ip + 4) & 0x3FFFu) != 0;  // MF set or a non-zero offset
  // The ports must be readable: header + 4 must fit within length.
  if (fragment || (protocol != kProtoTcp && protocol != kProtoUdp) || header + 4 > length)
    return mix(addresses ^ protocol);

  const uint32_t ports = load32(ip + header);
  // The first word holds the source port in its high half and the destination port in its low
  // half.
  const uint16_t dstPort = static_cast<uint16_t>(ports);
  const uint8_t* payload = ip + header + kUdpHeader;
  // Also requires room for the SPI at kSpiOffset past the UDP header before reading it.
  if (protocol == PROT_PORT.protocol() && dstPort == ntohs(PROT_PORT.port()) &&
      header + kUdpHeader + kSpiOffset + 4 <= length && (payload[0] == 1 || payload[0] == 3)) {
    return mix(addresses ^ (static_cast<uint64_t>(load32(payload + kSpiOffset)) << 8) ^ 0x5A);
  }
  // Shifting the ports left by 8 keeps them clear of the protocol byte in the low bits.
  return mix(addresses ^ (static_cast<uint64_t>(ports) << 8) ^ protocol);
}
