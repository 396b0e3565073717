/*
 * Tests the checksum and header-rewrite routines against the independent sum in packet_builder.h.
 * Cases cover the raw checksum over odd lengths and unaligned data, TCP checksum recomputation
 * across payload and IP option sizes, address rewrites for TCP, UDP and fragments, MSS rewriting
 * limited to SYN segments whose first option is MSS, and byte-order swaps of header structs. Each
 * test builds a frame with requestWith and runs the routine. It then checks the result with
 * transportVerify or ipHeaderVerify, which give 0 for a valid sum.
 */
#include <gtest/gtest.h>

#include "packet_builder.h"
#include "vexa/packet/byte_order.h"
#include "vexa/packet/header_rewrite.h"

using namespace packet_test;

namespace {

// A request whose TCP checksum is already valid, so a rewrite must keep it valid.
RequestPtr tcpRequest(size_t payload, std::vector<uint8_t> ipOptions = {}, uint8_t flags = 0x18,
                      std::vector<uint8_t> tcpOptions = {}) {
  Ipv4Fields ip;
  ip.options = std::move(ipOptions);
  ip.transport = tcpSegment(40000, 443, flags, tcpOptions, payloadOf(payload));
  auto r = requestWith(ip);
  AdjustTCPChecksum(r.get());
  return r;
}

}  // namespace

TEST(Checksum, MatchesReferenceForEvenAndOddLengths) {
  // The worked example of RFC 1071: sum ddf2, checksum 220d (as stored: bytes 22 0d).
  std::vector<uint8_t> example = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // The length is in bytes, and the result is read byte by byte so the check holds on any host
  // byte order.
  const uint16_t stored = get_crc16_cksum(reinterpret_cast<uint16_t*>(example.data()), 8);
  const auto* b = reinterpret_cast<const uint8_t*>(&stored);
  EXPECT_EQ(b[0], 0x22);
  EXPECT_EQ(b[1], 0x0d);

  // Odd lengths leave a trailing byte that both sides must pad with zero.
  for (size_t n : {1, 2, 3, 21, 60, 1499, 1500}) {
    // Offset by one byte to exercise unaligned data; 0xFF bytes force many carries.
    std::vector<uint8_t> buf(n + 1, 0xFF);
    for (size_t i = 1; i < buf.size(); i += 3) buf[i] = static_cast<uint8_t>(i * 31);
    std::vector<uint8_t> data(buf.begin() + 1, buf.end());
    // ntohs because referenceChecksum returns the host-order value of the big-endian checksum.
    const uint16_t got = get_crc16_cksum(reinterpret_cast<uint16_t*>(buf.data() + 1), static_cast<int>(n));
    EXPECT_EQ(ntohs(got), referenceChecksum(data)) << "length " << n;
  }
}

TEST(AdjustTCPChecksum, ValidForOddEvenAndOptionedPacketsAndLeavesIpHeader) {
  struct Case {
    size_t payload;
    std::vector<uint8_t> ipOptions;
  } cases[] = {{0, {}}, {1, {}}, {11, {}}, {1460, {}}, {7, {0x94, 0x04, 0x00, 0x00}},
               {1400, std::vector<uint8_t>(40, 0x01)},
               {8960, {}}};  // a jumbo segment, summed to its end
  for (const auto& c : cases) {
    Ipv4Fields ip;
    ip.options = c.ipOptions;
    ip.transport = tcpSegment(40000, 443, 0x18, {}, payloadOf(c.payload));
    auto r = requestWith(ip);
    // The IP header is 20 bytes plus options, and it must come out byte-identical, so only the TCP
    // part may change.
    const size_t hl = 20 + c.ipOptions.size();
    const auto ipBefore = ipBytes(r.get(), hl);
    AdjustTCPChecksum(r.get());
    EXPECT_EQ(transportVerify(r.get()), 0) << "payload " << c.payload << " ip options " << c.ipOptions.size();
    EXPECT_EQ(ipBytes(r.get(), hl), ipBefore);
  }
}

