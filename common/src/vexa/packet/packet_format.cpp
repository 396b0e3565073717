#include "vexa/packet/packet_format.h"

#include <arpa/inet.h>

#include <cstring>

#include "vexa/packet/ip_headers.h"
#include "vexa/packet/wire_access.h"

using namespace vexa::wire;

namespace {
constexpr std::size_t kArpBodySize = 28;
constexpr uint8_t kMinVerIhl = 0x45;
constexpr uint8_t kMaxVerIhl = 0x4F;
constexpr uint16_t kMinTotalLength = 20;
}  // namespace

uint16_t CPacketFormat::fragmentOffsetUnits() const { return ntohs(fragment) & kIpOffsetMask; }

bool CPacketFormat::CheckAndFill(const _ETH_REQUEST* request) {
  if (request == nullptr || !request->buffer) return false;
  const uint8_t* eth = request->frame();
  std::memcpy(dstMac, eth, 6);
  std::memcpy(srcMac, eth + 6, 6);
  etherTypeRaw = load16(eth + 12);
  etherType = ntohs(etherTypeRaw);
  inbound = request->direction() != kDirectionSentByHost;

  if (etherType == kEtherTypeArp) {
    // The IPv4 view means nothing for ARP; leave no earlier packet's values in it.
    verIhl = tos = ttl = protocol = 0;
    totalLength = identification = fragment = checksum = srcPort = dstPort = tunnelSrcPort = 0;
    srcAddr = dstAddr = tunnelSrcAddr = userId = 0;
    const uint8_t* a = request->ip();
    arp.hardwareType = load16(a);
    arp.protocolType = load16(a + 2);
    arp.hardwareLength = a[4];
    arp.protocolLength = a[5];
    arp.operation = load16(a + 6);
    std::memcpy(arp.senderMac, a + 8, 6);
    arp.senderIp = load32(a + 14);
    std::memcpy(arp.targetMac, a + 18, 6);
    arp.targetIp = load32(a + 24);
    static_assert(24 + 4 == kArpBodySize);
    return true;
  }
  if (etherType != kEtherTypeIPv4) return true;

  // navRealAddr stays: the inbound path sets it before re-parsing a decapsulated packet.
  tunnelSrcAddr = 0;
  tunnelSrcPort = 0;
  userId = 0;

  const uint8_t* ip = request->ip();
  verIhl = ip[0];
  if (verIhl < kMinVerIhl || verIhl > kMaxVerIhl) return false;
  tos = ip[1];
  totalLength = load16(ip + 2);
  const uint16_t length = ntohs(totalLength);
  // A header longer than the packet would send later rewrites past its end;
  // a packet longer than the request holds was never captured whole.
  if (length < kMinTotalLength || length > request->ipCapacity() || length < ipHeaderLength()) return false;

  identification = load16(ip + 4);
  fragment = load16(ip + 6);
  ttl = ip[8];
  protocol = ip[9];
  checksum = load16(ip + 10);
  srcAddr = load32(ip + 12);
  dstAddr = load32(ip + 16);

  srcPort = 0;
  dstPort = 0;
  // Ports only when the packet actually holds the two words (non-first
  // fragments yield whatever starts their payload; callers check the offset).
  if ((protocol == kProtoTcp || protocol == kProtoUdp) && length >= ipHeaderLength() + 4) {
    srcPort = load16(ip + ipHeaderLength());
    dstPort = load16(ip + ipHeaderLength() + 2);
  }
  return true;
}

bool IsVEXAed(const _ETH_REQUEST* request, const CPacketFormat* format) {
  constexpr std::size_t kUdpHeaderSize = 8;
  constexpr uint8_t kKindData = 1;
  constexpr uint8_t kKindData2 = 3;
  if (request == nullptr || format == nullptr || !request->buffer) return false;
  if (format->protocol != PROT_PORT.protocol()) return false;
  const uint16_t port = request->direction() == kDirectionSentByHost ? format->srcPort : format->dstPort;
  if (port != PROT_PORT.port()) return false;
  const std::size_t kindOffset = format->ipHeaderLength() + kUdpHeaderSize;
  // The kind byte must lie inside the packet, not in stale buffer bytes.
  if (ntohs(format->totalLength) <= kindOffset || kindOffset >= request->ipCapacity()) return false;
  const uint8_t kind = request->ip()[kindOffset];
  return kind == kKindData || kind == kKindData2;
}

bool InSubnet(uint32_t addr, uint32_t a, uint32_t b, uint8_t isRange) {
  if (isRange != 0) {
    const uint32_t h = ntohl(addr);
    return ntohl(a) <= h && h <= ntohl(b);
  }
  return (addr & b) == (a & b);
}
