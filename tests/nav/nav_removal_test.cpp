/*
 * Tests how NAV removes bindings, releases pool addresses and moves a client to a new NAT binding.
 * The fixture adds a seven-address pool, and poolClient makes pool bindings. Each removal call
 * returns a text listing what it removed: DVIP, SVIP or NNR parts. An empty text means nothing
 * matched, and failures also leave a log line. Removal from the tables and returning a VIP to the
 * pool are separate steps. updateVirtualIpNavInfo moves the new NAT binding onto the old VIP and
 * returns 1 on success, 0 otherwise.
 */
#include <gtest/gtest.h>

#include "nav/nav.h"
#include "nav_test_support.h"

using navtest::clientPacket;
using navtest::ip;
using navtest::port;

namespace {

class NavRemovalTest : public ::testing::Test {
 protected:
  NavRemovalTest() : nav(dir.path().string()) {
    nav.initVIPAssigner(ip("10.252.0.0"), ip("255.255.255.248"));
  }

  NavInfoPtr poolClient(const char* nat, uint16_t natPort, const char* real) {
    return nav.getNavInfo(clientPacket(nat, natPort, real), NAV::kPoolVirtualIP);
  }

  navtest::TempDir dir;
  navtest::ShellRecorder shell;
  navtest::LogCapture log;
  NAV nav;
};

TEST_F(NavRemovalTest, RemoveWithReleaseDropsBothTablesAndReleaseVipFreesTheAddress) {
  auto gone = poolClient("203.0.113.7", 40001, "10.1.2.3");
  auto kept = poolClient("198.51.100.23", 40005, "10.1.2.4");
  // Passing true with SVIP 0 and the VIP as DVIP removes the V entry and the NNR entry, and
  // reports both in the text.
  const std::string text = nav.removeEntry(true, 0, gone->VIP);
  EXPECT_EQ(text, "DVIP:10.252.0.1 NNR:{203.0.113.7:40001 10.1.2.3} ");
  EXPECT_TRUE(log.contains("Navinfo " + text + " deleted."));
  EXPECT_FALSE(nav.findVirtualNavInfo(ip("10.252.0.1")));
  EXPECT_FALSE(nav.findNnrInfo(gone->key()));
  EXPECT_EQ(nav.findVirtualNavInfo(kept->VIP), kept);
  EXPECT_EQ(nav.getNNRTreeCount(), 1u);

  // The table entries are gone but the address stays taken until released.
  EXPECT_EQ(nav.getVipUseCount(), 2u);
  nav.releaseVip(gone->VIP);
  nav.releaseVip(gone->VIP);  // a second release must not queue it twice
  EXPECT_EQ(nav.getVipUseCount(), 1u);
  // Seven addresses minus the one still held by kept leaves six free.
  EXPECT_EQ(nav.getVipFreeCount(), 6u);
  // The holder of the shared binding may still read it.
  EXPECT_EQ(gone->RIP, ip("10.1.2.3"));

  // A repeat removal finds nothing, returns an empty text, and logs [T] or [F] after the first
  // argument.
  EXPECT_EQ(nav.removeEntry(true, 0, ip("10.252.0.1")), "");
  EXPECT_TRUE(log.contains("Navinfo not found [T]."));
  EXPECT_EQ(nav.removeEntry(false, ip("10.252.0.6"), 0), "");
  EXPECT_TRUE(log.contains("Navinfo not found [F]."));
}

// Without release only the SVIP's V entry goes and the NNR entry stays; with release the NNR entry
// is removed too and named first in the text.
TEST_F(NavRemovalTest, SpecificBindingRemovalTexts) {
  struct Case {
    const char* name;
    bool withRelease;
    std::string expected;
    size_t nnrLeft;
  };
  const Case cases[] = {
      {"without release", false, "SVIP:10.77.5.9 ", 1},
      {"with release", true, "NNR:{203.0.113.7:40001 10.1.2.3} SVIP:10.77.5.9 ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nav.init();
    nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3"), ip("10.77.5.9"));
    EXPECT_EQ(nav.removeEntry(c.withRelease, ip("10.77.5.9"), ip("10.77.5.9")), c.expected);
    EXPECT_EQ(nav.GetVTreeCount(), 0u);
    EXPECT_EQ(nav.getNNRTreeCount(), c.nnrLeft);
  }
}

// Each single release reports its part once and returns empty on a repeat. After all three, the
// combined SVIP and DVIP removals have nothing left to find.
TEST_F(NavRemovalTest, SingleReleaseOperations) {
  auto b = poolClient("203.0.113.7", 40001, "10.1.2.3");
  nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3"), ip("10.77.5.9"));  // adds an SVIP entry
  EXPECT_EQ(nav.releaseSpecificNav(ip("10.77.5.9")), "SVIP:10.77.5.9 ");
  EXPECT_EQ(nav.releaseSpecificNav(ip("10.77.5.9")), "");
  EXPECT_EQ(nav.releaseSourceNav(*b), "DVIP:10.252.0.1 ");
  EXPECT_EQ(nav.releaseSourceNav(*b), "");
  EXPECT_EQ(nav.releaseDestinationNav(*b), "NNR:{203.0.113.7:40001 10.1.2.3} ");
  EXPECT_EQ(nav.releaseDestinationNav(*b), "");
  EXPECT_EQ(nav.removeEntryViaSVIP(ip("10.77.5.9")), "");
  EXPECT_EQ(nav.removeEntryViaDVIP(ip("10.252.0.1")), "");
}

TEST_F(NavRemovalTest, RemoveFromNnrMatchesSpecificAddressOrRealAddressOfUnboundRequests) {
  nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3"), ip("10.77.5.9"));
  auto other = nav.getNavInfo(clientPacket("203.0.113.9", 40001, "10.77.5.9"), NAV::kPoolVirtualIP);
  // A binding whose SVIP says "no virtual address" is matched by its real address.
  auto unbound = nav.insertNavInfo(clientPacket("203.0.113.10", 40001, "10.77.5.9"), NAV::kNoVirtualIP,
                                   NAV::kNoVirtualIP);
  ASSERT_EQ(unbound->SVIP, NAV::kNoVirtualIP);
  EXPECT_EQ(nav.getNNRTreeCount(), 3u);

  // Removes the SVIP binding and the unbound one matched by its real address, taking the count
  // from 3 to 1.
  nav.removeEntryFromNNR(ip("10.77.5.9"));
  EXPECT_EQ(nav.getNNRTreeCount(), 1u);
  EXPECT_EQ(nav.findNnrInfo(other->key()), other);  // pool binding with that real address stays
}

// Only the NNR entry is dropped; the V table still maps the VIP to the binding.
TEST_F(NavRemovalTest, RemoveFromNnrByVip) {
  auto b = poolClient("203.0.113.7", 40001, "10.1.2.3");
  nav.removeEntryFromNnrByVIP(ip("10.252.0.1"));
  EXPECT_FALSE(nav.findNnrInfo(b->key()));
  EXPECT_EQ(nav.findVirtualNavInfo(ip("10.252.0.1")), b);
  nav.removeEntryFromNnrByVIP(ip("10.252.0.6"));
  // A VIP with no V entry only logs this line.
  EXPECT_TRUE(log.contains("The nav info for [10.252.0.6] not found in v."));
}

// Same real address behind a second NAT, so newB is a separate binding with the next pool address.
TEST_F(NavRemovalTest, DynamicMovePutsTheNewNatBindingOnTheOldVip) {
  auto oldB = poolClient("203.0.113.7", 40001, "10.1.2.3");
  auto newB = poolClient("198.51.100.23", 40777, "10.1.2.3");
  ASSERT_EQ(newB->VIP, ip("10.252.0.2"));

  // The move copies the new NAT address and port into the old binding, re-keys its NNR entry,
  // drops the new VIP's V entry and returns that VIP to the pool.
  EXPECT_EQ(nav.updateVirtualIpNavInfo(oldB->VIP, newB->VIP), 1);
  EXPECT_TRUE(log.contains("Nat changes detected (Dynamic FL) [203.0.113.7:40001]->[198.51.100.23:40777]."));
  EXPECT_EQ(oldB->NIP, ip("198.51.100.23"));
  EXPECT_EQ(oldB->natPort, port(40777));
  EXPECT_EQ(nav.findNnrInfo(NNRR{ip("198.51.100.23"), port(40777), ip("10.1.2.3"), 0, 0}), oldB);
  EXPECT_FALSE(nav.findNnrInfo(NNRR{ip("203.0.113.7"), port(40001), ip("10.1.2.3"), 0, 0}));
  EXPECT_FALSE(nav.findVirtualNavInfo(ip("10.252.0.2")));
  EXPECT_EQ(nav.findVirtualNavInfo(ip("10.252.0.1")), oldB);
  EXPECT_EQ(nav.getVipUseCount(), 1u);  // the new VIP went back to the pool
  EXPECT_TRUE(log.contains("Final " + oldB->getString()));

  // The client keeps its old VIP on its next packet from the new binding.
  EXPECT_EQ(poolClient("198.51.100.23", 40777, "10.1.2.3"), oldB);
}

// Each refusal returns 0 and logs which side was missing: the old VIP, the new VIP, or the new
// VIP's NNR entry.
TEST_F(NavRemovalTest, DynamicMoveRefusesMissingBindings) {
  auto b = poolClient("203.0.113.7", 40001, "10.1.2.3");
  EXPECT_EQ(nav.updateVirtualIpNavInfo(ip("10.252.0.6"), b->VIP), 0);
  EXPECT_TRUE(log.contains("The nav info for old vip [10.252.0.6] not found."));
  EXPECT_EQ(nav.updateVirtualIpNavInfo(b->VIP, ip("10.252.0.6")), 0);
  EXPECT_TRUE(log.contains("The nav info for new vip [10.252.0.6] not found."));

  auto c = poolClient("198.51.100.23", 40777, "10.1.2.9");
  // c stays in the V table but loses its NNR entry, so the third move fails on the NNR lookup.
  nav.removeEntryFromNnrByVIP(c->VIP);
  EXPECT_EQ(nav.updateVirtualIpNavInfo(b->VIP, c->VIP), 0);
  EXPECT_TRUE(log.contains("NNR info of [10.252.0.2] not found."));
  // A refused move leaves both bindings unchanged: c is still indexed and b keeps its NAT address.
  EXPECT_EQ(nav.findVirtualNavInfo(c->VIP), c);  // nothing was changed
  EXPECT_EQ(b->NIP, ip("203.0.113.7"));
}

}  // namespace
