// Filing entries, the lookup order, records and mirrors, the SPI bank and
// user deletion.
#include "policy_test_support.h"

namespace {

// Builds a forward entry with only its type, policy id and user id set. The helpers below add
// keys, algorithms and SPIs on top of it, and each result is moved into AddPolicy.
std::unique_ptr<CSPADEntry> forwardEntry(uint32_t type, uint32_t policyId, uint32_t uid = 0) {
  auto e = std::make_unique<CSPADEntry>();
  e->type = type;
  e->action = ACTION_FORWARD;
  e->policyId = policyId;
  e->uid = uid;
  return e;
}

// A keyed entry filed under `key` (destination for DO/DI, source for SO/SI).
std::unique_ptr<CSPADEntry> keyedEntry(uint32_t type, const char* key, uint32_t policyId, uint32_t uid) {
  auto e = forwardEntry(type, policyId, uid);
  // A type with the 4 bit set takes its key from the destination fields and any other type from
  // the source fields. The two references let one assignment serve both cases, and the all-ones
  // mask makes the key a single host.
  uint32_t& addr = (type & 4u) ? e->dstAddr : e->srcAddr;
  uint32_t& mask = (type & 4u) ? e->dstMask : e->srcMask;
  addr = ip(key);
  mask = 0xFFFFFFFFu;
  return e;
}

std::unique_ptr<CSPADEntry> inboundApply(uint32_t type, uint32_t spi, uint32_t policyId, uint32_t uid) {
  auto e = keyedEntry(type, "10.1.2.3", policyId, uid);
  e->action = ACTION_APPLY;
  e->sa.spi = spi;
  e->hashAlg = spadAlgId("sha1");
  e->cipherAlg = spadAlgId("aes");
  return e;
}

// Gives the policy ids in list order, so one comparison checks both which entries remain and in
// what order.
std::vector<uint32_t> ids(const SpadList& list) {
  std::vector<uint32_t> out;
  for (const auto& e : list) out.push_back(e->policyId);
  return out;
}

// Reduces a lookup result to its policy id, with 0 for no match. Every policy id compared through
// it is nonzero, so 0 cannot be mistaken for a real entry.
uint32_t winner(CSPADEntry* e) { return e ? e->policyId : 0; }

// Ranks the outbound candidates from lowest to highest. A source-keyed entry beats the general
// outbound list, a destination-keyed entry beats the source-keyed one, and the priority outbound
// list beats them all.
TEST_F(PolicyTest, OutboundLookupOrder) {
  const CPacketFormat p = packet("10.1.2.3", "10.2.3.4");
  // Keyed types are expected to be found through their keyed tables, so this list only fills the
  // parameter here and in the tests below.
  SpadList unused;
  EXPECT_EQ(tables->findOSPAD(0, p), nullptr);

  // Both entries go into one list in call order, so id 1 sits ahead of id 2.
  tables->AddPolicy(forwardEntry(SPAD_GO, 1), tables->generalOutbound(), true);
  tables->AddPolicy(forwardEntry(SPAD_GO, 2), tables->generalOutbound(), true);
  EXPECT_EQ(winner(tables->findOSPAD(0, p)), 1u) << "earlier entry of a list wins";

  tables->AddPolicy(keyedEntry(SPAD_SO, "10.1.2.3", 3, 0), unused, true);
  EXPECT_EQ(winner(tables->findOSPAD(0, p)), 3u);
  tables->AddPolicy(keyedEntry(SPAD_DO, "10.9.9.9", 9, 0), unused, true);
  EXPECT_EQ(winner(tables->findOSPAD(0, p)), 3u) << "a table list under another key is not offered";
  tables->AddPolicy(keyedEntry(SPAD_DO, "10.2.3.4", 4, 0), unused, true);
  EXPECT_EQ(winner(tables->findOSPAD(0, p)), 4u);
  tables->AddPolicy(forwardEntry(SPAD_GO, 5), tables->priorityOutbound(), true);
  EXPECT_EQ(winner(tables->findOSPAD(0, p)), 5u);

  EXPECT_EQ(tables->findISPAD(0, p), nullptr) << "outbound entries are not inbound candidates";
  // Each of the six accepted AddPolicy calls reports one change, including the entry filed under a
  // key that never matches.
  EXPECT_EQ(engine.changes, 6u);
}

// Inbound uses the same ranking: source-keyed over the general inbound list, destination-keyed
// over source-keyed, and the priority inbound list over all.
TEST_F(PolicyTest, InboundLookupOrder) {
  const CPacketFormat p = packet("10.1.2.3", "10.2.3.4");
  SpadList unused;
  tables->AddPolicy(forwardEntry(SPAD_GI, 1), tables->generalInbound(), true);
  tables->AddPolicy(keyedEntry(SPAD_SI, "10.1.2.3", 2, 0), unused, true);
  EXPECT_EQ(winner(tables->findISPAD(0, p)), 2u);
  tables->AddPolicy(keyedEntry(SPAD_DI, "10.2.3.4", 3, 0), unused, true);
  EXPECT_EQ(winner(tables->findISPAD(0, p)), 3u);
  tables->AddPolicy(forwardEntry(SPAD_GI, 4), tables->priorityInbound(), true);
  EXPECT_EQ(winner(tables->findISPAD(0, p)), 4u);
}

// Every refusal must leave nothing behind in the lists, the SPI bank or the source inbound table,
// as the checks at the end confirm.
TEST_F(PolicyTest, AddPolicyRefusesWhatCannotBeKeyed) {
  SpadList& list = tables->generalInbound();
  auto unknownDigest = inboundApply(SPAD_SI, 10, 1, 0);
  unknownDigest->hashAlg = 0x5FFF;
  EXPECT_FALSE(tables->AddPolicy(std::move(unknownDigest), list, true));
  auto unknownCipher = inboundApply(SPAD_SI, 11, 2, 0);
  unknownCipher->cipherAlg = 0x10FF;
  EXPECT_FALSE(tables->AddPolicy(std::move(unknownCipher), list, true));
  EXPECT_TRUE(log.contains("Algorithm not supported. Policy is not added "));

  // A digest used as cipher names a real algorithm but cannot key a CBC cipher.
  auto outbound = inboundApply(SPAD_GO, 12, 3, 0);
  // The two directions fail in different setup steps, InitESAD for outbound and InitDSAD for
  // inbound, so each log line shows which side refused the key.
  outbound->cipherAlg = spadAlgId("md5");
  EXPECT_FALSE(tables->AddPolicy(std::move(outbound), tables->generalOutbound(), true));
  EXPECT_TRUE(log.contains(" Bad param in InitESAD"));
  auto inbound = inboundApply(SPAD_GI, 13, 4, 0);
  inbound->cipherAlg = spadAlgId("md5");
  EXPECT_FALSE(tables->AddPolicy(std::move(inbound), list, true));
  EXPECT_TRUE(log.contains(" Bad param in InitDSAD"));
  EXPECT_EQ(tables->findSPI(13), nullptr) << "a refused entry leaves no SPI behind";

  // A null entry is refused with its own log line, and a forward entry with type value 6 is
  // refused too.
  EXPECT_FALSE(tables->AddPolicy(nullptr, list, true));
  EXPECT_TRUE(log.contains("SPADEntry == NULL "));
  EXPECT_FALSE(tables->AddPolicy(forwardEntry(6, 5), list, true));

  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(tables->generalOutbound().empty());
  EXPECT_EQ(tables->spiBankSize(), 0u);
  EXPECT_EQ(tables->srcInboundTable().size(), 0u);
}

// Two users file inbound entries with the same SPI 42. The bank keeps only the first, so deleting
// user 8 must leave the slot pointing at user 7's entry, and only deleting user 7 empties it.
TEST_F(PolicyTest, SpiBankKeepsTheFirstAndSparesItOnDeletion) {
  SpadList unused;
  ASSERT_TRUE(tables->AddPolicy(inboundApply(SPAD_SI, 42, 1, 7), unused, true));
  ASSERT_TRUE(tables->AddPolicy(inboundApply(SPAD_SI, 42, 2, 8), unused, true));
  EXPECT_EQ(tables->spiBankSize(), 1u);
  EXPECT_EQ(winner(tables->findSPI(42)), 1u);

  // Deleting the duplicate must not cut the first entry off its SPI.
  tables->DeleteUserConfiguration(8, 0, 0, false);
  EXPECT_EQ(winner(tables->findSPI(42)), 1u);
  tables->DeleteUserConfiguration(7, 0, 0, false);
  EXPECT_EQ(tables->findSPI(42), nullptr);

  CSPADEntry zero;
  // AddToSPIBank can also be called on its own, and a default-constructed entry is expected to be
  // refused there.
  EXPECT_FALSE(tables->AddToSPIBank(&zero)) << "SPI 0 is never filed";
}

// Users 8 and 7 alternate ids 1 to 4 under one destination key, and user 7 also owns a
// source-keyed entry. Deleting user 7 must drop ids 2, 4 and 5, keep 1 and 3 in order, remove the
// emptied source key and drop 7 from the peer id map.
TEST_F(PolicyTest, DeletingAUserKeepsOtherUsersInOrder) {
  SpadList unused;
  tables->AddPolicy(keyedEntry(SPAD_DO, "10.2.0.1", 1, 8), unused, true);
  tables->AddPolicy(keyedEntry(SPAD_DO, "10.2.0.1", 2, 7), unused, true);
  tables->AddPolicy(keyedEntry(SPAD_DO, "10.2.0.1", 3, 8), unused, true);
  tables->AddPolicy(keyedEntry(SPAD_DO, "10.2.0.1", 4, 7), unused, true);
  tables->AddPolicy(keyedEntry(SPAD_SI, "10.1.2.3", 5, 7), unused, true);
  ASSERT_EQ(tables->peerIdMap().size(), 2u);
  // Clearing the call record and noting the change count isolates what the deletion alone does.
  engine.calls.clear();
  const unsigned changesBefore = engine.changes;

  // The two addresses pass through to the binding, VIP and traffic calls. The whole deletion runs
  // between one lock and one unlock and counts as a single change, however many entries it
  // removes.
  tables->DeletePoliciesForPeerIDWithLockGuard(7, ip("10.252.0.5"), ip("192.0.2.44"), true);

  ASSERT_NE(tables->findIpSpad(SPAD_DO, ip("10.2.0.1")), nullptr);
  EXPECT_EQ(ids(*tables->findIpSpad(SPAD_DO, ip("10.2.0.1"))), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(tables->findIpSpad(SPAD_SI, ip("10.1.2.3")), nullptr) << "the emptied list and its key are gone";
  EXPECT_EQ(tables->srcInboundTable().size(), 0u);
  EXPECT_EQ(tables->peerIdMap().find(7), nullptr);
  ASSERT_NE(tables->peerIdMap().find(8), nullptr);
  EXPECT_EQ(tables->peerIdMap().find(8)->size(), 1u);
  EXPECT_EQ(engine.changes, changesBefore + 1);
  const std::string a = std::to_string(ip("10.252.0.5"));
  const std::string b = std::to_string(ip("192.0.2.44"));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"lock", "removeNavEntry 1 " + a + " " + b, "releaseVip " + a,
                                                    "deleteUserTrafficsInfo " + a + " " + b, "unlock"}));
  EXPECT_TRUE(log.contains("DelPol[7] PID-2 PNO-1"));
}