TEST(SetPacketAddr, TcpAndUdpChecksumsAfterRewrite) {
  auto tcp = tcpRequest(13, {0x94, 0x04, 0x00, 0x00});
  // After both rewrites, the destination sits at bytes 16 to 19 and the source at byte 12, and
  // both sums must still verify.
  SetPacketDstAddr(tcp.get(), addr(10, 20, 30, 40));
  SetPacketSrcAddr(tcp.get(), addr(172, 16, 254, 1));
  EXPECT_EQ(tcp->ip()[16], 10);
  EXPECT_EQ(tcp->ip()[19], 40);
  EXPECT_EQ(tcp->ip()[12], 172);
  EXPECT_EQ(ipHeaderVerify(tcp.get()), 0);
  EXPECT_EQ(transportVerify(tcp.get()), 0);

  Ipv4Fields udp;
  udp.protocol = 17;
  udp.transport = udpDatagram(5000, 53, payloadOf(33));
  auto u = requestWith(udp);
  SetPacketDstAddr(u.get(), addr(10, 20, 30, 40));
  EXPECT_EQ(ipHeaderVerify(u.get()), 0);
  // The datagram was built with checksum 0xBEEF at offset 26 (20 IP bytes plus 6), so the rewrite
  // is expected to leave 0 there.
  EXPECT_EQ(get16(u->ip() + 26), 0);  // no UDP checksum
}

TEST(SetPacketAddr, FragmentsKeepTheirTransportBytesConsistent) {
  // Later TCP fragment: only the IP header changes.
  Ipv4Fields later;
  // Offset 0x20 units is 256 bytes with MF clear, so the transport bytes are payload and bytes 20
  // to 84 must not change.
  later.fragment = 0x0020;
  later.transport = payloadOf(64);
  auto r = requestWith(later);
  const auto before = ipBytes(r.get(), 84);
  SetPacketDstAddr(r.get(), addr(10, 20, 30, 40));
  EXPECT_EQ(ipHeaderVerify(r.get()), 0);
  auto after = ipBytes(r.get(), 84);
  EXPECT_TRUE(std::equal(before.begin() + 20, before.end(), after.begin() + 20));

  // First TCP fragment (MF): the checksum must still be right for the whole
  // segment, which this fragment holds only in part.
  const auto segment = tcpSegment(40000, 443, 0x18, {}, payloadOf(200));
  Ipv4Fields whole;
  whole.fragment = 0;
  whole.transport = segment;
  auto full = requestWith(whole);
  AdjustTCPChecksum(full.get());
  Ipv4Fields first = whole;
  // 0x2000 sets MF at offset 0, and the fragment holds only the first 96 bytes: the 20-byte TCP
  // header and 76 payload bytes.
  first.fragment = 0x2000;
  first.transport.assign(full->ip() + 20, full->ip() + 20 + 96);
  auto frag = requestWith(first);

  SetPacketSrcAddr(full.get(), addr(100, 64, 3, 7));
  SetPacketSrcAddr(frag.get(), addr(100, 64, 3, 7));
  EXPECT_EQ(ipHeaderVerify(frag.get()), 0);
  // Offset 36 is the TCP checksum (20 plus 16). The fragment must end with the same value as the
  // whole rewritten segment, so it cannot come from summing only the bytes the fragment holds.
  EXPECT_EQ(get16(frag->ip() + 36), get16(full->ip() + 36));
  EXPECT_EQ(transportVerify(full.get()), 0);
}

