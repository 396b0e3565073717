/*
 * Tests MakePacketTooBig, which builds an ICMP type 3 code 4 message quoting a captured packet,
 * together with the two readers that take back the announced MTU and the quoted destination. The
 * first test checks the message byte for byte. The second test feeds the readers other or cut
 * packets and expects 65535 and 0xFFFFFFFF as their no-value answers.
 */
#include "vexa/paths/packet_too_big.h"

#include <gtest/gtest.h>

#include "test_packets.h"

namespace {

constexpr size_t kLinkField = 24;  // buffer word after the frame length

// A 1478-byte TCP packet with destination MAC A0 to A5, source MAC B0 to B5 and a known link word.
_ETH_REQUEST* quotedRequest() {
  _ETH_REQUEST* quoted = requestFor(ipPacket("10.1.2.3", "10.2.7.5", 6, 1478));
  const uint8_t macs[12] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
  std::memcpy(quoted->frame(), macs, sizeof(macs));
  const uint32_t link = 0x01020304;
  std::memcpy(quoted->buffer.get() + kLinkField, &link, 4);
  return quoted;
}

TEST(MakePacketTooBig, BuildsTheIcmpMessageByteForByte) {
  _ETH_REQUEST* quoted = quotedRequest();
  _ETH_REQUEST* icmp = MakePacketTooBig(quoted, addr("10.9.8.1"), 0, 1422);
  ASSERT_NE(icmp, nullptr);
  // 70 = 14 frame header + 20 IP header + 8 ICMP header + 28 quoted bytes.
  EXPECT_EQ(icmp->frameLength(), 70u);
  // Direction 2 marks the message as going back toward the sender's side.
  EXPECT_EQ(icmp->direction(), 2u);
  EXPECT_EQ(icmp->etherType(), 0x0800);
  EXPECT_EQ(std::memcmp(icmp->buffer.get() + kLinkField, quoted->buffer.get() + kLinkField, 4), 0);
  // Destination MAC = the quoted packet's source MAC; the rest of the header copied.
  EXPECT_EQ(std::memcmp(icmp->frame(), quoted->frame() + 6, 6), 0);
  EXPECT_EQ(std::memcmp(icmp->frame() + 6, quoted->frame() + 6, 6), 0);

  const uint8_t* ip = icmp->ip();
  // 0x45 is version 4 with a 20-byte header, 56 is the total length of 20 + 36, TTL is 128 and
  // protocol 1 is ICMP. Only the first 10 bytes are compared, because the checksum is checked
  // through foldedSum.
  const uint8_t expectedHeader[12] = {0x45, 0, 0, 56, 0, 0, 0, 0, 128, 1};
  EXPECT_EQ(std::memcmp(ip, expectedHeader, 10), 0);
  EXPECT_EQ(foldedSum(ip, 20), 0);
  uint32_t source, destination;
  std::memcpy(&source, ip + 12, 4);
  std::memcpy(&destination, ip + 16, 4);
  EXPECT_EQ(source, addr("10.9.8.1"));
  EXPECT_EQ(destination, addr("10.1.2.3"));  // 0 given: back to the quoted packet's sender

  const uint8_t* message = ip + 20;
  EXPECT_EQ(message[0], 3);
  EXPECT_EQ(message[1], 4);
  EXPECT_EQ(be16(message + 4), 0);
  EXPECT_EQ(be16(message + 6), 1422);
  // The quote is the original 20-byte header plus its first 8 payload bytes.
  EXPECT_EQ(std::memcmp(message + 8, quoted->ip(), 28), 0);
  EXPECT_EQ(foldedSum(message, 36), 0);

  EXPECT_EQ(getMtuFromPacketTooBig(icmp), 1422);
  // The destination reader returns the quoted packet's destination, not the message's own.
  EXPECT_EQ(getDstAddrFromPacketTooBig(icmp), addr("10.2.7.5"));

  // A nonzero destination overrides the default of replying to the quoted sender.
  _ETH_REQUEST* addressed = MakePacketTooBig(quoted, addr("10.9.8.1"), addr("10.1.2.99"), 576);
  std::memcpy(&destination, addressed->ip() + 16, 4);
  EXPECT_EQ(destination, addr("10.1.2.99"));
  ReleaseRequest(addressed);
  ReleaseRequest(icmp);
  ReleaseRequest(quoted);
}

// The readers answer only for a whole ICMP type 3 code 4 message.
TEST(PacketTooBigReaders, OtherPacketsGiveTheNoValueAnswers) {
  _ETH_REQUEST* quoted = quotedRequest();
  _ETH_REQUEST* good = MakePacketTooBig(quoted, addr("10.9.8.1"), 0, 1400);
  const auto message = ipBytes(good);
  ReleaseRequest(good);
  ReleaseRequest(quoted);

  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    uint16_t mtu;
    uint32_t target;
  };
  auto changed = [&](size_t at, uint8_t value) {
    auto copy = message;
    copy[at] = value;
    return copy;
  };
  // IHL 6 is refused. A message cut after the MTU field still yields the MTU but has no quoted
  // destination, and one cut at 24 bytes yields neither.
  const std::vector<Case> cases = {
      {"the message", message, 1400, addr("10.2.7.5")},
      {"UDP", ipPacket("10.1.2.3", "10.2.7.5", 17, 100), 65535, 0xFFFFFFFF},
      {"ICMP echo", changed(20, 8), 65535, 0xFFFFFFFF},
      {"unreachable, code 3", changed(21, 3), 65535, 0xFFFFFFFF},
      {"IP options", changed(0, 0x46), 65535, 0xFFFFFFFF},
      {"cut after the MTU field", std::vector<uint8_t>(message.begin(), message.begin() + 28), 1400, 0xFFFFFFFF},
      {"cut inside the ICMP header", std::vector<uint8_t>(message.begin(), message.begin() + 24), 65535, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    _ETH_REQUEST* request = requestFor(c.packet);
    EXPECT_EQ(getMtuFromPacketTooBig(request), c.mtu);
    EXPECT_EQ(getDstAddrFromPacketTooBig(request), c.target);
    ReleaseRequest(request);
  }
}

}  // namespace
