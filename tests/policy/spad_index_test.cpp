// The lookup index of long policy lists against the plain ordered scan: on
// random policy sets, changed at both ends and in the middle, both must name
// the same first entry for every packet.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>

#include "policy_test_support.h"
#include "vexa/policy/spad_list.h"

namespace {

class IndexAgainstScan : public ::testing::Test {
 protected:
  std::mt19937 rng{20261212};
  // A small address pool, so that selectors and packets meet often.
  uint32_t address() { return htonl(0x0A000000u | (rng() % 4) << 16 | (rng() % 4) << 8 | (rng() % 6)); }
  uint32_t prefixMask() {
    static constexpr int kLengths[] = {0, 8, 16, 22, 24, 30, 32, 32};
    const int n = kLengths[rng() % 8];
    return htonl(n == 0 ? 0 : ~0u << (32 - n));
  }
  uint32_t portWord() { return htons(static_cast<uint16_t>(1000 + rng() % 6)); }
  uint32_t pick(std::initializer_list<uint32_t> values) { return *(values.begin() + rng() % values.size()); }

  std::unique_ptr<CSPADEntry> randomEntry() {
    auto e = std::make_unique<CSPADEntry>();
    auto side = [&](uint32_t& addr, uint32_t& mask, uint8_t& isRange) {
      switch (rng() % 10) {
        case 0:  // "ME" with a mask
          addr = SPAD_ADDR_ME;
          mask = prefixMask();
          break;
        case 1: {  // a range, ends in host order
          const uint32_t a = ntohl(address()), b = ntohl(address());
          addr = htonl(std::min(a, b));
          mask = htonl(std::max(a, b));
          isRange = 1;
          break;
        }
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
    if (rng() % 2) {
      e->srcPortFrom = pick({0, 0xFFFFFFFFu, portWord()});
      e->srcPortTo = htons(1003);
      e->dstPortFrom = pick({0, portWord()});
      e->dstPortTo = htons(static_cast<uint16_t>(1002 + rng() % 4));
    }
    e->uid = pick({0, 0, 7, 8});
    e->natAddr = pick({0, 0xFFFFFFFFu, address()});
    e->type = pick({SPAD_GI, SPAD_GO});
    e->action = pick({ACTION_REJECT, ACTION_APPLY, ACTION_FORWARD});
    return e;
  }

  CPacketFormat randomPacket() {
    CPacketFormat p;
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
      const uint32_t peer = rng() % 3 == 0 ? address() : 0;
      const CSPADEntry* expected = list.scanFirst(p, peer, local);
      const CSPADEntry* actual = list.findFirst(p, peer, local);
      if (expected != actual) {
        ADD_FAILURE() << "packet " << i << ": scan PNO " << (expected ? int64_t{expected->serialNumber} : -1)
                      << ", index PNO " << (actual ? int64_t{actual->serialNumber} : -1) << " of " << list.size();
        return found;
      }
      if (expected != nullptr) ++found;
    }
    return found;
  }

  std::vector<uint32_t> local{htonl(0x0A000001u), htonl(0x0A010203u)};
};

TEST_F(IndexAgainstScan, SameFirstMatchWhileTheListGrowsAndShrinks) {
  for (int set = 0; set < 12; ++set) {
    SpadList list;
    const int target = 20 + static_cast<int>(rng() % 600);
    int found = 0;
    for (int step = 0; step < target; ++step) {
      if (rng() % 2) {
        list.push_back(randomEntry());
      } else {
        list.push_front(randomEntry());
      }
      if (step % 9 == 0 && !list.empty()) {
        // Out of the middle, as a reload drops the priority file's entries.
        auto it = list.begin();
        std::advance(it, rng() % list.size());
        list.take(it);
      }
      if (step % 50 == 0) found += compare(list, 40);
    }
    EXPECT_TRUE(list.size() < SpadList::kIndexFrom || list.indexed());
    found += compare(list, 3000);
    EXPECT_GT(found, 100) << "the sets must select packets for the comparison to mean anything";
    while (list.size() > 3) list.takeFront();
    compare(list, 200);
  }
}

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
  EXPECT_EQ(list.findFirst(p, 0, local), list.front().get());
  EXPECT_EQ(list.findFirst(packet("10.1.1.1", "10.8.3.4"), 0, local), nullptr);
}

}  // namespace
