/*
 * Tests CPacketFormat::CheckAndFill, which validates a request and fills the record. Cases cover
 * limits on the version/IHL byte and total length, the request's capacity as the size limit,
 * fields kept in network order, and ports chosen by header length, protocol and fragment offset.
 * Others cover clearing of tunnel fields and link-only filling for non-IPv4 frames, with ARP
 * parsed into its own fields. It also tests IsVEXAed against the shared PROT_PORT table, which the
 * test sets and then resets, and InSubnet's mask and range forms.
 */
#include <gtest/gtest.h>

#include "packet_builder.h"
#include "vexa/packet/packet_format.h"

using namespace packet_test;

namespace {

// Writes the version/IHL byte and total length straight into a request.
RequestPtr rawIpv4(uint8_t verIhl, uint16_t totalLength, uint8_t protocol = 17) {
  // At least 64 bytes, so fields past a short declared length exist as zeros, and at most
  // kMaxIpPacketSize. The frame length follows the buffer size, not totalLength.
  std::vector<uint8_t> ip(std::min<size_t>(std::max<size_t>(totalLength, 64), kMaxIpPacketSize), 0);
  ip[0] = verIhl;
  put16(ip, 2, totalLength);
  ip[9] = protocol;
  return requestWith(ip);
}

// Like put16 but through a raw pointer, for writing straight into a request's buffer.
void put16Raw(uint8_t* at, uint16_t hostValue) {
  at[0] = static_cast<uint8_t>(hostValue >> 8);
  at[1] = static_cast<uint8_t>(hostValue);
}

}  // namespace

TEST(CheckAndFill, HeaderByteAndTotalLengthLimits) {
  struct Case {
    uint8_t verIhl;
    uint16_t totalLength;
    bool ok;
  } cases[] = {
      {0x45, 20, true},   {0x45, 19, false},  {0x45, 1500, true}, {0x45, 1501, false}, {0x45, 0, false},
      {0x44, 100, false}, {0x50, 100, false}, {0x65, 100, false}, {0x4F, 100, true},
      {0x4F, 40, false},  // header (60 bytes) longer than the packet
      {0x46, 24, true},
  };
  // The version must be 4, and the IHL at least 5. The total length must cover the header and stay
  // within 1500. For example, 0x4F means a 60-byte header, so 100 passes and 40 fails, while 0x46
  // needs exactly 24 bytes and gets them.
  for (const auto& c : cases) {
    auto r = rawIpv4(c.verIhl, c.totalLength);
    CPacketFormat f;
    EXPECT_EQ(f.CheckAndFill(r.get()), c.ok) << std::hex << int(c.verIhl) << std::dec << " len " << c.totalLength;
  }
}

// A packet beyond 1500 bytes parses when its request holds it whole, and no
// further than its request holds.
TEST(CheckAndFill, LimitIsTheRequestsCapacity) {
  struct Case {
    size_t capacity;
    uint16_t totalLength;
    bool ok;
  } cases[] = {{3000, 3000, true}, {3000, 3001, false}, {65535, 65535, true}, {1500, 3000, false}};
  for (const auto& c : cases) {
    // Capacity is chosen explicitly, and the frame length is clipped to it. In the 1500/3000 case
    // the declared length exceeds what the request holds, so it fails.
    RequestPtr r(MakeRequestWithCapacity(nullptr, c.capacity));
    r->setEtherType(0x0800);
    r->ip()[0] = 0x45;
    r->ip()[9] = 17;
    put16Raw(r->ip() + 2, c.totalLength);
    r->setFrameLength(static_cast<uint32_t>(std::min<size_t>(c.totalLength, c.capacity) + 14));
    CPacketFormat f;
    EXPECT_EQ(f.CheckAndFill(r.get()), c.ok) << c.capacity << "/" << c.totalLength;
    if (c.ok) {
      // totalLength stays in network order, hence ntohs.
      EXPECT_EQ(ntohs(f.totalLength), c.totalLength);
    }
  }
}

TEST(CheckAndFill, IPv4FieldsStayInNetworkOrder) {
  Ipv4Fields ip;
  ip.transport = tcpSegment(40000, 443, 0x10, {}, payloadOf(11));
  ip.fragment = 0x4000;
  auto r = requestWith(ip);
  CPacketFormat f;
  ASSERT_TRUE(f.CheckAndFill(r.get()));
  // Only etherType is converted to host order, while etherTypeRaw keeps the wire value.
  EXPECT_EQ(f.etherType, 0x0800);
  EXPECT_EQ(f.etherTypeRaw, htons(0x0800));
  EXPECT_EQ(f.srcMac[0], 0xa0);
  EXPECT_EQ(f.dstMac[5], 0x5d);
  EXPECT_EQ(f.verIhl, 0x45);
  EXPECT_EQ(f.tos, 0x10);
  EXPECT_EQ(f.totalLength, htons(20 + 20 + 11));
  EXPECT_EQ(f.identification, htons(0x1C46));
  EXPECT_EQ(f.fragment, htons(0x4000));
  EXPECT_EQ(f.ttl, 64);
  EXPECT_EQ(f.protocol, 6);
  EXPECT_EQ(f.srcAddr, addr(10, 1, 2, 3));
  EXPECT_EQ(f.dstAddr, addr(192, 168, 7, 9));
  EXPECT_EQ(f.srcPort, htons(40000));
  EXPECT_EQ(f.dstPort, htons(443));
  // Direction 0, the builder's default, is reported as inbound.
  EXPECT_TRUE(f.inbound);
}

