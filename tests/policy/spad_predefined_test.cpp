// The gateway's own policies: the client service channel, extra gateway
// ports, sequence reset and the PAT list.
#include "policy_test_support.h"

namespace {

// A compact view of one entry, so that whole lists can be compared row by row with readable
// failure output.
struct Row {
  uint32_t protocol;
  uint16_t port;
  bool portIsSource;
  uint32_t action;
  uint32_t spi;
  uint32_t vip;
};

Row rowOf(const CSPADEntry& e) {
  // An entry is read by its source port when it has one, and otherwise by its destination port.
  // The port is converted back to host order for display.
  const bool bySource = e.srcPortFrom != 0;
  const uint32_t p = bySource ? e.srcPortFrom : e.dstPortFrom;
  return {e.protocol, ntohs(static_cast<uint16_t>(p)), bySource, e.action, e.sa.spi, e.vip};
}

bool operator==(const Row& a, const Row& b) {
  return a.protocol == b.protocol && a.port == b.port && a.portIsSource == b.portIsSource && a.action == b.action &&
         a.spi == b.spi && a.vip == b.vip;
}

// Lets gtest print both vectors when the comparison fails.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.protocol << " " << r.port << (r.portIsSource ? " src " : " dst ") << r.action << " spi "
            << r.spi << " vip " << r.vip << "}";
}

// All-ones vip, the value a new entry gets by default.
constexpr uint32_t kNone = 0xFFFFFFFFu;

TEST_F(PolicyTest, PredefinedClientPoliciesInListOrder) {
  tables->addPredefinedClientPolicies();
  std::vector<Row> out, in;
  for (const auto& e : tables->priorityOutbound()) out.push_back(rowOf(*e));
  for (const auto& e : tables->priorityInbound()) in.push_back(rowOf(*e));
  // Rows 10, 8, 6, 4, 2 and 9, 7, 5, 3, 1 of the predefined table.
  EXPECT_EQ(out, (std::vector<Row>{{17, 896, false, ACTION_APPLY, 7, kNone},
                                   {17, 893, true, ACTION_FORWARD, 0, kNone},
                                   {17, 893, false, ACTION_APPLY, 6, kNone},
                                   {6, 892, false, ACTION_APPLY, 4, kNone},
                                   {6, 892, true, ACTION_FORWARD, 0, kNone}}));
  EXPECT_EQ(in, (std::vector<Row>{{17, 896, false, ACTION_FORWARD, 0, 0},
                                  {17, 893, true, ACTION_APPLY, 5, kNone},
                                  {17, 893, false, ACTION_FORWARD, 0, 0},
                                  {6, 892, false, ACTION_FORWARD, 0, kNone},
                                  {6, 892, true, ACTION_APPLY, 4, kNone}}));
  EXPECT_TRUE(log.contains("Loading client predefined policy list by system."));

  // The last inbound entry is the TCP 892 source-port apply entry with SPI 4.
  const CSPADEntry& apply = *tables->priorityInbound().back();
  EXPECT_EQ(apply.hashAlg, spadAlgId("sha1"));
  EXPECT_EQ(apply.cipherAlg, spadAlgId("lumo2fast"));
  EXPECT_EQ(apply.hashKey[0], 0x5c);
  EXPECT_EQ(apply.hashKey[15], 0x12);
  EXPECT_EQ(apply.hashKey[16], 0x00);
  EXPECT_EQ(apply.cipherKey, apply.hashKey);
  EXPECT_EQ(apply.srcMask, 0u);
  EXPECT_EQ(apply.dstAddr, SPAD_ADDR_ME);
  // Both SPI 4 entries exist, but the lookup returns the inbound one, and SPI 5, which is inbound
  // only, is also found.
  EXPECT_EQ(tables->findSPI(4), &apply);
  EXPECT_NE(tables->findSPI(5), nullptr);
  EXPECT_EQ(tables->findSPI(6), nullptr) << "outbound SPIs are not banked";
}

