// The lookup index of long policy lists against the plain ordered scan: on
// random policy sets, changed at both ends and in the middle, both must name
// the same first entry for every packet.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>

#include "policy_test_support.h"
#include "vexa/packet/packet_trace.h"
#include "vexa/policy/spad_list.h"

namespace {

// Fixture that draws random policy entries and packets from one seeded generator, so that each
// test can compare the indexed lookup with the ordered scan on the same inputs.
class IndexAgainstScan : public ::testing::Test {
 protected:
  // A fixed seed makes every run draw the same sets, so a failing packet number can be reproduced.
  std::mt19937 rng{20261212};
  // A small address pool, so that selectors and packets meet often.
  uint32_t address() { return htonl(0x0A000000u | (rng() % 4) << 16 | (rng() % 4) << 8 | (rng() % 6)); }
  // Lengths are drawn uniformly from the table, and 32 appears twice, so host masks come up in a
  // quarter of draws; for example n = 22 gives 0xFFFFFC00 before byte swapping. Length 0 is
  // handled apart because shifting a 32-bit value by 32 is undefined.
  uint32_t prefixMask() {
    static constexpr int kLengths[] = {0, 8, 16, 22, 24, 30, 32, 32};
    const int n = kLengths[rng() % 8];
    return htonl(n == 0 ? 0 : ~0u << (32 - n));
  }
  // Ports 1000 to 1005 in network order, widened to the 32-bit field type of the entry.
  uint32_t portWord() { return htons(static_cast<uint16_t>(1000 + rng() % 6)); }
  // Picks uniformly by position, so a value listed twice, such as 0 in some calls, is drawn twice
  // as often.
  uint32_t pick(std::initializer_list<uint32_t> values) { return *(values.begin() + rng() % values.size()); }

  // Each address side is built independently: one draw in ten gives ME with a mask, one gives a
  // range, one gives a non-contiguous mask, and the remaining seven give an address with a prefix
  // mask.
  std::unique_ptr<CSPADEntry> randomEntry() {
    auto e = std::make_unique<CSPADEntry>();
    auto side = [&](uint32_t& addr, uint32_t& mask, uint8_t& isRange) {
      switch (rng() % 10) {
        case 0:  // "ME" with a mask
          addr = SPAD_ADDR_ME;
          mask = prefixMask();
          break;
        // The two ends are ordered in host order; the lower end is stored in the address field and
        // the upper end in the mask field, and the range flag tells the matcher to read them that
        // way.
        case 1: {  // a range, ends in host order
          const uint32_t a = ntohl(address()), b = ntohl(address());
          addr = htonl(std::min(a, b));
          mask = htonl(std::max(a, b));
          isRange = 1;
          break;
        }
        // 0xFF00FF00 is not a prefix, so the selector cannot be described by a prefix length.
        case 2:  // a mask with holes
          addr = address();
          mask = htonl(0xFF00FF00u);
          break;
        default:
          addr = address();
          mask = prefixMask();
      }
    };
    side(e->srcAddr, e->srcMask, e->srcIsRange);
    side(e->dstAddr, e->dstMask, e->dstIsRange);
    e->protocol = pick({0, 0, 1, 6, 17, 50});
    // Only half of the entries restrict ports; the rest keep the zero port fields of a new entry.
    if (rng() % 2) {
      e->srcPortFrom = pick({0, 0xFFFFFFFFu, portWord()});
      e->srcPortTo = htons(1003);
      e->dstPortFrom = pick({0, portWord()});
      e->dstPortTo = htons(static_cast<uint16_t>(1002 + rng() % 4));
    }
    e->uid = pick({0, 0, 7, 8});
    e->natAddr = pick({0, 0xFFFFFFFFu, address()});
    e->type = pick({SPAD_GI, SPAD_GO, SPAD_SI, SPAD_SO, SPAD_DI, SPAD_DO});
    e->action = pick({ACTION_REJECT, ACTION_APPLY, ACTION_FORWARD});
    return e;
  }

  CPacketFormat randomPacket() {
    CPacketFormat p;
    // One packet in eight takes a local address on each side, so ME selectors find matches.
    p.srcAddr = rng() % 8 == 0 ? local[rng() % local.size()] : address();
    p.dstAddr = rng() % 8 == 0 ? local[rng() % local.size()] : address();
    p.protocol = static_cast<uint8_t>(pick({1, 6, 17, 50}));
    if (p.protocol == 6 || p.protocol == 17) {
      p.srcPort = static_cast<uint16_t>(portWord());
      p.dstPort = static_cast<uint16_t>(portWord());
    }
    p.fragment = rng() % 6 == 0 ? htons(0x0010) : 0;
    p.userId = pick({0, 7, 8});
    return p;
  }

