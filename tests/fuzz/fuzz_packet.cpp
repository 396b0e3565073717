// Parsing and rewriting of captured packets: the frame record, the tunnel
// packet test, address/MSS/checksum rewrites, the ICMP fragmentation-needed
// readers and builder, and fragmentation of what was parsed.
//
// Input: a control byte (bit 0: sent by this host; bits 1-2: EtherType IPv4,
// ARP, IPv6, other), the MTU to fragment at and the MSS to clamp to (16 bits
// each, little-endian), then the IP packet (or link payload) as captured.
#include <arpa/inet.h>

#include <cstdint>

#include "fuzz_support.h"
#include "vexa/packet/header_rewrite.h"
#include "vexa/packet/packet_format.h"
#include "vexa/paths/fragment.h"
#include "vexa/paths/packet_too_big.h"

namespace {

constexpr uint16_t kEtherTypes[] = {0x0800, 0x0806, 0x86DD, 0x88CC};

void Fragment(const _ETH_REQUEST* parsed, uint16_t mtu) {
  _ETH_REQUEST* whole = DuplicateRequest(parsed);
  _ETH_REQUEST* pieces[kMaxFragments];
  const int n = FragIPEx(whole, pieces, mtu);
  if (n > 0) {
    for (int i = 0; i < n; ++i) {
      CPacketFormat piece;
      piece.CheckAndFill(pieces[i]);
      ReleaseRequest(pieces[i]);
    }
  }
  ReleaseRequest(whole);  // still the caller's when nothing was split
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PROT_PORT.set(17, htons(999));
  fuzz::Input input(data, size);
  const uint8_t control = input.u8();
  const uint16_t mtu = input.u16();
  const uint16_t mss = input.u16();
  if (input.restSize() > kLargestIpPacketSize) return 0;

  fuzz::Request request =
      fuzz::RequestWithIp(input.rest(), input.restSize(), (control & 1) ? kDirectionSentByHost : 0);
  request->setEtherType(kEtherTypes[(control >> 1) & 3]);

  CPacketFormat format;
  if (!format.CheckAndFill(request.get())) return 0;
  if (format.etherType != 0x0800) return 0;
  IsVEXAed(request.get(), &format);

  // The ICMP readers, as the inbound path asks them.
  if (format.protocol == 1 && IsPacketTooBig(request.get())) {
    getMtuFromPacketTooBig(request.get());
    getDstAddrFromPacketTooBig(request.get());
  }
  // The message answering a packet that does not fit, read back.
  if (_ETH_REQUEST* icmp = MakePacketTooBig(request.get(), format.dstAddr, 0, mtu)) {
    CPacketFormat answer;
    if (answer.CheckAndFill(icmp) && IsPacketTooBig(icmp)) getDstAddrFromPacketTooBig(icmp);
    ReleaseRequest(icmp);
  }

  Fragment(request.get(), mtu);

  // Rewrites on the parsed packet, then fragmentation of the result.
  SetPacketSrcAddr(request.get(), htonl(0x0A000001));
  SetPacketDstAddr(request.get(), htonl(0xC0000202));
  SetPacketMss(request.get(), htons(mss));
  AdjustTCPChecksum(request.get());
  CPacketFormat rewritten;
  if (rewritten.CheckAndFill(request.get())) Fragment(request.get(), mtu);
  return 0;
}