// For an unknown user the deletion only logs, yet still asks the engine to remove the binding.
// This entry point makes no lock, VIP release or traffic calls.
TEST_F(PolicyTest, DeletingAnUnknownUserStillRemovesItsBinding) {
  tables->DeleteUserConfiguration(99, ip("10.252.0.5"), 0, false);
  EXPECT_TRUE(log.contains("Policy for UID: 99 not found to delete."));
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"removeNavEntry 0 " + std::to_string(ip("10.252.0.5")) + " 0"}));
}

// Two outbound apply entries share one destination key and one tunnel destination, and only one
// route request is expected, so a request is made only for the first entry under a key.
TEST_F(PolicyTest, FirstOutboundApplyUnderAKeyAsksForARoute) {
  SpadList unused;
  for (uint32_t id : {1u, 2u}) {
    auto e = keyedEntry(SPAD_DO, "10.2.0.1", id, 3);
    e->action = ACTION_APPLY;
    e->hashAlg = spadAlgId("sha1");
    e->sa.spi = 500 + id;
    e->sa.ipParam.destination = ip("203.0.113.5");
    ASSERT_TRUE(tables->AddPolicy(std::move(e), unused, true));
  }
  EXPECT_EQ(engine.routeRequests, (std::vector<uint32_t>{ip("203.0.113.5")}));
  EXPECT_EQ(tables->spiBankSize(), 0u) << "outbound entries are not in the SPI bank";
}

