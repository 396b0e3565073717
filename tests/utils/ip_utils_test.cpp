/*
 * Tests IpUtils: packing dotted text in both byte orders with toIP and reversing it with toString,
 * rejecting malformed text with 0, turning prefix lengths into masks, and splitting text while
 * keeping empty pieces. bytesOf exposes a value's memory layout so network order can be checked on
 * any host.
 */
#include "utils/ip_utils.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Copies the value's bytes in memory order, so the checks see the same layout whatever the
// machine's endianness.
std::array<uint8_t, 4> bytesOf(uint32_t value) {
  std::array<uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

TEST(IpUtilsTest, NetworkOrderKeepsFirstOctetInLowestByte) {
  const uint32_t network = IpUtils::toIP("10.1.2.3", NETWORK_ORDER);
  EXPECT_EQ(bytesOf(network), (std::array<uint8_t, 4>{10, 1, 2, 3}));
  EXPECT_EQ(IpUtils::toString(network, NETWORK_ORDER), "10.1.2.3");
}

TEST(IpUtilsTest, HostOrderPutsFirstOctetInHighBits) {
  const uint32_t host = IpUtils::toIP("10.1.2.3", HOST_ORDER);
  // 10·2^24 + 1·2^16 + 2·2^8 + 3 = 167838211.
  EXPECT_EQ(host, 167838211u);
  EXPECT_EQ(host, 0x0A010203u);
  EXPECT_EQ(IpUtils::toString(host, HOST_ORDER), "10.1.2.3");
  EXPECT_EQ(IpUtils::toString(0xC0A80A01u, HOST_ORDER), "192.168.10.1");
}

TEST(IpUtilsTest, MalformedTextGivesZero) {
  // "..." splits into four empty parts that each read as 0, so its result is 0 as the address
  // 0.0.0.0. "99999999999" saturates above 255, and "-2" is negative.
  for (const char* text : {"1.2.3", "1.2.3.256", "1.2.3.4.5", "", "...", "1.2.3.99999999999", "1.-2.3.4"}) {
    EXPECT_EQ(IpUtils::toIP(text, NETWORK_ORDER), 0u) << text;
    EXPECT_EQ(IpUtils::toIP(text, HOST_ORDER), 0u) << text;
  }
  // Parts are read like atoi: leading digits count, the rest is ignored.
  EXPECT_EQ(IpUtils::toIP("10.1.2.3x", HOST_ORDER), 0x0A010203u);
}

TEST(IpUtilsTest, PrefixLengthsMapToMasks) {
  struct Case {
    const char* prefix;
    const char* mask;
  };
  // "33" is out of range, "-1" and "x" contain non-digits, and "" is empty, so all four give "".
  for (const Case& c : {Case{"0", "0.0.0.0"}, Case{"1", "128.0.0.0"}, Case{"14", "255.252.0.0"},
                        Case{"24", "255.255.255.0"}, Case{"31", "255.255.255.254"}, Case{"32", "255.255.255.255"},
                        Case{"33", ""}, Case{"-1", ""}, Case{"x", ""}, Case{"", ""}}) {
    EXPECT_EQ(IpUtils::cidrToIpV4(c.prefix), c.mask) << c.prefix;
  }
  EXPECT_EQ(IpUtils::toMask(24), IpUtils::toIP("255.255.255.0", NETWORK_ORDER));
  // The network-order value for /20 holds 255, 255, 240, 0 in memory order.
  EXPECT_EQ(bytesOf(IpUtils::toMask(20)), (std::array<uint8_t, 4>{255, 255, 240, 0}));
  EXPECT_EQ(IpUtils::toMask(0), 0u);
  EXPECT_EQ(IpUtils::toMask(32), 0xFFFFFFFFu);
  // "200" has three characters, so cidrToIpV4 gives "". toIP then sees a single part and returns
  // 0.
  EXPECT_EQ(IpUtils::toMask(200), 0u);
}

TEST(IpUtilsTest, SplitKeepsEmptyPieces) {
  EXPECT_EQ(IpUtils::split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(IpUtils::split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(IpUtils::split("1.2.3.4", '.'), (std::vector<std::string>{"1", "2", "3", "4"}));
}

}  // namespace
