#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "nav/virtual_ip_pool.h"
#include "nav_test_support.h"

using navtest::ip;
using navtest::port;

namespace {

uint32_t hostIp(const char* dotted) { return ntohl(ip(dotted)); }

// Acquires one address for a fixed requester; 0 when the pool fails.
uint32_t take(VirtualIPPool& pool, uint16_t dstPort = port(443)) {
  uint32_t address = 0xDEADBEEF;
  if (!pool.acquire_addr(address, ip("203.0.113.7"), port(40001), ip("10.1.2.3"), port(51515), dstPort))
    return 0;
  return address;
}

struct RangeCase {
  const char* network;
  const char* mask;
  size_t size;
  const char* first;  // first address handed out, or nullptr for an empty pool
};

TEST(VirtualIPPoolTest, AddRangeKeepsOnlyUsableAddressesInAscendingOrder) {
  const RangeCase cases[] = {
      {"10.1.2.0", "255.255.255.248", 7, "10.1.2.1"},
      {"10.1.2.5", "255.255.255.248", 7, "10.1.2.1"},  // host bits in the network are ignored
      {"192.168.7.0", "255.255.255.0", 254, "192.168.7.1"},
      {"10.1.2.248", "255.255.255.248", 7, "10.1.2.248"},  // only octets 0 and 255 are left out
      {"10.252.0.0", "255.252.0.0", 4 * 256 * 254, "10.252.0.1"},
      {"127.0.0.0", "255.255.255.0", 0, nullptr},
      {"224.1.2.0", "255.255.255.0", 0, nullptr},
      {"0.0.0.0", "255.255.255.248", 0, nullptr},
      {"223.9.8.0", "255.255.255.252", 3, "223.9.8.1"},
      {"10.16.0.0", "255.240.0.0", 16 * 256 * 254, "10.16.0.1"},
      // Wider than a /12: only its first /12 is built.
      {"128.0.0.0", "128.0.0.0", 16 * 256 * 254, "128.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.network) + "/" + c.mask);
    navtest::ShellRecorder shell;
    VirtualIPPool pool;
    pool.add_range(hostIp(c.network), hostIp(c.mask));
    EXPECT_EQ(pool.size(), c.size);
    EXPECT_EQ(pool.freeCount(), c.size);
    EXPECT_EQ(take(pool), c.first ? ip(c.first) : 0u);
  }
}

TEST(VirtualIPPoolTest, HandsOutAscendingThenInReleaseOrder) {
  navtest::ShellRecorder shell;
  VirtualIPPool pool;
  pool.add_range(hostIp("10.1.2.0"), hostIp("255.255.255.248"));
  EXPECT_EQ(take(pool), ip("10.1.2.1"));
  EXPECT_EQ(take(pool), ip("10.1.2.2"));
  EXPECT_EQ(take(pool), ip("10.1.2.3"));
  EXPECT_TRUE(pool.release_addr(ip("10.1.2.2")));
  EXPECT_TRUE(pool.release_addr(ip("10.1.2.1")));
  // Everything free before the releases comes first, then the released ones in order.
  for (const char* expected : {"10.1.2.4", "10.1.2.5", "10.1.2.6", "10.1.2.7", "10.1.2.2", "10.1.2.1"})
    EXPECT_EQ(take(pool), ip(expected)) << expected;
  EXPECT_EQ(pool.useCount(), 7u);
  EXPECT_EQ(pool.freeCount(), 0u);
}

TEST(VirtualIPPoolTest, ExhaustionRunsCrashReportThenRebootThroughTheShellRunner) {
  navtest::ShellRecorder shell;
  VirtualIPPool pool;
  pool.add_range(hostIp("10.1.2.0"), hostIp("255.255.255.252"));  // 10.1.2.1 .. 10.1.2.3
  for (int i = 0; i < 3; ++i) ASSERT_NE(take(pool), 0u);
  EXPECT_TRUE(shell.commands().empty());

  uint32_t address = 0xDEADBEEF;
  EXPECT_FALSE(pool.acquire_addr(address, ip("203.0.113.7"), port(40001), ip("10.1.2.3"), port(1), port(443)));
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(shell.commands(),
            (std::vector<std::string>{"CrashReport TOLV Donothing VIPFull ", "shutdown -r -f -t 12"}));
}

TEST(VirtualIPPoolTest, ExemptDestinationPortNeverTakesAnAddressNorRunsCommands) {
  navtest::ShellRecorder shell;
  VirtualIPPool pool;
  EXPECT_EQ(take(pool, kNavExemptDstPort), 0u);  // even an empty pool stays quiet
  pool.add_range(hostIp("10.1.2.0"), hostIp("255.255.255.248"));
  EXPECT_EQ(take(pool, kNavExemptDstPort), 0u);
  EXPECT_EQ(pool.freeCount(), 7u);
  EXPECT_TRUE(shell.commands().empty());
  // The field is compared as stored: port 32003 in host order is an ordinary port.
  EXPECT_EQ(take(pool, port(32003)), ip("10.1.2.1"));
}

TEST(VirtualIPPoolTest, ReleasingFreeOrForeignAddressesChangesNothing) {
  navtest::ShellRecorder shell;
  VirtualIPPool pool;
  pool.add_range(hostIp("10.1.2.0"), hostIp("255.255.255.248"));
  const uint32_t first = take(pool);
  EXPECT_FALSE(pool.release_addr(ip("10.1.2.5")));  // in the pool but free
  EXPECT_FALSE(pool.release_addr(ip("10.9.9.9")));  // not in the pool
  EXPECT_FALSE(pool.release_addr(ip("10.1.2.0")));  // network address, never added
  EXPECT_TRUE(pool.release_addr(first));
  EXPECT_FALSE(pool.release_addr(first));  // a second release must not queue it twice
  EXPECT_EQ(pool.freeCount(), 7u);
  EXPECT_EQ(pool.useCount() + pool.freeCount(), pool.size());
}

TEST(VirtualIPPoolTest, AddingTheSameRangeAgainKeepsAddressesInUse) {
  navtest::ShellRecorder shell;
  VirtualIPPool pool;
  pool.add_range(hostIp("10.1.2.0"), hostIp("255.255.255.248"));
  ASSERT_EQ(take(pool), ip("10.1.2.1"));
  ASSERT_EQ(take(pool), ip("10.1.2.2"));
  pool.add_range(hostIp("10.1.2.0"), hostIp("255.255.255.240"));  // a reload that also widens it
  EXPECT_EQ(pool.size(), 15u);
  EXPECT_EQ(pool.useCount(), 2u);
  std::vector<uint32_t> handed;
  for (uint32_t a = take(pool); a != 0; a = take(pool)) handed.push_back(a);
  EXPECT_EQ(handed.size(), 13u);
  EXPECT_EQ(std::count(handed.begin(), handed.end(), ip("10.1.2.1")), 0);
  EXPECT_EQ(std::count(handed.begin(), handed.end(), ip("10.1.2.2")), 0);
}

}  // namespace