// One case gives the append flag and the expected order of the general inbound list.
struct InsertCase {
  bool append;
  std::vector<uint32_t> expectedOrder;  // last octet of each destination
};

class InsertGPolTest : public PolicyTest, public ::testing::WithParamInterface<InsertCase> {};

// One entry ending in .99 is filed first, and then a batch of three is inserted. With append off
// the batch lands ahead of it and with append on behind it; either way the batch keeps its own
// order.
TEST_P(InsertGPolTest, BatchKeepsItsOrder) {
  auto existing = forwardEntry(SPAD_GI, 0);
  existing->dstAddr = ip("10.2.0.99");
  existing->dstMask = 0xFFFFFFFFu;
  tables->AddPolicy(std::move(existing), tables->generalInbound(), true);
  // A first record argument of 0 files into the general inbound list, as RecordFieldsAndKinds also
  // shows.
  const GSPADItem batch[] = {
      record(0, "10.1.0.0", "255.255.0.0", "10.2.0.1", "255.255.255.255", 6),
      record(0, "10.1.0.0", "255.255.0.0", "10.2.0.2", "255.255.255.255", 6),
      record(0, "10.1.0.0", "255.255.0.0", "10.2.0.3", "255.255.255.255", 6),
  };
  ASSERT_TRUE(tables->InsertGPol(3, batch, GetParam().append));
  std::vector<uint32_t> order;
  for (const auto& e : tables->generalInbound()) order.push_back(ntohl(e->dstAddr) & 0xFF);
  EXPECT_EQ(order, GetParam().expectedOrder);
}

