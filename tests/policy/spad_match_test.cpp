// Matching of one entry against a parsed packet, its trace, and the
// add-policy log line.
#include <functional>

#include "policy_test_support.h"
#include "vexa/packet/packet_trace.h"

namespace {

// One table row: how to change a default entry, how to change the base packet, the peer passed to
// the matcher, whether the local address list is empty, and the expected result.
struct MatchCase {
  const char* name;
  std::function<void(CSPADEntry&)> entry;
  std::function<void(CPacketFormat&)> packet;
  uint32_t peer;
  bool emptyLocal;
  bool expected;
};

void noChange(CPacketFormat&) {}

void srcRange(CSPADEntry& e) {
  // The range crosses a byte boundary, so a network-order comparison fails.
  e.srcAddr = ip("10.1.2.250");
  e.srcMask = ip("10.1.3.5");
  e.srcIsRange = 1;
}

// TCP to destination port 80 only; both ends of the range are 80.
void dstPorts80(CSPADEntry& e) {
  e.protocol = 6;
  e.dstPortFrom = port(80);
  e.dstPortTo = port(80);
}

// Sets a nonzero fragment field in network order, which the cases below treat as a non-first
// fragment that carries no port header.
void secondFragment(CPacketFormat& p) { p.fragment = htons(185); }

// Base packet: TCP 10.1.2.3:40000 -> 10.2.3.4:80, no user, not fragmented.
// Local addresses: 198.51.100.9, 10.2.3.4.
const MatchCase kCases[] = {
    {"any to any matches everything", [](CSPADEntry& e) { e.action = ACTION_FORWARD; }, noChange, 0, false, true},
    {"source subnet", [](CSPADEntry& e) { e.srcAddr = ip("10.1.0.0"), e.srcMask = ip("255.255.0.0"); }, noChange, 0,
     false, true},
    {"other source subnet", [](CSPADEntry& e) { e.srcAddr = ip("10.9.0.0"), e.srcMask = ip("255.255.0.0"); },
     noChange, 0, false, false},
    {"destination ME", [](CSPADEntry& e) { e.dstAddr = SPAD_ADDR_ME, e.dstMask = 0xFFFFFFFFu; }, noChange, 0, false,
     true},
    {"source ME is not the sender", [](CSPADEntry& e) { e.srcAddr = SPAD_ADDR_ME, e.srcMask = 0xFFFFFFFFu; },
     noChange, 0, false, false},
    {"ME with no local addresses", [](CSPADEntry& e) { e.dstAddr = SPAD_ADDR_ME, e.dstMask = 0xFFFFFFFFu; },
     noChange, 0, true, false},
    {"range first address", srcRange, [](CPacketFormat& p) { p.srcAddr = ip("10.1.2.250"); }, 0, false, true},
    {"range inside, host order", srcRange, [](CPacketFormat& p) { p.srcAddr = ip("10.1.3.1"); }, 0, false, true},
    {"range last address", srcRange, [](CPacketFormat& p) { p.srcAddr = ip("10.1.3.5"); }, 0, false, true},
    {"range one past the end", srcRange, [](CPacketFormat& p) { p.srcAddr = ip("10.1.3.6"); }, 0, false, false},
    {"other protocol", [](CSPADEntry& e) { e.protocol = 17; }, noChange, 0, false, false},
    {"destination port in range", dstPorts80, noChange, 0, false, true},
    {"destination port outside range", dstPorts80, [](CPacketFormat& p) { p.dstPort = htons(81); }, 0, false, false},
    {"ports compared in host order",
     [](CSPADEntry& e) {
       // 1050 lies inside 1000–1100 only when the ends and the packet port are all converted to
       // host order before comparing.
       e.protocol = 6;
       e.srcPortFrom = port(1000);
       e.srcPortTo = port(1100);
     },
     [](CPacketFormat& p) { p.srcPort = htons(1050); }, 0, false, true},
    {"ported entry, second fragment", dstPorts80, secondFragment, 0, false, false},
    {"port-less TCP entry, second fragment", [](CSPADEntry& e) { e.protocol = 6; }, secondFragment, 0, false, true},
    {"ICMP entry with ports never matches",
     [](CSPADEntry& e) {
       // The ICMP packet has no ports, so an ICMP entry that demands destination port 80 can never
       // be satisfied.
       e.protocol = 1;
       e.dstPortFrom = port(80);
       e.dstPortTo = port(80);
     },
     [](CPacketFormat& p) { p = packet("10.1.2.3", "10.2.3.4", 1); }, 0, false, false},
    {"ICMP entry without ports", [](CSPADEntry& e) { e.protocol = 1; },
     [](CPacketFormat& p) { p = packet("10.1.2.3", "10.2.3.4", 1); }, 0, false, true},
    {"user entry, packet without user", [](CSPADEntry& e) { e.uid = 5; }, noChange, 0, false, true},
    {"user entry, same user", [](CSPADEntry& e) { e.uid = 5; }, [](CPacketFormat& p) { p.userId = 5; }, 0, false,
     true},
    {"user entry, other user", [](CSPADEntry& e) { e.uid = 5; }, [](CPacketFormat& p) { p.userId = 6; }, 0, false,
     false},
    {"NoNat, peer is the inner source", [](CSPADEntry& e) { e.natAddr = 0xFFFFFFFFu; }, noChange, ip("10.1.2.3"),
     false, true},
    {"NoNat, peer differs", [](CSPADEntry& e) { e.natAddr = 0xFFFFFFFFu; }, noChange, ip("203.0.113.5"), false,
     false},
    {"NoNat, table lookup without peer", [](CSPADEntry& e) { e.natAddr = 0xFFFFFFFFu; }, noChange, 0, false, true},
    {"AnyNat takes any peer", [](CSPADEntry& e) { e.natAddr = 0; }, noChange, ip("203.0.113.5"), false, true},
    {"fixed NAT address equals peer", [](CSPADEntry& e) { e.natAddr = ip("203.0.113.5"); }, noChange,
     ip("203.0.113.5"), false, true},
    {"outbound entries ignore the NAT address",
     [](CSPADEntry& e) {
       // The same NoNat value and peer that fail for the default entry type pass for a GO entry.
       e.type = SPAD_GO;
       e.natAddr = 0xFFFFFFFFu;
     },
     noChange, ip("203.0.113.5"), false, true},
};

class MatchTest : public PolicyTest, public ::testing::WithParamInterface<MatchCase> {};

// Each row starts from a default entry and the base packet, applies its two changes, and then runs
// the matcher with the row's peer and local list.
TEST_P(MatchTest, Decides) {
  const MatchCase& c = GetParam();
  CSPADEntry entry;
  c.entry(entry);
  CPacketFormat p = packet("10.1.2.3", "10.2.3.4");
  c.packet(p);
  const std::vector<uint32_t> local =
      c.emptyLocal ? std::vector<uint32_t>{} : std::vector<uint32_t>{ip("198.51.100.9"), ip("10.2.3.4")};
  EXPECT_EQ(entry.match(0, p, c.peer, local), c.expected);
}

// gtest names accept only letters, digits and underscores, so a name such as "range one past the
// end" becomes "range_one_past_the_end".
INSTANTIATE_TEST_SUITE_P(Cases, MatchTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
});