TEST(CheckAndFill, PortsFollowTheHeaderLengthAndProtocol) {
  // IHL 15: ports taken 60 bytes into the packet.
  Ipv4Fields withOptions;
  withOptions.protocol = 17;
  // 40 option bytes make a 60-byte header (IHL 15).
  withOptions.options.assign(40, 0x01);
  withOptions.transport = udpDatagram(1234, 5678, payloadOf(4));
  CPacketFormat f;
  auto r = requestWith(withOptions);
  ASSERT_TRUE(f.CheckAndFill(r.get()));
  EXPECT_EQ(f.verIhl, 0x4F);
  EXPECT_EQ(f.srcPort, htons(1234));
  EXPECT_EQ(f.dstPort, htons(5678));

  // ICMP: no ports.
  Ipv4Fields icmp;
  icmp.protocol = 1;
  icmp.transport = {8, 0, 0, 0, 0x12, 0x34, 0, 1};
  r = requestWith(icmp);
  ASSERT_TRUE(f.CheckAndFill(r.get()));
  // Ports are 0 for ICMP even though the payload has bytes at the port positions.
  EXPECT_EQ(f.srcPort, 0);
  EXPECT_EQ(f.dstPort, 0);

  // Non-first UDP fragment: the port words are the first words of its payload.
  Ipv4Fields later;
  later.protocol = 17;
  // 0x00B9 is 185 units, or 1480 bytes, with MF clear. Ports are still read from the first four
  // payload bytes.
  later.fragment = 0x00B9;  // offset 185 units
  later.transport = {0xCA, 0xFE, 0xBA, 0xBE, 1, 2, 3, 4};
  r = requestWith(later);
  ASSERT_TRUE(f.CheckAndFill(r.get()));
  EXPECT_EQ(f.srcPort, htons(0xCAFE));
  EXPECT_EQ(f.dstPort, htons(0xBABE));
  EXPECT_FALSE(f.isFirstFragment());

  // Header-only UDP packet: no port bytes inside the packet, so none are taken.
  r = rawIpv4(0x45, 20, 17);
  // The rest of the buffer is zero, and byte 20 lies beyond the 20-byte packet. A zero srcPort
  // therefore shows parsing stops at the declared length.
  r->ip()[20] = 0x77;  // stale byte past the packet
  ASSERT_TRUE(f.CheckAndFill(r.get()));
  EXPECT_EQ(f.srcPort, 0);
}

TEST(CheckAndFill, TunnelFieldsClearedButVirtualisedAddressKept) {
  Ipv4Fields ip;
  auto r = requestWith(ip);
  CPacketFormat f;
  // Pre-filled to show which fields CheckAndFill resets: tunnel fields and userId are cleared,
  // navRealAddr is kept.
  f.tunnelSrcAddr = addr(1, 2, 3, 4);
  f.tunnelSrcPort = 99;
  f.userId = 7;
  f.navRealAddr = addr(172, 16, 5, 6);
  ASSERT_TRUE(f.CheckAndFill(r.get()));
  EXPECT_EQ(f.tunnelSrcAddr, 0u);
  EXPECT_EQ(f.tunnelSrcPort, 0);
  EXPECT_EQ(f.userId, 0u);
  EXPECT_EQ(f.navRealAddr, addr(172, 16, 5, 6));
}

TEST(CheckAndFill, NonIpFramesFillOnlyLinkFields) {
  Ipv4Fields v6;
  v6.etherType = 0x86DD;
  v6.direction = 1;
  auto r = requestWith(v6);
  // 0x60 is written into the IP byte to show that IPv4 fields are not parsed for other EtherTypes.
  // Direction 1 marks the frame outbound.
  r->ip()[0] = 0x60;
  CPacketFormat f;
  ASSERT_TRUE(f.CheckAndFill(r.get()));
  EXPECT_EQ(f.etherType, 0x86DD);
  EXPECT_FALSE(f.inbound);
  EXPECT_EQ(f.srcMac[1], 0xb1);
  EXPECT_EQ(f.verIhl, 0);
  EXPECT_EQ(f.srcAddr, 0u);

  // ARP request 10.1.2.3 asks for 10.1.2.254.
  std::vector<uint8_t> arp = {0, 1, 8, 0, 6, 4, 0, 1, 0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5, 10, 1, 2, 3,
                              0, 0, 0, 0, 0, 0, 10, 1, 2, 254};
  r = requestWith(arp, 0x0806);
  CPacketFormat a;
  // A value left from an earlier packet is cleared for ARP, and the ARP fields stay in network
  // order.
  a.srcAddr = addr(9, 9, 9, 9);  // from an earlier packet
  ASSERT_TRUE(a.CheckAndFill(r.get()));
  EXPECT_EQ(a.etherType, 0x0806);
  EXPECT_EQ(a.arp.hardwareType, htons(1));
  EXPECT_EQ(a.arp.protocolType, htons(0x0800));
  EXPECT_EQ(a.arp.hardwareLength, 6);
  EXPECT_EQ(a.arp.protocolLength, 4);
  EXPECT_EQ(a.arp.operation, htons(1));
  EXPECT_EQ(a.arp.senderMac[5], 0xf5);
  EXPECT_EQ(a.arp.senderIp, addr(10, 1, 2, 3));
  EXPECT_EQ(a.arp.targetIp, addr(10, 1, 2, 254));
  EXPECT_EQ(a.srcAddr, 0u);
}