INSTANTIATE_TEST_SUITE_P(AppendOffAndOn, InsertGPolTest,
                         ::testing::Values(InsertCase{false, {1, 2, 3, 99}}, InsertCase{true, {99, 1, 2, 3}}));

// One batch holds four records: an outbound host-to-ME record with ports, VIP and compression, an
// outbound protocol 1 record with an "any" source, an inbound reject, and a side 3 record. The
// side 3 record is refused while the rest are filed and InsertGPol still returns true.
TEST_F(PolicyTest, RecordFieldsAndKinds) {
  GSPADItem r = record(1, "10.1.2.3", "255.255.255.255", "0.0.0.0", "0.0.0.0", 17);
  r.dstKind = 0;  // ME
  r.srcPortFrom = 1000;
  r.srcPortTo = 1100;
  // Record addresses are given in host order, hence ntohl, while filed entries are compared in the
  // order ip() returns.
  r.vip = ntohl(ip("10.252.0.5"));
  r.compress = 1;
  GSPADItem icmp = record(1, "10.1.0.0", "255.255.0.0", "10.2.0.0", "255.255.0.0", 1);
  icmp.srcKind = 1;  // any
  icmp.srcPortFrom = 5;
  icmp.dstPortFrom = 6;
  icmp.vip = 0;
  // The trailing argument is expected to make this inbound record a reject entry, as checked at
  // the end.
  GSPADItem reject = record(0, "10.1.0.0", "255.255.0.0", "10.2.0.0", "255.255.0.0", 6, 0xFFFFFFFFu);
  GSPADItem bad = record(3, "10.1.0.0", "255.255.0.0", "10.2.0.0", "255.255.0.0", 6);
  const GSPADItem batch[] = {r, icmp, reject, bad};
  ASSERT_TRUE(tables->InsertGPol(4, batch, true));

  ASSERT_EQ(tables->generalOutbound().size(), 2u);
  // Records are filed in batch order, so the first outbound entry comes from r and the last from
  // icmp.
  const CSPADEntry& host = *tables->generalOutbound().front();
  EXPECT_EQ(host.type, SPAD_GO);
  EXPECT_EQ(host.action, ACTION_FORWARD);
  EXPECT_EQ(host.srcAddr, ip("10.1.2.3"));
  EXPECT_EQ(host.dstAddr, SPAD_ADDR_ME);
  EXPECT_EQ(host.dstMask, 0xFFFFFFFFu);
  EXPECT_EQ(host.srcPortFrom, port(1000));
  EXPECT_EQ(host.srcPortTo, port(1100));
  EXPECT_EQ(host.vip, ip("10.252.0.5")) << "a single-host source keeps its virtual IP";
  EXPECT_EQ(host.compress, 1);
  const CSPADEntry& net = *tables->generalOutbound().back();
  EXPECT_EQ(net.srcAddr, 0u);
  EXPECT_EQ(net.srcMask, 0u);
  EXPECT_EQ(net.srcPortFrom, 0u);
  EXPECT_EQ(net.dstPortFrom, 0u);
  EXPECT_EQ(net.vip, 0u) << "virtual IP 0 means assigned automatically";

  ASSERT_EQ(tables->generalInbound().size(), 1u) << "the record with side 3 is refused";
  EXPECT_EQ(tables->generalInbound().front()->action, ACTION_REJECT);
}

