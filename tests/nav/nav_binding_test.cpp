/*
 * Tests NAV's two binding tables and its virtual address pool. The NNR table is keyed by NAT
 * address, NAT port and real address; the V table is keyed by a virtual or specific address. The
 * fixture builds NAV over a temporary directory, calls init and adds a seven-address pool.
 * ShellRecorder and LogCapture record shell commands and log lines for checking. getNavInfo either
 * finds an existing binding and refreshes it, or creates one from the pool (kPoolVirtualIP), from
 * a given specific address, or with no virtual address (kNoVirtualIP). Further tests cover
 * refusals, pool exhaustion, duplicate inserts and the text dumps.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "nav/nav.h"
#include "nav_test_support.h"

using navtest::clientPacket;
using navtest::ip;
using navtest::port;

namespace {

// Member order matters: dir, shell and log are built before nav, so the directory exists and
// capture is active when the constructor runs.
class NavBindingTest : public ::testing::Test {
 protected:
  NavBindingTest() : nav(dir.path().string()) {
    nav.init();
    nav.initVIPAssigner(ip("10.252.0.0"), ip("255.255.255.248"));  // 10.252.0.1 .. 10.252.0.7
  }

  navtest::TempDir dir;
  navtest::ShellRecorder shell;
  navtest::LogCapture log;
  NAV nav;
};

TEST_F(NavBindingTest, PoolSizeIsLoggedWhenTheRangeIsAdded) {
  EXPECT_TRUE(log.contains("TOLV VirtualIP-Mask: 255.255.255.248 - 10.252.0.0 [7]"));
  EXPECT_EQ(nav.getVipFreeCount(), 7u);
  EXPECT_EQ(nav.getVipUseCount(), 0u);
}

// The NAT address is part of the NNR key, so the same real address behind two NATs makes two
// separate bindings, each with its own pool address.
TEST_F(NavBindingTest, SameRealAddressBehindTwoNatsGetsTwoBindingsAndTwoVips) {
  auto a = nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3"), NAV::kPoolVirtualIP);
  auto b = nav.getNavInfo(clientPacket("198.51.100.23", 40001, "10.1.2.3"), NAV::kPoolVirtualIP);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->VIP, ip("10.252.0.1"));
  EXPECT_EQ(b->VIP, ip("10.252.0.2"));
  EXPECT_EQ(nav.getNNRTreeCount(), 2u);
  EXPECT_EQ(nav.GetVTreeCount(), 2u);
  EXPECT_EQ(nav.findVirtualNavInfo(ip("10.252.0.2")), b);
  // The lookup key uses the NAT address, NAT port and real address, with the last two fields zero.
  EXPECT_EQ(nav.findNnrInfo(NNRR{ip("203.0.113.7"), port(40001), ip("10.1.2.3"), 0, 0}), a);
  EXPECT_EQ(nav.getVipUseCount(), 2u);
  EXPECT_TRUE(log.contains(a->getString() + " [VIP: 10.252.0.1]"));
}

// A second packet with the same NNR key returns the same binding and takes no new pool address;
// only the UID changes, from 7 to 99.
TEST_F(NavBindingTest, KnownClientGetsItsBindingBackWithFreshUserId) {
  auto first = nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3", 7), NAV::kPoolVirtualIP);
  auto again = nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3", 99), NAV::kPoolVirtualIP);
  EXPECT_EQ(first, again);
  EXPECT_EQ(again->VIP, ip("10.252.0.1"));
  EXPECT_EQ(again->UID, 99u);
  EXPECT_EQ(nav.getVipUseCount(), 1u);
}

// A pool binding leaves SVIP and realPort at zero; the getNNR text keeps its closing brace and
// trailing space as they stand.
TEST_F(NavBindingTest, BindingFieldsAndText) {
  auto b = nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3", 7), NAV::kPoolVirtualIP);
  EXPECT_EQ(b->NIP, ip("203.0.113.7"));
  EXPECT_EQ(b->natPort, port(40001));
  EXPECT_EQ(b->RIP, ip("10.1.2.3"));
  EXPECT_EQ(b->SVIP, 0u);
  EXPECT_EQ(b->realPort, 0u);
  EXPECT_EQ(b->PIP, ip("172.20.1.2"));
  EXPECT_EQ(b->getString(),
            "NavInfo NIP:203.0.113.7:40001 RIP:10.1.2.3:0 VIP:10.252.0.1 UID:7 SVIP:0.0.0.0 PIP:172.20.1.2 ");
  EXPECT_EQ(b->getNNR(), "203.0.113.7:40001 10.1.2.3} ");
}

// One case per kind of non-pool request: the request value given to getNavInfo, the V key it
// expects, and the mode word expected in the log.
struct MoveCase {
  const char* name;
  uint32_t request;
  uint32_t key;  // the V-table address the binding lives under
  const char* mode;
};

// nav.init() runs at the top of each case, so the second case starts with empty tables. With
// kNoVirtualIP the V key is the real address 10.1.2.3. A packet from NAT port 40002 finds the
// binding through that key, rewrites its port and UID, and re-keys the NNR entry, so the old
// port's entry disappears.
TEST_F(NavBindingTest, ClientBehindNewNatBindingKeepsItsAddress) {
  const MoveCase cases[] = {
      {"specific", ip("10.77.5.9"), ip("10.77.5.9"), "Specific"},
      {"none", NAV::kNoVirtualIP, ip("10.1.2.3"), "Not using"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nav.init();
    auto before = nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3", 7), c.request);
    EXPECT_EQ(before->VIP, 0u);
    EXPECT_EQ(before->SVIP, c.key);
    EXPECT_EQ(nav.findVirtualNavInfo(c.key), before);

    auto after = nav.getNavInfo(clientPacket("203.0.113.7", 40002, "10.1.2.3", 8), c.request);
    EXPECT_EQ(after, before);
    EXPECT_EQ(after->SVIP, c.key);
    EXPECT_EQ(after->natPort, port(40002));
    EXPECT_EQ(after->UID, 8u);
    EXPECT_FALSE(nav.findNnrInfo(NNRR{ip("203.0.113.7"), port(40001), ip("10.1.2.3"), 0, 0}));
    EXPECT_EQ(nav.findNnrInfo(NNRR{ip("203.0.113.7"), port(40002), ip("10.1.2.3"), 0, 0}), before);
    EXPECT_EQ(nav.getNNRTreeCount(), 1u);
    EXPECT_EQ(nav.GetVTreeCount(), 1u);
    EXPECT_TRUE(log.contains(std::string("Nat changes detected (") + c.mode +
                             " FL) [203.0.113.7:40001]->[203.0.113.7:40002]."));
    EXPECT_TRUE(log.contains("Final " + after->getString()));
  }
  // Both cases use SVIP or the real address as the key, so no pool address is ever taken.
  EXPECT_EQ(nav.getVipUseCount(), 0u);  // neither form touches the pool
}

TEST_F(NavBindingTest, PoolRequestNeverTakesOverABindingUnderAddressZero) {
  auto unbound = nav.getNavInfo(clientPacket("203.0.113.7", 40001, "0.0.0.0"), NAV::kNoVirtualIP);
  ASSERT_EQ(nav.findVirtualNavInfo(0), unbound);
  auto pooled = nav.getNavInfo(clientPacket("198.51.100.23", 40005, "10.1.2.4"), NAV::kPoolVirtualIP);
  EXPECT_NE(pooled, unbound);
  EXPECT_EQ(pooled->VIP, ip("10.252.0.1"));
  EXPECT_EQ(unbound->NIP, ip("203.0.113.7"));
  EXPECT_EQ(nav.getNNRTreeCount(), 2u);
}

// A binding made with a specific address has VIP 0. A pool request for the same client is refused
// with this message, and no second binding is added.
TEST_F(NavBindingTest, PoolRequestOnBindingWithoutVipIsRefused) {
  nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3"), ip("10.77.5.9"));
  try {
    nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3"), NAV::kPoolVirtualIP);
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Protocol is not complete.");
  }
  EXPECT_EQ(nav.getNNRTreeCount(), 1u);
}

// A specific request on an existing pool binding records the SVIP and indexes the binding under
// both addresses, keeping its VIP.
TEST_F(NavBindingTest, NewSpecificRequestOnKnownBindingIndexesTheAddress) {
  auto b = nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3"), NAV::kPoolVirtualIP);
  auto again = nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3"), ip("10.77.5.9"));
  EXPECT_EQ(again, b);
  EXPECT_EQ(b->SVIP, ip("10.77.5.9"));
  EXPECT_EQ(b->VIP, ip("10.252.0.1"));
  EXPECT_EQ(nav.findVirtualNavInfo(ip("10.77.5.9")), b);
  EXPECT_EQ(nav.findVirtualNavInfo(ip("10.252.0.1")), b);
}

// empty never gets a pool. The exempt case runs first, so sl.log is still empty after it. The
// non-exempt case then adds exactly one line there.
TEST_F(NavBindingTest, EmptyPoolThrowsAndWritesTheSpecialLogUnlessExempt) {
  NAV empty(dir.path().string());
  for (bool exempt : {true, false}) {
    SCOPED_TRACE(exempt);
    auto packet = clientPacket("203.0.113.7", 40001, "10.1.2.3");
    if (exempt) packet.dstPort = kNavExemptDstPort;
    EXPECT_THROW(
        {
          try {
            empty.getNavInfo(packet, NAV::kPoolVirtualIP);
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "[E] VIP: Address pool full or corrupt");
            // Rethrown so EXPECT_THROW sees the exception after its message has been checked.
            throw;
          }
        },
        std::runtime_error);
    EXPECT_EQ(dir.read("sl.log"), exempt ? "" : "[E] VIP: Address pool full or corrupt\n");
    EXPECT_EQ(empty.getNNRTreeCount(), 0u);
  }
  // Only the non-exempt packet reached the pool's exhaustion handling.
  EXPECT_EQ(shell.commands(),
            (std::vector<std::string>{"CrashReport TOLV Donothing VIPFull ", "shutdown -r -f -t 12"}));
}

// insertNavInfo adds straight to both tables. The second insert with the same NNR key and SVIP
// builds a new object, but the first entry stays in both tables, and each fault counter goes up by
// one.
TEST_F(NavBindingTest, DuplicateInsertionsAreCountedAndTheFirstEntryKept) {
  auto packet = clientPacket("203.0.113.7", 40001, "10.1.2.3");
  auto first = nav.insertNavInfo(packet, ip("10.77.5.9"), ip("10.77.5.9"));
  EXPECT_EQ(nav.getFaultNNRCount(), 0u);

  auto moved = clientPacket("203.0.113.7", 40001, "10.1.2.3");
  auto second = nav.insertNavInfo(moved, ip("10.77.5.9"), ip("10.77.5.9"));
  EXPECT_NE(first, second);
  EXPECT_EQ(nav.getFaultNNRCount(), 1u);
  EXPECT_EQ(nav.getFaultVCount(), 1u);
  EXPECT_EQ(nav.findNnrInfo(first->key()), first);
  EXPECT_EQ(nav.findVirtualNavInfo(ip("10.77.5.9")), first);
  const std::string special = dir.read("sl.log");
  // The special log entry begins with a newline followed by '[', and the fault text comes after a
  // closing bracket.
  EXPECT_EQ(special.rfind("\n[", 0), 0u) << special;
  EXPECT_NE(special.find("] [E] VIP: Duplicate NatIP [203.0.113.7]\n"), std::string::npos) << special;

  // A different NAT binding on a taken address moves the V entry's binding.
  nav.insertNavInfo(clientPacket("198.51.100.23", 40009, "10.9.9.9"), ip("10.77.5.9"), ip("10.77.5.9"));
  EXPECT_EQ(nav.getFaultVCount(), 2u);
  EXPECT_EQ(nav.getFaultNNRCount(), 1u);
  EXPECT_EQ(first->NIP, ip("198.51.100.23"));
  EXPECT_EQ(first->natPort, port(40009));

  nav.resetFaultCounter();
  EXPECT_EQ(nav.getFaultNNRCount(), 0u);
  EXPECT_EQ(nav.getFaultVCount(), 0u);
}

// With no bindings, each dump is a single "empty" line; otherwise it prints one line per entry.
TEST_F(NavBindingTest, DumpsListEveryEntryOrSayEmpty) {
  EXPECT_EQ(nav.nnrTable(), "NNR table is empty\n");
  EXPECT_EQ(nav.vTable(), "V table is empty\n");
  auto b = nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3"), NAV::kPoolVirtualIP);
  EXPECT_EQ(nav.nnrTable(), "NIP:203.0.113.7:40001 RIP:10.1.2.3:0 NAV->[" + b->getString() + "]\n");
  EXPECT_EQ(nav.vTable(), "VIP:10.252.0.1 NAV->[" + b->getString() + "]\n");
}

}  // namespace