// Print with these arguments adds " PID-0 PNO-0 H" to the trace, and a successful match adds "
// PID-0 PNO-0 UID:9 M".
TEST_F(PolicyTest, MatchTracesTheWinningEntry) {
  resetWorkerTrace(0);
  CSPADEntry entry;  // serial 0
  entry.uid = 9;
  entry.Print(0, true, false);
  EXPECT_TRUE(entry.match(0, packet("10.1.2.3", "10.2.3.4"), 0, engine.local));
  EXPECT_EQ(workerTraceText(0), " PID-0 PNO-0 H PID-0 PNO-0 UID:9 M");
  // The trace is cleared again so the text does not carry over into later tests on this worker.
  resetWorkerTrace(0);
}

// An outbound apply entry with every field of the long line set.
std::unique_ptr<CSPADEntry> outboundApply() {
  // Sets every field that appears in the full log line, so the expected strings below cover all
  // columns.
  auto e = std::make_unique<CSPADEntry>();
  e->uid = 7;
  e->type = SPAD_GO;
  e->srcAddr = ip("10.1.0.0");
  e->srcMask = ip("255.255.0.0");
  e->dstAddr = SPAD_ADDR_ME;
  e->dstMask = 0xFFFFFFFFu;
  e->protocol = 6;
  e->dstPortFrom = port(443);
  e->dstPortTo = port(443);
  e->action = ACTION_APPLY;
  e->sa.spi = 1001;
  e->sa.ipParam.source = ip("10.1.2.3");
  e->sa.ipParam.destination = ip("10.2.0.1");
  e->sa.udpParam.sourcePort = htons(999);
  e->sa.udpParam.destinationPort = htons(1999);
  e->hashAlg = spadAlgId("sha1");
  e->cipherAlg = spadAlgId("aes");
  e->compress = 1;
  // A vip of 0 prints as VipAuto, while the default all-ones value prints as NoVIP in the forward
  // line below.
  e->vip = 0;
  return e;
}

