#include "vexa/packet/header_rewrite.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstring>
#include <optional>

#include "vexa/packet/checksum.h"
#include "vexa/packet/wire_access.h"

using namespace vexa::wire;
namespace cks = vexa::checksum;

namespace {

constexpr std::size_t kIpChecksumOffset = 10;
constexpr std::size_t kIpSrcOffset = 12;
constexpr std::size_t kIpDstOffset = 16;
constexpr std::size_t kTcpChecksumOffset = 16;
constexpr std::size_t kUdpChecksumOffset = 6;
constexpr std::size_t kTcpMinHeader = 20;

// The IPv4 packet of a request, after the checks every rewrite needs: version 4,
// IHL of at least 5, and a total length that covers the header and fits the buffer.
struct IpPacket {
  uint8_t* ip;
  std::size_t headerLength;
  std::size_t totalLength;
  uint8_t protocol;
  uint16_t fragment;  // host order

  uint8_t* transport() const { return ip + headerLength; }
  std::size_t transportLength() const { return totalLength - headerLength; }
  bool firstFragment() const { return (fragment & kIpOffsetMask) == 0; }
  bool moreFragments() const { return (fragment & kIpFlagMF) != 0; }
};

std::optional<IpPacket> ipPacketOf(_ETH_REQUEST* request) {
  if (request == nullptr || !request->buffer) return std::nullopt;
  uint8_t* ip = request->ip();
  if (ip[0] < 0x45 || ip[0] > 0x4F) return std::nullopt;
  IpPacket p{ip, static_cast<std::size_t>(ip[0] & 0x0F) * 4, ntohs(load16(ip + 2)), ip[9], ntohs(load16(ip + 6))};
  if (p.totalLength < p.headerLength || p.totalLength > request->ipCapacity()) return std::nullopt;
  return p;
}

void refreshIpChecksum(const IpPacket& p) {
  store16(p.ip + kIpChecksumOffset, 0);
  store16(p.ip + kIpChecksumOffset, get_crc16_cksum(reinterpret_cast<uint16_t*>(p.ip), static_cast<int>(p.headerLength)));
}

void tcpChecksum(const IpPacket& p) {
  const std::size_t tcpLength = p.transportLength();
  if (tcpLength < kTcpMinHeader) return;
  uint8_t* tcp = p.transport();
  store16(tcp + kTcpChecksumOffset, 0);
  // Summed apart from the buffer, so the IP header is never touched.
  uint8_t pseudo[12];
  std::memcpy(pseudo, p.ip + kIpSrcOffset, 8);
  pseudo[8] = 0;
  pseudo[9] = p.protocol;
  store16(pseudo + 10, htons(static_cast<uint16_t>(tcpLength)));
  uint32_t sum = cks::addBytes(0, pseudo, sizeof pseudo);
  sum = cks::addBytes(sum, tcp, tcpLength);
  store16(tcp + kTcpChecksumOffset, cks::finish(sum));
}

void setAddress(_ETH_REQUEST* request, std::size_t fieldOffset, uint32_t addr) {
  const auto p = ipPacketOf(request);
  if (!p) return;
  const uint32_t old = load32(p->ip + fieldOffset);
  store32(p->ip + fieldOffset, addr);
  refreshIpChecksum(*p);
  if (!p->firstFragment()) return;

  if (p->protocol == kProtoTcp) {
    if (!p->moreFragments()) {
      tcpChecksum(*p);
    } else if (p->transportLength() >= kTcpChecksumOffset + 2) {
      // A first fragment holds only part of the segment: a full recompute would
      // sum the wrong bytes, so patch the checksum for the address change instead.
      uint8_t* field = p->transport() + kTcpChecksumOffset;
      store16(field, cks::update32(load16(field), old, addr));
    }
  } else if (p->protocol == kProtoUdp && p->transportLength() >= kUdpChecksumOffset + 2) {
    store16(p->transport() + kUdpChecksumOffset, 0);
  }
}

}  // namespace

void SetPacketSrcAddr(_ETH_REQUEST* request, uint32_t addr) { setAddress(request, kIpSrcOffset, addr); }
void SetPacketDstAddr(_ETH_REQUEST* request, uint32_t addr) { setAddress(request, kIpDstOffset, addr); }

void AdjustTCPChecksum(_ETH_REQUEST* request) {
  const auto p = ipPacketOf(request);
  if (p) tcpChecksum(*p);
}

void SetPacketMss(_ETH_REQUEST* request, uint16_t mss) {
  constexpr std::size_t kFlagsOffset = 13;
  constexpr std::size_t kFirstOption = 20;
  constexpr uint8_t kOptionMss = 2;
  constexpr uint8_t kOptionMssLength = 4;

  const auto p = ipPacketOf(request);
  if (!p || p->protocol != kProtoTcp || !p->firstFragment()) return;
  if (p->transportLength() < kFirstOption + kOptionMssLength) return;
  uint8_t* tcp = p->transport();
  if ((tcp[kFlagsOffset] & kTcpFlagSyn) == 0) return;
  // The word at offset 22 is an MSS value only when the header has options and
  // the first one is MSS; otherwise it is another option or payload.
  const std::size_t tcpHeaderLength = static_cast<std::size_t>(tcp[12] >> 4) * 4;
  if (tcpHeaderLength < kFirstOption + kOptionMssLength) return;
  if (tcp[kFirstOption] != kOptionMss || tcp[kFirstOption + 1] != kOptionMssLength) return;

  uint8_t* field = tcp + kFirstOption + 2;
  const uint16_t old = load16(field);
  store16(field, mss);
  if (p->moreFragments()) {
    uint8_t* checksum = tcp + kTcpChecksumOffset;
    store16(checksum, cks::update16(load16(checksum), old, mss));
  } else {
    tcpChecksum(*p);
  }
}