TEST_F(PolicyTest, GatewayTcpToPort892IsTunnelledWithSpi4) {
  tables->addPredefinedClientPolicies();
  CSPADEntry* e = tables->findOSPAD(0, packet("10.1.2.3", "203.0.113.5", 6, 40000, 892));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->action, ACTION_APPLY);
  EXPECT_EQ(e->sa.spi, 4u);
  EXPECT_EQ(e->sa.udpParam.destinationPort, engine.tunnel);
  EXPECT_EQ(e->sa.udpParam.sourcePort, engine.tunnel);
  // The same port from an address outside the gateway's own set finds no entry.
  EXPECT_EQ(tables->findOSPAD(0, packet("192.0.2.50", "203.0.113.5", 6, 40000, 892)), nullptr)
      << "only the gateway's own traffic";
}

TEST_F(PolicyTest, GatewayPortsAddTheTcpChannelPerPort) {
  tables->addPredefinedGatewaysPortsPolicies({1111, 2222});
  // Two ports give eight entries across the two priority lists, four for each port.
  EXPECT_EQ(tables->priorityOutbound().size() + tables->priorityInbound().size(), 8u);
  std::vector<uint16_t> applyPorts;
  for (const auto& e : tables->priorityOutbound()) {
    if (e->action != ACTION_APPLY) continue;
    applyPorts.push_back(ntohs(e->sa.udpParam.destinationPort));
    EXPECT_EQ(e->sa.spi, 4u);
    EXPECT_EQ(e->dstPortFrom, port(892));
  }
  // Each port's entries go to the front, so the later port comes first.
  EXPECT_EQ(applyPorts, (std::vector<uint16_t>{2222, 1111}));
}

TEST_F(PolicyTest, ResetSequenceOnlyForTheGatewaysInboundEntries) {
  SpadList unused;
  struct Peer {
    const char* addr;
    uint16_t port;
    uint32_t spi;
  };
  // The first peer matches both address and port, the second differs only in port, and the third
  // differs only in address.
  for (const Peer& p : {Peer{"203.0.113.5", 1999, 61}, Peer{"203.0.113.5", 2000, 62}, Peer{"203.0.113.6", 1999, 63}}) {
    auto e = std::make_unique<CSPADEntry>();
    e->type = SPAD_DI;
    e->uid = 1;
    e->dstAddr = ip("10.1.2.3");
    e->dstMask = 0xFFFFFFFFu;
    e->action = ACTION_APPLY;
    e->hashAlg = spadAlgId("sha1");
    e->sa.spi = p.spi;
    e->sa.ipParam.source = ip(p.addr);
    e->sa.udpParam.sourcePort = port(p.port);
    // The list argument is not examined by this test.
    ASSERT_TRUE(tables->AddPolicy(std::move(e), unused, true));
    tables->findSPI(p.spi)->sa.sequence = 40;
  }
  // Only the entry whose recorded peer address and source port both equal the arguments has its
  // sequence reset to 0.
  tables->resetSequenceNumberOfGatewayPolicies(ip("203.0.113.5"), 1999);
  EXPECT_EQ(tables->findSPI(61)->sa.sequence, 0u);
  EXPECT_EQ(tables->findSPI(62)->sa.sequence, 40u);
  EXPECT_EQ(tables->findSPI(63)->sa.sequence, 40u);
}

TEST(PatList, ConvertsSevenSlotsAndClearsTheEighth) {
  uint32_t host[8] = {0x01020304, 0, 0x08080808, 0, 0, 0, 0xC0000201, 0x0A0A0A0A};
  uint32_t net[8];
  // Slots 0 to 6 are byte swapped from host to network order, and slot 7 is set to 0 whatever its
  // input.
  SetPATList(host, net);
  EXPECT_EQ(net[0], ip("1.2.3.4"));
  EXPECT_EQ(net[2], ip("8.8.8.8"));
  EXPECT_EQ(net[6], ip("192.0.2.1"));
  EXPECT_EQ(net[7], 0u);
  // Passing the same array as source and target also works, because each slot is read and written
  // only once.
  SetPATList(host, host);  // in place
  EXPECT_EQ(host[0], ip("1.2.3.4"));
  EXPECT_EQ(host[7], 0u);
}

}  // namespace
