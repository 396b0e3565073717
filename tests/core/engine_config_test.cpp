/*
 * Drives the engine through init, reload and idle collection from a settings file written by
 * EngineFixture, and checks the values the running engine holds rather than the parsed record.
 * After init, port, MSS and virtual network are in network order, and the port is published
 * through PROT_PORT. A reload applies one kind of change per call. The local-address list keeps
 * loopback last. Collection drops the traffic records and bindings of users silent longer than the
 * idle limit, and two tests steer the clocks to cross that limit to the second.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "statistics/traffic_statistics.h"

namespace {

using ConfigTest = EngineFixture;

TEST_F(ConfigTest, WorkerCountFollowsCpuCoreWithinOneToSixtyFour) {
  struct Case {
    const char* settings;
    unsigned workers;
  };
  // CPUCore = 65 loads as 0, as does an absent key; init maps both to a single worker.
  const Case cases[] = {{"", 1}, {"CPUCore = 3\n", 3}, {"CPUCore = 64\n", 64}, {"CPUCore = 65\n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    writeSettings(c.settings);
    // init runs again on the same engine for each case, so the worker count must be rebuilt every
    // time.
    engine_->init();
    EXPECT_EQ(engine_->workerCount(), c.workers);
  }
}

TEST_F(ConfigTest, TakesPortMssAndVirtualNetworkInNetworkOrder) {
  writeSettings("VexaPort = 4500\nTCPMSS = 1300\nVirtualIP = 10.9.8.0\nVirtualIPSubnet = 255.255.255.0\n");
  engine_->init();
  EXPECT_EQ(engine_->setting.vexaPort, htons(4500));
  // 17 is the IP protocol number for UDP, so PROT_PORT carries the tunnel as UDP on the configured
  // port.
  EXPECT_EQ(PROT_PORT.protocol(), 17);
  EXPECT_EQ(PROT_PORT.port(), htons(4500));
  EXPECT_EQ(engine_->tunnelPort(), htons(4500));
  EXPECT_EQ(engine_->setting.tcpMss, htons(1300));
  EXPECT_EQ(engine_->setting.virtualIP, ip("10.9.8.0"));
  EXPECT_EQ(engine_->setting.virtualIPSubnet, ip("255.255.255.0"));
}

TEST_F(ConfigTest, ControllerPortSurvivesAReinitialisation) {
  writeSettings("VexaPort = 4500\n");
  // With portSetByController set, init keeps the port already in the record and ignores the file's
  // 4500.
  engine_->portSetByController = true;
  engine_->setting.vexaPort = htons(7001);
  engine_->init();
  EXPECT_EQ(PROT_PORT.port(), htons(7001));
}

TEST_F(ConfigTest, DynamicPortOffsetIsDrawnOnceAndKeptAcrossRestarts) {
  writeSettings("VexaPort = 4500\nDynamicPort = true\n");
  engine_->init();
  EXPECT_LT(tunnelPortOffset.load(), 3072);
  tunnelPortOffset = 5000;  // cannot be drawn: shows that a restart keeps it
  // restartRequested marks the next init as a restart, which keeps the current offset instead of
  // drawing a new one.
  engine_->restartRequested = true;
  engine_->init();
  EXPECT_EQ(tunnelPortOffset.load(), 5000);
  // The published port is the offset added to the network-order port, cut to 16 bits by the cast.
  EXPECT_EQ(PROT_PORT.port(), static_cast<uint16_t>(5000 + htons(4500)));
  // tunnelPortOffset is global; it is put back to 0 so it does not carry into the next init or
  // test.
  tunnelPortOffset = 0;

  writeSettings("VexaPort = 4500\n");
  engine_->restartRequested = false;
  engine_->init();
  EXPECT_EQ(PROT_PORT.port(), htons(4500));
}

// One kind of change per reload: the MSS first, the logging flag on the next one.
TEST_F(ConfigTest, ReloadAppliesOneKindOfChangeAtATime) {
  CapturedLogger common("common");
  writeSettings("TCPMSS = 1300\nLoggingTraffics = false\n");
  engine_->init();
  writeSettings("TCPMSS = 1200\nLoggingTraffics = true\n");

  // ChangeConfigCheck acts on configurationChanged and clears it. It applies only the MSS change,
  // so loggingTraffics stays false although the file now says true.
  engine_->configurationChanged = true;
  engine_->ChangeConfigCheck();
  EXPECT_FALSE(engine_->configurationChanged);
  EXPECT_EQ(engine_->setting.tcpMss, htons(1200));
  EXPECT_FALSE(engine_->setting.loggingTraffics);

  // The next reload applies the logging change, and the common log records both the new MSS and
  // the logging state.
  engine_->ReloadConfig();
  EXPECT_TRUE(engine_->setting.loggingTraffics);
  const std::string log = common.text();
  EXPECT_NE(log.find("TCP-MSS = 1200\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Logging Traffics = Enable\n"), std::string::npos) << log;

  engine_->ReloadConfig();  // nothing left to apply
  EXPECT_EQ(engine_->setting.tcpMss, htons(1200));
  EXPECT_TRUE(engine_->setting.loggingTraffics);
}

TEST_F(ConfigTest, PatAddressesAreTakenAtStart) {
  writeSettings("PATIP = 10.1.2.3,10.4.5.6\n");
  engine_->init();
  EXPECT_EQ(engine_->setting.patIPs[0], ip("10.1.2.3"));
  EXPECT_EQ(engine_->setting.patIPs[1], ip("10.4.5.6"));
  EXPECT_EQ(engine_->setting.patIPs[2], 0u);
}

TEST_F(ConfigTest, LoopbackNeverBecomesTheFirstLocalAddress) {
  CapturedLogger common("common");
  // The input lists loopback first. The stored list moves it to the end, and the log numbers the
  // addresses in stored order.
  engine_->setLocalAddresses({ip("127.0.0.1"), ip("10.1.2.3"), ip("192.168.7.9")});
  EXPECT_EQ(engine_->localAddresses(),
            (std::vector<uint32_t>{ip("10.1.2.3"), ip("192.168.7.9"), ip("127.0.0.1")}));
  EXPECT_EQ(engine_->firstLocalAddress(), ip("10.1.2.3"));
  EXPECT_EQ(common.text(), "System IP0 = 10.1.2.3 \nSystem IP1 = 192.168.7.9 \nSystem IP2 = 127.0.0.1 \n");

  // The same set again changes and logs nothing.
  engine_->setLocalAddresses({ip("127.0.0.1"), ip("10.1.2.3"), ip("192.168.7.9")});
  // Only the length is compared: repeating the same set must add no log text.
  EXPECT_EQ(common.text().size(), std::string("System IP0 = 10.1.2.3 \nSystem IP1 = 192.168.7.9 \nSystem IP2 = 127.0.0.1 \n").size());

  engine_->setLocalAddresses({ip("127.0.0.1")});
  // When loopback is the only address, the first local address is 0 rather than 127.0.0.1.
  EXPECT_EQ(engine_->firstLocalAddress(), 0u);
}

TEST_F(ConfigTest, HostAdaptersIncludeLoopbackButNotFirst) {
  in_addr addresses[65];
  const int count = Network::IpAddress::getConnectedAdapters(addresses, 65);
  ASSERT_GT(count, 0);
  engine_->LoadNetAdapterList();
  ASSERT_EQ(engine_->localAddresses().size(), static_cast<size_t>(count));
  bool hasOther = false;
  // After ntohl, the first octet is the top byte, so shifting right by 24 and comparing with 127
  // detects loopback.
  for (int i = 0; i < count; ++i) hasOther = hasOther || (ntohl(addresses[i].s_addr) >> 24) != 127;
  if (hasOther) {
    EXPECT_NE(ntohl(engine_->localAddresses()[0]) >> 24, 127u);
  }
}

TEST_F(ConfigTest, GarbageCollectionRemovesUsersIdleForMoreThanTenMinutes) {
  writeSettings("IdleClientMinutes = 10\n");
  engine_->init();
  auto* statistics = dynamic_cast<TrafficStatistics*>(engine_->trafficStatistics.get());
  ASSERT_NE(statistics, nullptr);
  const auto now = std::chrono::system_clock::now();
  varnek::Bandwidth idle;
  // One record is ten minutes and one second old, the other nine minutes; only the first exceeds
  // the ten-minute limit.
  idle.pSend = now - std::chrono::minutes(10) - std::chrono::seconds(1);
  varnek::Bandwidth active;
  active.pSend = now - std::chrono::minutes(9);
  statistics->putUserRecord(ip("10.252.0.5"), idle);
  statistics->putUserRecord(ip("10.252.0.6"), active);
  // Non-zero counters show that a collection also resets the packet and policy-change counts.
  engine_->totalPackets = 99;
  engine_->policyChangeCount = 4;

  // ChangeConfigCheck collects when this flag is set, and clears it.
  engine_->garbageCollectionRequested = true;
  engine_->ChangeConfigCheck();

  EXPECT_FALSE(engine_->garbageCollectionRequested);
  const auto remaining = statistics->getMapContents();
  EXPECT_EQ(remaining.size(), 1u);
  EXPECT_EQ(remaining.count(ip("10.252.0.6")), 1u);
  EXPECT_EQ(engine_->totalPackets.load(), 0u);
  EXPECT_EQ(engine_->policyChangeCount.load(), 0u);
}

TEST_F(ConfigTest, IdleClientLimitIsADayUnlessTheSettingsSayOtherwise) {
  const struct {
    const char* settings;
    int minutes;
  } cases[] = {{"", 1440},
               {"IdleClientMinutes = 10\n", 10},
               {"IdleClientMinutes = 1\n", 1},
               {"IdleClientMinutes = 527040\n", 527040},
               {"IdleClientMinutes = 0\n", 1440},
               {"IdleClientMinutes = 527041\n", 1440},
               {"IdleClientMinutes = soon\n", 1440}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    writeSettings(c.settings);
    engine_->init();
    EXPECT_EQ(engine_->idleClientLimit, std::chrono::minutes(c.minutes));
  }
}

// A client's packets fill its traffic record; once it has been silent for
// longer than the limit, the collection gives back its binding and its pool
// address, and a client still within the limit keeps both.
TEST_F(ConfigTest, CollectionReleasesTheBindingAndAddressOfAnIdleClient) {
  writeSettings("IdleClientMinutes = 60\nVirtualIP = 10.252.0.0\nVirtualIPSubnet = 255.255.255.0\n");
  engine_->init();
  // One shared time point feeds both the statistics clock and the engine's wall clock, so
  // advancing it moves both together.
  auto clock = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::system_clock::from_time_t(1772600767));
  auto* statistics = dynamic_cast<TrafficStatistics*>(engine_->trafficStatistics.get());
  ASSERT_NE(statistics, nullptr);
  statistics->setClock([clock] { return *clock; });
  engine_->wallClock = [clock] { return *clock; };

  auto clientPacket = [](const char* nat, const char* real, uint32_t user) {
    CPacketFormat packet;
    packet.tunnelSrcAddr = ip(nat);
    packet.tunnelSrcPort = htons(40001);
    packet.srcAddr = ip(real);
    packet.userId = user;
    return packet;
  };
  // What the outbound path does for each client packet it forwards.
  auto pass = [&](const CPacketFormat& packet) {
    // Takes a copy of the client's binding with its pool virtual address. The traffic update then
    // records activity for that address at the current clock time.
    const NavInfo binding = engine_->nav->getNavInfoCopy(packet, NAV::kPoolVirtualIP);
    engine_->trafficStatistics->updateUserTrafficInfo(100, packet.userId, binding, 17, 1);
    return binding.VIP;
  };
  const uint32_t idleVip = pass(clientPacket("203.0.113.7", "10.1.2.3", 7));
  *clock += std::chrono::minutes(30);
  // The second client is seen 30 minutes after the first, so at the 60-minute mark only the first
  // has reached the limit.
  const uint32_t activeVip = pass(clientPacket("203.0.113.8", "10.1.2.4", 8));
  ASSERT_NE(idleVip, activeVip);
  ASSERT_EQ(engine_->nav->getVipUseCount(), 2u);

  // Exactly at the limit nothing goes.
  *clock += std::chrono::minutes(30);
  engine_->Garbagecollection();
  EXPECT_EQ(engine_->nav->getNNRTreeCount(), 2u);
  EXPECT_EQ(statistics->getTrafficMapSize(), 2u);

  *clock += std::chrono::seconds(1);
  // One second over the limit: the idle client's traffic record, its binding in both trees and its
  // pool address are released.
  engine_->Garbagecollection();
  EXPECT_FALSE(engine_->nav->findVirtualNavCopy(idleVip).has_value());
  EXPECT_TRUE(engine_->nav->findVirtualNavCopy(activeVip).has_value());
  EXPECT_EQ(engine_->nav->getNNRTreeCount(), 1u);
  EXPECT_EQ(engine_->nav->GetVTreeCount(), 1u);
  EXPECT_EQ(engine_->nav->getVipUseCount(), 1u);
  const auto records = statistics->getMapContents();
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(records.count(activeVip), 1u);

  // Silent as well by now: the second client goes too.
  *clock += std::chrono::hours(2);
  // Two hours later the second client is over the limit too, leaving no pool address in use and no
  // records.
  engine_->Garbagecollection();
  EXPECT_EQ(engine_->nav->getVipUseCount(), 0u);
  EXPECT_EQ(statistics->getTrafficMapSize(), 0u);
}

}  // namespace