// A side 2 record with sha1 and aes yields an outbound entry plus an inbound mirror. The mirror
// has addresses, ports and tunnel ends swapped, the same SPI and keys, and crypto state of its
// own, and only the mirror goes into the SPI bank.
TEST_F(PolicyTest, MirrorOfAnOutboundApplyRecord) {
  GSPADItem r = record(2, "10.1.0.0", "255.255.0.0", "10.2.0.0", "255.255.0.0", 6, algorithms("sha1", "aes"));
  r.dstPortFrom = 443;
  r.dstPortTo = 443;
  r.tunnelLocalKind = 1;
  r.tunnelLocalAddr = ntohl(ip("192.0.2.1"));
  r.tunnelRemoteKind = 1;
  r.tunnelRemoteAddr = ntohl(ip("203.0.113.5"));
  r.spi = 3001;
  r.natAddr = ntohl(ip("198.51.100.77"));
  // Bytes 1 to 16 fill both keys, so the mirror must carry an identical hash key.
  for (int i = 0; i < 16; ++i) r.hashKey[i] = r.cipherKey[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(tables->InsertGPol(1, &r, false));

  ASSERT_EQ(tables->generalOutbound().size(), 1u);
  ASSERT_EQ(tables->generalInbound().size(), 1u);
  const CSPADEntry& out = *tables->generalOutbound().front();
  const CSPADEntry& in = *tables->generalInbound().front();
  EXPECT_EQ(out.sa.ipParam.source, ip("192.0.2.1"));
  EXPECT_EQ(out.sa.ipParam.destination, ip("203.0.113.5"));
  EXPECT_EQ(out.sa.udpParam.destinationPort, engine.tunnel);
  EXPECT_EQ(out.vip, 0xFFFFFFFFu);

  EXPECT_EQ(in.type, SPAD_GI);
  EXPECT_EQ(in.srcAddr, ip("10.2.0.0"));
  EXPECT_EQ(in.dstAddr, ip("10.1.0.0"));
  // The record's destination ports become the mirror's source ports, and the mirror's destination
  // port stays 0.
  EXPECT_EQ(in.srcPortFrom, port(443));
  EXPECT_EQ(in.srcPortTo, port(443));
  EXPECT_EQ(in.dstPortFrom, 0u);
  EXPECT_EQ(in.sa.spi, 3001u);
  EXPECT_EQ(in.sa.ipParam.source, ip("203.0.113.5"));
  EXPECT_EQ(in.sa.ipParam.destination, ip("192.0.2.1"));
  EXPECT_EQ(in.tunnelLocal, ip("203.0.113.5"));
  EXPECT_EQ(in.tunnelRemote, ip("192.0.2.1"));
  EXPECT_EQ(in.hashKey, out.hashKey);
  ASSERT_NE(in.sa.macHandles, nullptr);
  EXPECT_NE(in.sa.macHandles, out.sa.macHandles) << "the mirror has handles of its own";
  ASSERT_NE(in.sa.macPads, nullptr);
  EXPECT_NE(in.sa.macPads, out.sa.macPads) << "and HMAC pad states of its own";
  EXPECT_EQ(tables->findSPI(3001), &in) << "the mirror, not the outbound entry, is in the SPI bank";

  // The mirror answers a reply from port 443, tunnelled by the peer gateway.
  CPacketFormat reply = packet("10.2.7.7", "10.1.7.7", 6, 443, 40000);
  EXPECT_TRUE(in.match(0, reply, ip("203.0.113.5"), engine.local));
  EXPECT_EQ(tables->findISPAD(0, reply), &in);
  EXPECT_FALSE(in.match(0, packet("10.2.7.7", "10.1.7.7", 6, 444, 40000), 0, engine.local));
}

// A side 0 record with sha256 and no cipher is filed with cipherAlg 0, its NAT address and no
// local tunnel end. A copy with extra algorithm bits is refused, and its SPI 78 never reaches the
// bank.
TEST_F(PolicyTest, InboundApplyRecordIsKeyedAndFiled) {
  GSPADItem r = record(0, "10.2.0.0", "255.255.0.0", "10.1.0.0", "255.255.0.0", 0, algorithms("sha256", nullptr));
  r.spi = 77;
  r.natAddr = ntohl(ip("198.51.100.77"));
  GSPADItem unknown = r;
  unknown.algorithms = algorithms("sha1", nullptr) | 0x10FF;
  unknown.spi = 78;
  const GSPADItem batch[] = {r, unknown};
  ASSERT_TRUE(tables->InsertGPol(2, batch, true));
  ASSERT_EQ(tables->generalInbound().size(), 1u) << "an unknown cipher is refused, not sent in clear";
  const CSPADEntry& in = *tables->generalInbound().front();
  EXPECT_EQ(in.cipherAlg, 0u);
  EXPECT_EQ(in.natAddr, ip("198.51.100.77"));
  EXPECT_EQ(in.tunnelLocal, 0u);
  EXPECT_EQ(tables->findSPI(77), &in);
  EXPECT_EQ(tables->findSPI(78), nullptr);
}

// The outbound entry and its mirror share SPI 900. Clearing the outbound list leaves the mirror in
// the bank, and clearKeyedTables drops keyed entry 901 but not list entries. Clearing the inbound
// list then empties the bank.
TEST_F(PolicyTest, ClearingAListEmptiesTheBankOfItsEntries) {
  GSPADItem r = record(2, "10.1.0.0", "255.255.0.0", "10.2.0.0", "255.255.0.0", 0, algorithms("sha1", "aes"));
  r.spi = 900;
  ASSERT_TRUE(tables->InsertGPol(1, &r, true));
  // The outbound entry shares SPI 900 with the mirror; clearing it leaves the mirror reachable.
  tables->clearSpadList(tables->generalOutbound());
  EXPECT_NE(tables->findSPI(900), nullptr);
  SpadList unused;
  ASSERT_TRUE(tables->AddPolicy(inboundApply(SPAD_SI, 901, 1, 7), unused, true));
  tables->clearKeyedTables();
  EXPECT_EQ(tables->findSPI(901), nullptr);
  EXPECT_NE(tables->findSPI(900), nullptr) << "list entries keep their SPI when the keyed tables are cleared";
  EXPECT_EQ(tables->peerIdMap().size(), 0u);
  EXPECT_EQ(tables->srcInboundTable().size(), 0u);

  tables->clearSpadList(tables->generalInbound());
  EXPECT_EQ(tables->findSPI(900), nullptr);
  EXPECT_EQ(tables->spiBankSize(), 0u);
}

// GI and GO with the priority flag select the four lists, and a keyed type such as DI is expected
// to yield the general outbound list. findIpSpad under a general type yields nullptr.
TEST_F(PolicyTest, GetSpadListSelectsByTypeAndPriority) {
  EXPECT_EQ(&tables->getSpadList(SPAD_GI, true), &tables->priorityInbound());
  EXPECT_EQ(&tables->getSpadList(SPAD_GO, true), &tables->priorityOutbound());
  EXPECT_EQ(&tables->getSpadList(SPAD_GI, false), &tables->generalInbound());
  EXPECT_EQ(&tables->getSpadList(SPAD_GO, false), &tables->generalOutbound());
  EXPECT_EQ(&tables->getSpadList(SPAD_DI, true), &tables->generalOutbound());
  EXPECT_EQ(tables->findIpSpad(SPAD_GI, 0), nullptr);
}

}  // namespace