TEST_F(PolicyTest, AddPolicyLogLineByType) {
  auto out = outboundApply();
  EXPECT_EQ(out->toString(ADD_POLICY_LOG_FULL),
            "AddPol  PNO-0 PID-0 UID:7     GO SA:10.1.0.0        SM:255.255.0.0     DA:ME 6   [0    -0    ] "
            "[443-443] Apply   SPI:1001      OIP:10.1.2.3:999         10.2.0.1:1999        sha1     aes      C "
            "Subnet Subnet VipAuto");
  // The minimum line drops the type column and everything after the padded action name.
  EXPECT_EQ(out->toString(ADD_POLICY_LOG_MINIMUM),
            "AddPol  PNO-0 PID-0 UID:7     SA:10.1.0.0        SM:255.255.0.0     DA:ME 6   [0    -0    ] "
            "[443-443] Apply  ");

  // Resets the counter so the next constructed entry prints as PNO-0.
  resetPolSerialNumber();
  CSPADEntry in;
  in.type = SPAD_DI;
  in.dstAddr = ip("10.1.2.250");
  in.dstMask = ip("10.1.3.5");
  in.dstIsRange = 1;
  // A zero source mask prints as SA:ANY with no mask column.
  in.srcMask = 0;
  in.protocol = 17;
  in.srcPortFrom = port(500);
  in.srcPortTo = port(501);
  in.action = ACTION_APPLY;
  in.sa.spi = 77;
  in.hashAlg = spadAlgId("md5");
  in.natAddr = ip("203.0.113.5");
  // With the range flag set, the mask field is printed as the upper end in a DM column, and the
  // line ends with RangeIP.
  EXPECT_EQ(in.toString(ADD_POLICY_LOG_FULL),
            "AddPol  PNO-0 PID-0 UID:0     DI SA:ANY DA:10.1.2.250      DM:10.1.3.5        17  [500  -501  ] [0-0] "
            "Apply   SPI:77        md5      none     NC Subnet RangeIP NAT:203.0.113.5    ");

  resetPolSerialNumber();
  CSPADEntry reject;
  reject.type = SPAD_SO;
  // A reject entry ends right after the action name, with no SA, algorithm or NAT columns.
  EXPECT_EQ(reject.toString(ADD_POLICY_LOG_FULL),
            "AddPol  PNO-0 PID-0 UID:0     SO SA:ANY DA:ANY 0   [0    -0    ] [0-0] Reject ");

  resetPolSerialNumber();
  CSPADEntry forward;
  forward.type = SPAD_GO;
  forward.action = ACTION_FORWARD;
  EXPECT_EQ(forward.toString(ADD_POLICY_LOG_FULL),
            "AddPol  PNO-0 PID-0 UID:0     GO SA:ANY DA:ANY 0   [0    -0    ] [0-0] Forward NC Subnet Subnet NoVIP");
}

TEST_F(PolicyTest, PrintCompleteWritesOnlyWhenNotOff) {
  auto out = outboundApply();
  // At the OFF level nothing is written to the log.
  out->printComplete(ADD_POLICY_LOG_OFF);
  EXPECT_TRUE(log.lines().empty());
  out->printComplete(ADD_POLICY_LOG_MINIMUM);
  out->printComplete(ADD_POLICY_LOG_FULL);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], out->toString(ADD_POLICY_LOG_MINIMUM));
  EXPECT_EQ(log.lines()[1], out->toString(ADD_POLICY_LOG_FULL));
  // Destroying the entry adds a delete line, so the log gains a third line.
  out.reset();
  EXPECT_EQ(log.lines().back(), "DelPol[7] PID-0 PNO-0");
}

// Serial numbers are handed out consecutively from the reset. After two constructions,
// getNextPolSerialNumber reports 2.
TEST(SpadEntry, DefaultsAndSerialNumbers) {
  resetPolSerialNumber();
  CSPADEntry a;
  CSPADEntry b;
  EXPECT_EQ(a.serialNumber, 0u);
  EXPECT_EQ(b.serialNumber, 1u);
  EXPECT_EQ(getNextPolSerialNumber(), 2u);
  EXPECT_EQ(a.vip, 0xFFFFFFFFu);
  EXPECT_EQ(a.action, ACTION_REJECT);
  EXPECT_EQ(a.sa.spi, 0u);
  // Action names are padded to seven characters, which keeps the log columns aligned.
  EXPECT_STREQ(GetActionName(ACTION_APPLY), "Apply  ");
  EXPECT_STREQ(GetActionName(ACTION_FORWARD), "Forward");
  EXPECT_STREQ(GetActionName(ACTION_REJECT), "Reject ");
}

TEST(GSPADItemTest, ConvertSwapsAddressesAndPortHalves) {
  GSPADItem r;
  r.srcAddr = 0x0A010203;  // 10.1.2.3 in host order
  r.natAddr = 0xCB007105;
  r.vip = 0x0A0B0C0D;
  r.srcPortFrom = 0xABCD01BB;  // the high half must not survive
  // Addresses are converted from host to network order, and port words keep only their low 16
  // bits: 0xABCD01BB becomes 0x01BB, which is 443.
  ConvertGSPADItem(r);
  EXPECT_EQ(r.srcAddr, ip("10.1.2.3"));
  EXPECT_EQ(r.natAddr, ip("203.0.113.5"));
  EXPECT_EQ(r.vip, ip("10.11.12.13"));
  EXPECT_EQ(r.srcPortFrom, port(443));
}

}  // namespace
