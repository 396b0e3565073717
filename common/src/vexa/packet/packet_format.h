#pragma once
// Flat parse of one captured frame. Multi-byte header fields are kept in
// network order exactly as in the frame; only `etherType` is host order.
#include <cstdint>

#include "vexa/packet/eth_request.h"

class CPacketFormat {
 public:
  // ARP body (EtherType 0x0806 only); multi-byte fields in network order.
  struct ArpView {
    uint16_t hardwareType = 0;
    uint16_t protocolType = 0;
    uint8_t hardwareLength = 0;
    uint8_t protocolLength = 0;
    uint16_t operation = 0;
    uint8_t senderMac[6] = {};
    uint32_t senderIp = 0;
    uint8_t targetMac[6] = {};
    uint32_t targetIp = 0;
  };

  uint8_t dstMac[6] = {};
  uint8_t srcMac[6] = {};
  uint16_t etherTypeRaw = 0;

  // IPv4 view
  uint8_t verIhl = 0;
  uint8_t tos = 0;
  uint16_t totalLength = 0;
  uint16_t identification = 0;
  uint16_t fragment = 0;
  uint8_t ttl = 0;
  uint8_t protocol = 0;
  uint16_t checksum = 0;
  uint32_t srcAddr = 0;
  uint32_t dstAddr = 0;
  uint16_t srcPort = 0;        // TCP/UDP only, else 0
  uint16_t dstPort = 0;
  // Filled by the inbound path after decapsulation; 0 otherwise.
  uint32_t tunnelSrcAddr = 0;
  uint16_t tunnelSrcPort = 0;
  uint32_t userId = 0;
  uint32_t navRealAddr = 0;

  // ARP view; kept apart from the IPv4 view, meaningful only for etherType 0x0806.
  ArpView arp;

  bool inbound = false;        // false only when the driver marked the packet as sent by this host
  uint16_t etherType = 0;      // host order

  // Fills the record from the request's frame. False means a malformed IPv4
  // packet: version/IHL outside 0x45..0x4F, total length below 20 or beyond
  // the request's IP capacity, or a header longer than the total length. Non-IPv4 frames always succeed.
  bool CheckAndFill(const _ETH_REQUEST* request);

  uint16_t fragmentOffsetUnits() const;  // low 13 bits of the fragment word, host order
  bool isFirstFragment() const { return fragmentOffsetUnits() == 0; }
  uint32_t ipHeaderLength() const { return (verIhl & 0x0Fu) * 4u; }
};

// True for a tunnel packet of this gateway: protocol and port of PROT_PORT
// (source port for packets sent by this host, else destination port) and a
// packet kind byte of 1 or 3 right after the UDP header.
bool IsVEXAed(const _ETH_REQUEST* request, const CPacketFormat* format);

// isRange != 0: a <= addr <= b compared in host order; else (addr & b) == (a & b).
// All three arguments in network order.
bool InSubnet(uint32_t addr, uint32_t a, uint32_t b, uint8_t isRange);
