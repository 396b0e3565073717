/*
 * Checks that DisplayStatus returns and logs a line only on every twentieth call, with every
 * counter in its field. Also checks that statusLine after init shows the virtual address pool and
 * non-empty general lists.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using StatusTest = EngineFixture;

TEST_F(StatusTest, WritesOneLineEveryTwentiethTickWithEveryCounter) {
  CapturedLogger status("status");
  // Statistics is a process-wide singleton, so it is reset here and again at the end to keep
  // counts from leaking between tests.
  varnek::Statistics::instance()->resetStatistics();
  varnek::Statistics::instance()->recordDiscardNonIPv4Packet();
  varnek::Statistics::instance()->recordAntiReplay();
  varnek::Statistics::instance()->recordAntiReplay();
  queue_.addPacketToQueue(makeFrame(1, 0x0800, udpPacket("10.1.2.3", "10.2.3.4")));
  queue_.addPacketToQueue(makeFrame(2, 0x0800, udpPacket("10.1.2.3", "10.2.3.4")));
  engine_->totalPackets = 123456;
  engine_->policyChangeCount = 7;

  // Calls 1 through 19 return an empty string and call 20 returns the line. The next 20 calls
  // repeat this, which gives statusCount 2.
  for (int tick = 1; tick < 20; ++tick) EXPECT_EQ(engine_->DisplayStatus(), "") << "tick " << tick;
  const std::string line = engine_->DisplayStatus();
  EXPECT_EQ(line,
            "Status: 1      UserIP: 0     QLen: 2    "
            " Total: 123456     Route: 0    "
            " State: 7     "
            " NNR: 0     V: 0    "
            " VIP: 0      + 0      TrafficMap: 0     "
            " SPINUM: 0     HIS: 0     HOS: 0     GIS: 0     GOS: 0     SIS: 0     SOS: 0     DIS: 0     DOS: 0    "
            " [BHV AntiReplay: 2 DiscardNonIPv4: 1 ]");
  // The "status" logger receives exactly the returned line plus a newline.
  EXPECT_EQ(status.text(), line + "\n");
  for (int tick = 1; tick < 20; ++tick) EXPECT_EQ(engine_->DisplayStatus(), "") << "tick " << tick;
  EXPECT_NE(engine_->DisplayStatus(), "");
  EXPECT_EQ(engine_->statusCount.load(), 2u);
  varnek::Statistics::instance()->resetStatistics();
}

TEST_F(StatusTest, ReflectsLoadedPoliciesAndTheVirtualAddressPool) {
  writeSettings("VirtualIP = 10.9.0.0\nVirtualIPSubnet = 255.255.255.0\n");
  engine_->init();
  const std::string line = engine_->statusLine();
  // The pool of the configured network; without policy files the general lists
  // hold the forward-all defaults.
  ASSERT_NE(engine_->nav, nullptr);
  EXPECT_GT(engine_->nav->getVipFreeCount(), 0u);
  EXPECT_LE(engine_->nav->getVipFreeCount(), 254u);
  char vip[64];
  // Matches the status line's field layout: the free count left-aligned in six columns.
  std::snprintf(vip, sizeof(vip), "VIP: %-6u + 0 ", static_cast<unsigned>(engine_->nav->getVipFreeCount()));
  EXPECT_NE(line.find(vip), std::string::npos) << line;
  EXPECT_EQ(line.find("GIS: 0 "), std::string::npos) << line;
  EXPECT_EQ(line.find("GOS: 0 "), std::string::npos) << line;
}

}  // namespace