  // Compares index and scan on many packets; returns how many found an entry.
  int compare(const SpadList& list, int packets) {
    int found = 0;
    for (int i = 0; i < packets; ++i) {
      const CPacketFormat p = randomPacket();
      // A third of the lookups carry a nonzero peer, which exercises the NAT field of the entries.
      const uint32_t peer = rng() % 3 == 0 ? address() : 0;
      const CSPADEntry* expected = list.scanFirst(p, peer, local);
      const CSPADEntry* actual = list.findFirst(p, peer, local);
      // Stops at the first disagreement and reports both serial numbers, with -1 meaning no entry,
      // so one bad list does not flood the log.
      if (expected != actual) {
        ADD_FAILURE() << "packet " << i << ": scan PNO " << (expected ? int64_t{expected->serialNumber} : -1)
                      << ", index PNO " << (actual ? int64_t{actual->serialNumber} : -1) << " of " << list.size();
        return found;
      }
      if (expected != nullptr) ++found;
    }
    return found;
  }

  // Both local addresses lie inside the pool of address() (10.0–3.0–3.0–5), so random packets can
  // also hit ME selectors.
  std::vector<uint32_t> local{htonl(0x0A000001u), htonl(0x0A010203u)};
};

// Each of the twelve sets aims at between 20 and 619 insertions. Checks are made along the way, at
// full size, and after the list is cut down to three entries.
TEST_F(IndexAgainstScan, SameFirstMatchWhileTheListGrowsAndShrinks) {
  for (int set = 0; set < 12; ++set) {
    SpadList list;
    const int target = 20 + static_cast<int>(rng() % 600);
    int found = 0;
    for (int step = 0; step < target; ++step) {
      // Entries go to either end at random, so the index must keep order correct for additions in
      // front of it as well as behind it.
      if (rng() % 2) {
        list.push_back(randomEntry());
      } else {
        list.push_front(randomEntry());
      }
      // On steps 0, 9, 18 and so on, a random entry is removed. This needs the non-empty check
      // because the modulo below would divide by zero on an empty list.
      if (step % 9 == 0 && !list.empty()) {
        // Out of the middle, as a reload drops the priority file's entries.
        auto it = list.begin();
        std::advance(it, rng() % list.size());
        list.take(it);
      }
      // Every 50 steps, 40 packets check the index while the list is still growing.
      if (step % 50 == 0) found += compare(list, 40);
    }
    // A list that has reached kIndexFrom entries must have built its index by now.
    EXPECT_TRUE(list.size() < SpadList::kIndexFrom || list.indexed());
    found += compare(list, 3000);
    EXPECT_GT(found, 100) << "the sets must select packets for the comparison to mean anything";
    while (list.size() > 3) list.takeFront();
    compare(list, 200);
  }
}

// An emptied list must drop its index. It is then refilled with thirty entries that have the same
// selector, pushed alternately to the back (odd i) and to the front (even i).
TEST_F(IndexAgainstScan, EmptiedListStartsOverAndKeepsOrder) {
  SpadList list;
  for (int i = 0; i < 40; ++i) list.push_back(randomEntry());
  ASSERT_TRUE(list.indexed());
  while (!list.empty()) list.takeFront();
  EXPECT_FALSE(list.indexed());
  // Two entries that select the same packets: the front one wins, indexed or not.
  for (int i = 0; i < 30; ++i) {
    auto e = std::make_unique<CSPADEntry>();
    e->dstAddr = ip("10.9.0.0");
    e->dstMask = ip("255.255.0.0");
    if (i % 2) {
      list.push_back(std::move(e));
    } else {
      list.push_front(std::move(e));
    }
  }
  const CPacketFormat p = packet("10.1.1.1", "10.9.3.4");
  // The last front push is i = 28, so that entry is at the front, and with identical selectors it
  // alone may be returned.
  EXPECT_EQ(list.findFirst(p, 0, local), list.front().get());
  EXPECT_EQ(list.findFirst(packet("10.1.1.1", "10.8.3.4"), 0, local), nullptr);
}

}  // namespace

