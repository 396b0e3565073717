/*
 * Tests FakeRouter, which learns a route to a peer from this gateway's own probe fragment and then
 * stamps that route's frame header and link word onto later packets, returning the route's MTU.
 * createRoute keys the route by the probe's IP destination. updateRoute refreshes a known route
 * from a newer probe or an announced MTU. The table keeps at most kRouteTableLimit routes and
 * drops the oldest to admit a new one.
 */
#include "vexa/paths/fake_router.h"

#include <gtest/gtest.h>

#include "test_packets.h"

namespace {

// A probe fragment sent by this gateway to `peer`, `total` bytes long.
_ETH_REQUEST* probeTo(uint32_t peer, uint16_t total, uint64_t context = 7, uint8_t macByte = 0xC0) {
  auto packet = ipPacket("10.9.8.1", "10.9.8.2", 17, total);
  // Overwrites the IP destination at offset 16, which the router uses as the peer.
  std::memcpy(&packet[16], &peer, 4);
  _ETH_REQUEST* probe = requestFor(packet, context);
  for (int i = 0; i < 12; ++i) probe->frame()[i] = static_cast<uint8_t>(macByte + i);
  const uint32_t link = 0xA1B2C3D4;
  // Link word placed at buffer offset 24, which the router copies with the route.
  std::memcpy(probe->buffer.get() + 24, &link, 4);
  return probe;
}

// (i + 1) * 2 is always even, so the last byte is never 255 for the counts used here.
uint32_t peerNumber(uint32_t i) { return htonl(0x0A000000u | (i + 1) * 2); }  // 10.x.y.z, never .255

TEST(FakeRouter, LearnsRoutesFromProbesAndStampsTheirLinkData) {
  FakeRouter router;
  const uint32_t peer = addr("10.9.8.2");
  _ETH_REQUEST* probe = probeTo(peer, 1500);
  router.createRoute(probe);
  EXPECT_TRUE(router.hasRoute(peer));

  _ETH_REQUEST* packet = requestFor(ipPacket("10.1.2.3", "10.2.7.5", 17, 100), 99);
  // A learnt route's MTU is the probe's total length plus 104: 1500 gives 1604, and later 1000
  // gives 1104.
  EXPECT_EQ(router.applyRouteOnPacket(packet, peer), 1604);
  EXPECT_EQ(std::memcmp(packet->frame(), probe->frame(), 14), 0);
  EXPECT_EQ(std::memcmp(packet->buffer.get() + 24, probe->buffer.get() + 24, 4), 0);
  EXPECT_EQ(packet->direction(), 1u);
  // The verdict must still answer the packet's own queue entry.
  EXPECT_EQ(packet->context, 99u);

  // A second creation keeps the old route and counts a fault; an update refreshes it.
  _ETH_REQUEST* smaller = probeTo(peer, 1000, 8, 0xD0);
  // Creating a route for the same peer again does not replace the existing one; it raises the
  // fault count instead.
  router.createRoute(smaller);
  EXPECT_EQ(router.applyRouteOnPacket(packet, peer), 1604);
  EXPECT_EQ(router.getFaultRouteCount(), 1u);
  EXPECT_EQ(router.size(), 2u);
  EXPECT_TRUE(router.updateRoute(peer, smaller));
  EXPECT_EQ(router.applyRouteOnPacket(packet, peer), 1104);
  EXPECT_EQ(packet->frame()[0], 0xD0);
  // resetFaultCounter returns the count it clears.
  EXPECT_EQ(router.resetFaultCounter(), 1u);
  EXPECT_EQ(router.getFaultRouteCount(), 0u);

  // Announced MTUs: 303 is ignored, 304 taken; unknown peers are not created.
  EXPECT_FALSE(router.updateRoute(peer, static_cast<uint16_t>(303)));
  EXPECT_EQ(router.applyRouteOnPacket(packet, peer), 1104);
  EXPECT_TRUE(router.updateRoute(peer, static_cast<uint16_t>(304)));
  EXPECT_EQ(router.applyRouteOnPacket(packet, peer), 304);
  EXPECT_FALSE(router.updateRoute(addr("10.9.8.3"), static_cast<uint16_t>(1400)));
  EXPECT_FALSE(router.updateRoute(addr("10.9.8.3"), probe));
  EXPECT_FALSE(router.hasRoute(addr("10.9.8.3")));

  // No route, and the broadcast-looking peer that needs none.
  EXPECT_EQ(router.applyRouteOnPacket(packet, addr("10.9.8.3")), 65535);
  EXPECT_EQ(router.applyRouteOnPacket(packet, addr("10.9.8.255")), 1500);

  router.reset();
  EXPECT_EQ(router.size(), 0u);
  EXPECT_FALSE(router.hasRoute(peer));
  ReleaseRequest(probe);
  ReleaseRequest(smaller);
  ReleaseRequest(packet);
}

TEST(FakeRouter, OldestRouteGoesWhenTheTableIsFull) {
  FakeRouter router;
  _ETH_REQUEST* probe = probeTo(0, 600);
  // One probe is reused, with only its destination rewritten, to fill the table.
  for (uint32_t i = 0; i < FakeRouter::kRouteTableLimit; ++i) {
    const uint32_t peer = peerNumber(i);
    std::memcpy(probe->ip() + 16, &peer, 4);
    router.createRoute(probe);
  }
  EXPECT_EQ(router.size(), FakeRouter::kRouteTableLimit);
  EXPECT_TRUE(router.hasRoute(peerNumber(0)));

  const uint32_t newest = peerNumber(FakeRouter::kRouteTableLimit);
  std::memcpy(probe->ip() + 16, &newest, 4);
  // One more peer evicts the first one created.
  router.createRoute(probe);
  EXPECT_EQ(router.size(), FakeRouter::kRouteTableLimit);
  EXPECT_FALSE(router.hasRoute(peerNumber(0)));
  EXPECT_TRUE(router.hasRoute(peerNumber(1)));
  EXPECT_TRUE(router.hasRoute(newest));
  ReleaseRequest(probe);
}

}  // namespace
