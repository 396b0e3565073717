/*
 * Checks the outer header builders, which write 20-byte IPv4 and 8-byte UDP headers from address
 * and port parameters. A shared identification counter, set by SetIPIdentification and advanced by
 * NextIPIdentification, feeds the IPv4 header. SendUdp sends a buffer as one datagram. Tests cover
 * field layout and checksum, length limits, port offsets, counter wrap and uniqueness across
 * threads, and loopback delivery.
 */
#include "vexa/tunnel/outer_headers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Sum of all 16-bit words including the stored checksum: 0xFFFF when valid.
uint16_t foldedSum(const unsigned char* h, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; i += 2) sum += be16(h + i);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

TEST(OuterHeaders, IPv4HeaderFields) {
  S_IPPARAM addresses;
  addresses.source = inet_addr("10.1.2.3");
  addresses.destination = inet_addr("192.168.7.9");
  SetIPIdentification(0x1234);
  unsigned char h[20];
  // A 1000-byte payload gives a total length of 1020, 0x03FC.
  ASSERT_EQ(GenIPHeader(&addresses, nullptr, 1000, h), VEXA_SUCCESS);
  // Flags and fragment 0x4000 set only don't-fragment, TTL is 128 and protocol 17 is UDP; the
  // checksum bytes 10 and 11 are left out of this comparison.
  const unsigned char expected[12] = {0x45, 0, 0x03, 0xFC, 0x12, 0x34, 0x40, 0x00, 128, 17};
  EXPECT_EQ(std::memcmp(h, expected, 10), 0);
  EXPECT_EQ(std::memcmp(h + 12, "\x0a\x01\x02\x03\xc0\xa8\x07\x09", 8), 0);
  EXPECT_EQ(foldedSum(h, 20), 0xFFFF);
  // Independent check of the stored value for these exact bytes.
  EXPECT_EQ(be16(h + 10), 0x1108) << std::hex << be16(h + 10);
}

TEST(OuterHeaders, LengthLimits) {
  S_IPPARAM addresses;
  S_UDPPARAM ports;
  unsigned char h[20];
  // 65515 + 20 header bytes is exactly the 16-bit maximum of 65535; one more is refused.
  EXPECT_EQ(GenIPHeader(&addresses, nullptr, 65515, h), VEXA_SUCCESS);
  EXPECT_EQ(be16(h + 2), 65535);
  EXPECT_EQ(GenIPHeader(&addresses, nullptr, 65516, h), VEXA_INVALID_IP_LENGTH);
  // Likewise 65527 + 8 header bytes is 65535.
  EXPECT_EQ(GenUDPHeader(&ports, nullptr, 65527, h), VEXA_SUCCESS);
  EXPECT_EQ(be16(h + 4), 65535);
  EXPECT_EQ(GenUDPHeader(&ports, nullptr, 65528, h), VEXA_INVALID_UDP_LENGTH);
}

TEST(OuterHeaders, UdpHeaderCopiesPortsAsHeld) {
  S_UDPPARAM ports;
  ports.sourcePort = htons(4500);
  ports.destinationPort = htons(1701);
  unsigned char h[8];
  ASSERT_EQ(GenUDPHeader(&ports, nullptr, 100, h), VEXA_SUCCESS);
  EXPECT_EQ(be16(h), 4500);
  EXPECT_EQ(be16(h + 2), 1701);
  EXPECT_EQ(be16(h + 4), 108);
  // The UDP checksum is left at zero.
  EXPECT_EQ(be16(h + 6), 0);
  // The dynamic offset is added to the value as held, wrapping at 16 bits.
  EXPECT_EQ(AddPortOffset(0xFFFE, 3), 1);
  EXPECT_EQ(AddPortOffset(htons(4500), 0), htons(4500));
}

TEST(OuterHeaders, IdentificationSkipsZero) {
  SetIPIdentification(65534);
  EXPECT_EQ(NextIPIdentification(), 65534);
  EXPECT_EQ(NextIPIdentification(), 65535);
  // After 65535 the counter skips 0 and goes straight to 1.
  EXPECT_EQ(NextIPIdentification(), 1);
  EXPECT_EQ(NextIPIdentification(), 2);
}

TEST(OuterHeaders, IdentificationIsUniqueAcrossThreads) {
  SetIPIdentification(1);
  constexpr int kThreads = 4;
  constexpr int kEach = 15000;  // 60000 values: no wrap, so all must differ
  std::vector<std::vector<uint16_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) taken[t].push_back(NextIPIdentification());
    });
  for (auto& th : threads) th.join();
  std::set<uint16_t> all;
  for (const auto& v : taken) all.insert(v.begin(), v.end());
  // A set as large as all values taken means no thread ever received a duplicate.
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(all.count(0), 0u);
}

TEST(OuterHeaders, SendUdpDeliversOneDatagram) {
  const int rx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick one, which getsockname then reads back.
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
  socklen_t len = sizeof(at);
  ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&at), &len), 0);

  const unsigned char probe[5] = {1, 2, 3, 4, 5};
  EXPECT_TRUE(SendUdp(at.sin_addr.s_addr, at.sin_port, probe, sizeof(probe)));
  pollfd p{rx, POLLIN, 0};
  // Waits up to five seconds for the datagram to arrive.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  unsigned char got[16];
  EXPECT_EQ(recv(rx, got, sizeof(got), 0), 5);
  EXPECT_EQ(std::memcmp(got, probe, 5), 0);
  close(rx);

  // Too large for one datagram: the send fails and says so.
  std::vector<unsigned char> huge(70000);
  // 70000 bytes exceeds the 65535-byte limit of a UDP datagram.
  EXPECT_FALSE(SendUdp(at.sin_addr.s_addr, at.sin_port, huge.data(), static_cast<unsigned>(huge.size())));
}

}  // namespace