TEST(SetPacketMss, OnlyTheMssOfASynChanges) {
  const std::vector<uint8_t> mssOption = {2, 4, 0x05, 0xB4, 1, 1, 4, 2};
  struct Case {
    const char* name;
    uint8_t flags;
    std::vector<uint8_t> options;
    std::vector<uint8_t> payload;
    bool changed;
  } cases[] = {
      {"SYN with MSS first", 0x02, mssOption, {}, true},
      {"SYN-ACK with MSS first", 0x12, mssOption, {}, true},
      {"ACK", 0x10, mssOption, {}, false},
      // Payload bytes that merely look like an MSS option must not be touched.
      {"SYN without options", 0x02, {}, {2, 4, 0x05, 0xB4}, false},
      {"SYN whose first option is not MSS", 0x02, {1, 1, 4, 2, 2, 4, 0x05, 0xB4}, {}, false},
  };
  for (const auto& c : cases) {
    Ipv4Fields ip;
    ip.transport = tcpSegment(40000, 443, c.flags, c.options, c.payload);
    auto r = requestWith(ip);
    AdjustTCPChecksum(r.get());
    const auto before = ipBytes(r.get(), r->ipTotalLength());
    // The new MSS is passed in network order.
    SetPacketMss(r.get(), htons(1360));
    const auto after = ipBytes(r.get(), r->ipTotalLength());
    if (c.changed) {
      // Offset 42 is 20 IP bytes, 20 TCP bytes and the option's kind and length bytes, so it holds
      // the MSS value.
      EXPECT_EQ(get16(r->ip() + 42), 1360) << c.name;
      EXPECT_EQ(transportVerify(r.get()), 0) << c.name;
    } else {
      EXPECT_EQ(after, before) << c.name;
    }
  }
}

TEST(SetPacketMss, LeavesNonFirstFragmentsAlone) {
  Ipv4Fields later;
  // A non-zero offset means these bytes are payload, so even a SYN-shaped header with an MSS
  // option must stay as it is.
  later.fragment = 0x0010;
  later.transport = tcpSegment(1, 2, 0x02, {2, 4, 5, 0xB4}, {});  // looks like a SYN but is payload
  auto r = requestWith(later);
  const auto before = ipBytes(r.get(), r->ipTotalLength());
  SetPacketMss(r.get(), htons(1200));
  EXPECT_EQ(ipBytes(r.get(), r->ipTotalLength()), before);
}

TEST(ByteOrder, SwapsHeadersFieldByField) {
  // Each expected value is a full byte reversal of its input.
  EXPECT_EQ(Myntohl(0x0A010203u), 0x0302010Au);
  EXPECT_EQ(Be2Le(uint16_t{0x1234}), 0x3412);
  EXPECT_EQ(Be2Le(uint32_t{0x0A010203u}), 0x0302010Au);

  // Multi-byte fields are swapped and single-byte fields such as verIhl and ttl are kept.
  ip_header ip{0x45, 0x10, 0x3412, 0x461C, 0x0040, 64, 6, 0xCDAB, addr(10, 1, 2, 3), addr(192, 168, 7, 9)};
  const ip_header swapped = Be2Le(ip);
  EXPECT_EQ(swapped.verIhl, 0x45);
  EXPECT_EQ(swapped.ttl, 64);
  EXPECT_EQ(swapped.totalLength, 0x1234);
  EXPECT_EQ(swapped.identification, 0x1C46);
  EXPECT_EQ(swapped.fragment, 0x4000);
  EXPECT_EQ(swapped.checksum, 0xABCD);
  EXPECT_EQ(swapped.srcAddr, 0x0A010203u);
  EXPECT_EQ(swapped.dstAddr, 0xC0A80709u);
  // The in-place overload must give the same bytes as the by-value one.
  Be2Le(&ip);
  EXPECT_EQ(std::memcmp(&ip, &swapped, sizeof ip), 0);

  udp_header udp{0x8813, 0x3500, 0x1000, 0xEFBE};
  const udp_header u = Be2Le(udp);
  EXPECT_EQ(u.srcPort, 5000);
  EXPECT_EQ(u.dstPort, 53);
  EXPECT_EQ(u.length, 16);
  EXPECT_EQ(u.checksum, 0xBEEF);
}