namespace {

// The ordered search of the tables, entry by entry, as the reference.
CSPADEntry* orderedSearch(CSPADTables& t, const CPacketFormat& p, const std::vector<uint32_t>& local) {
  // Reference order: the priority outbound list, then the destination-keyed DO list for the
  // destination address, then the source-keyed SO list for the source address, and last the
  // general outbound list. A peer of 0 is passed throughout.
  if (CSPADEntry* e = t.priorityOutbound().scanFirst(p, 0, local)) return e;
  if (SpadList* l = t.findIpSpad(SPAD_DO, p.dstAddr)) {
    if (CSPADEntry* e = l->scanFirst(p, 0, local)) return e;
  }
  if (SpadList* l = t.findIpSpad(SPAD_SO, p.srcAddr)) {
    if (CSPADEntry* e = l->scanFirst(p, 0, local)) return e;
  }
  return t.generalOutbound().scanFirst(p, 0, local);
}

TEST_F(PolicyTest, ControllerBatchesKeepTheIndexInStepWithTheLists) {
  engine.local = {ip("192.0.2.1")};
  std::mt19937 rng(99);
  // Host-order addresses 10.0–2.0–2.0–3. This pool is smaller than the fixture's pool, so the
  // controller's selectors and the packets overlap heavily.
  auto hostAddress = [&] { return 0x0A000000u | (rng() % 3) << 16 | (rng() % 3) << 8 | (rng() % 4); };
  for (int batch = 0; batch < 6; ++batch) {
    std::vector<GSPADItem> items(40);
    for (GSPADItem& r : items) {
      r.side = rng() % 3;
      r.srcKind = static_cast<uint8_t>(rng() % 3);
      // The destination kind is only 1 or 2, while the source kind can be 0 to 2.
      r.dstKind = static_cast<uint8_t>(2 - rng() % 2);
      r.srcAddr = hostAddress();
      r.dstAddr = hostAddress();
      r.srcMask = rng() % 2 ? 0xFFFFFF00u : 0xFFFFFFFFu;
      r.dstMask = rng() % 2 ? 0xFFFF0000u : 0xFFFFFFFFu;
      r.protocol = static_cast<uint8_t>(rng() % 2 ? 6 : 0);
      r.dstPortFrom = r.dstPortTo = rng() % 2 ? 443 : 0;
      r.algorithms = rng() % 2 ? 0 : 0xFFFFFFFFu;
    }
    // Six batches of 40 items each. The last argument alternates with the batch parity, so both of
    // its values are used while the lists grow.
    ASSERT_TRUE(tables->InsertGPol(static_cast<uint32_t>(items.size()), items.data(), batch % 2 == 0));
  }
  ASSERT_TRUE(tables->generalOutbound().indexed());
  ASSERT_TRUE(tables->generalInbound().indexed());

  int found = 0;
  for (int i = 0; i < 2000; ++i) {
    // The helper addresses are placeholders; both are replaced just below by pool addresses in
    // network order.
    CPacketFormat p = packet("10.0.0.0", "10.0.0.0", rng() % 2 ? 6 : 17, 40000, rng() % 2 ? 443 : 80);
    p.srcAddr = htonl(hostAddress());
    p.dstAddr = htonl(hostAddress());
    // The trace is cleared before each lookup, so the comparison below sees only the text of this
    // lookup.
    resetWorkerTrace(0);
    CSPADEntry* e = tables->findOSPAD(0, p);
    ASSERT_EQ(e, orderedSearch(*tables, p, engine.local)) << "packet " << i;
    if (e != nullptr) {
      ++found;
      EXPECT_EQ(workerTraceText(0), " PID-0 PNO-" + std::to_string(e->serialNumber) + " UID:0 M")
          << "the governing entry alone is traced";
    }
    // Inbound lookups are compared with the general inbound list alone, scanned in order.
    ASSERT_EQ(tables->findISPAD(0, p), tables->generalInbound().scanFirst(p, 0, engine.local)) << "packet " << i;
  }
  EXPECT_GT(found, 200);

  // Clearing the list must also drop its index, and a lookup afterwards is expected to find
  // nothing for this pair of addresses.
  tables->clearSpadList(tables->generalOutbound());
  EXPECT_FALSE(tables->generalOutbound().indexed());
  EXPECT_EQ(tables->findOSPAD(0, packet("10.0.0.1", "10.0.0.2")), nullptr);
}

}  // namespace