TEST(IsVEXAed, ProtocolPortAndKindMustAllAgree) {
  const uint16_t tunnelPort = 7891;
  struct Case {
    const char* name;
    uint8_t protocol;
    uint16_t sport, dport;
    uint32_t direction;
    std::vector<uint8_t> payload;
    bool expected;
  } cases[] = {
      {"kind 1", 17, 40000, tunnelPort, 0, {1, 0, 0, 0}, true},
      {"kind 3", 17, 40000, tunnelPort, 0, {3, 0, 0, 0}, true},
      {"kind 2", 17, 40000, tunnelPort, 0, {2, 0, 0, 0}, false},
      {"other port", 17, 40000, tunnelPort + 1, 0, {1, 0, 0, 0}, false},
      {"sent by host uses source port", 17, tunnelPort, 40000, 1, {1, 0, 0, 0}, true},
      {"sent by host ignores destination port", 17, 40000, tunnelPort, 1, {1, 0, 0, 0}, false},
      {"no payload byte", 17, 40000, tunnelPort, 0, {}, false},
  };
  // Registers the tunnel port for protocol 17 in network order. Inbound packets are matched on the
  // destination port and host-sent ones on the source port, and the first payload byte must be 1
  // or 3.
  PROT_PORT.set(17, htons(tunnelPort));
  for (const auto& c : cases) {
    Ipv4Fields ip;
    ip.protocol = c.protocol;
    ip.direction = c.direction;
    ip.transport = udpDatagram(c.sport, c.dport, c.payload);
    auto r = requestWith(ip);
    // Offset 28 is the first byte after the IP and UDP headers. For the empty case it lies past
    // the 28-byte packet, yet is set to 1 and must still be ignored.
    r->ip()[28] = c.payload.empty() ? 1 : r->ip()[28];  // a stale kind byte past a packet must not count
    CPacketFormat f;
    ASSERT_TRUE(f.CheckAndFill(r.get()));
    EXPECT_EQ(IsVEXAed(r.get(), &f), c.expected) << c.name;
  }
  // Same bytes as TCP: wrong protocol.
  Ipv4Fields tcp;
  tcp.protocol = 6;
  tcp.transport = tcpSegment(40000, tunnelPort, 0x10, {}, {});
  // TCP byte 8 is the same packet offset 28, so only the protocol differs from the matching UDP
  // case.
  tcp.transport[8] = 1;
  auto r = requestWith(tcp);
  CPacketFormat f;
  ASSERT_TRUE(f.CheckAndFill(r.get()));
  EXPECT_FALSE(IsVEXAed(r.get(), &f));
  // Cleared so later tests see no registered port.
  PROT_PORT.reset();
}

TEST(InSubnet, MaskAndRangeForms) {
  struct Case {
    uint32_t addr, a, b;
    uint8_t isRange;
    bool expected;
  } cases[] = {
      {addr(10, 1, 2, 3), addr(10, 1, 2, 0), addr(255, 255, 255, 0), 0, true},
      {addr(10, 1, 3, 3), addr(10, 1, 2, 0), addr(255, 255, 255, 0), 0, false},
      {addr(10, 1, 2, 3), addr(0, 0, 0, 0), addr(0, 0, 0, 0), 0, true},
      // Ranges compare in host order: 10.1.2.3 lies between 10.0.255.250 and 10.1.3.1
      // although its network-order value does not.
      {addr(10, 1, 2, 3), addr(10, 0, 255, 250), addr(10, 1, 3, 1), 1, true},
      {addr(10, 1, 2, 3), addr(10, 1, 2, 3), addr(10, 1, 2, 3), 1, true},
      {addr(10, 1, 2, 4), addr(10, 1, 2, 3), addr(10, 1, 2, 3), 1, false},
      {addr(9, 255, 255, 255), addr(10, 0, 0, 0), addr(10, 255, 255, 255), 1, false},
  };
  for (const auto& c : cases) {
    // The mask form matches when masked addresses agree, and a zero mask matches everything. The
    // range form uses inclusive bounds compared in host order.
    EXPECT_EQ(InSubnet(c.addr, c.a, c.b, c.isRange), c.expected)
        << std::hex << ntohl(c.addr) << " " << ntohl(c.a) << " " << ntohl(c.b) << " " << int(c.isRange);
  }
}
