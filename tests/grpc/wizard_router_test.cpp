// Translation of controller policies into flat policy records.
#include <arpa/inet.h>

#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "grpc/modern_policy_adapter.h"
#include "grpc/wizard_policy_router.h"
#include "grpc_test_support.h"

namespace {

using Router = ClientWizardPolicyQuadRouter;

const std::vector<uint32_t> kLocal = {netIp("10.1.2.3"), netIp("198.51.100.9")};

// Adapts one message and runs the router on a one-element policy list with an empty output vector,
// so the result holds only that policy's records, in the order they were emitted. Pass {} as the
// local list to see how a policy behaves with no local addresses.
std::vector<GSPADItem> translate(const varnek::messages::ModernPolicy& message,
                                 const std::vector<uint32_t>& local = kLocal) {
  std::vector<GSPADItem> out;
  Router().createCorrectWizardPolicyBuffer({ModernPolicyAdapter::toModernPolicy(message)}, out, local);
  return out;
}

// (side, kind, reversed, SPI) of a record; "reversed" is read off the
// selector: the destination network of the policy appears as the source.
struct Shape {
  // Side number copied from the record; the expected quads below use only 0 and 1.
  uint32_t side;
  // Kind as computed by shapes(): 2 for an empty algorithm word, 0 for all ones, 1 for anything
  // else.
  uint32_t kind;
  bool reversed;
  uint32_t spi;
  // Defaulted equality lets EXPECT_EQ compare whole vectors of shapes, and the operator<< below
  // prints them when they differ.
  bool operator==(const Shape&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shape& s) {
  return os << "(" << s.side << "," << s.kind << "," << s.reversed << "," << s.spi << ")";
}

std::vector<Shape> shapes(const std::vector<GSPADItem>& items, uint32_t policySource) {
  std::vector<Shape> out;
  for (const GSPADItem& item : items) {
    // Example: a record with algorithms 0 gets kind 2 (F), one with 0xFFFFFFFF gets 0, and an
    // apply record with a real algorithm word gets 1 (A).
    const uint32_t kind = item.algorithms == 0 ? 2u : item.algorithms == 0xFFFFFFFFu ? 0u : 1u;
    // A record counts as forward only when its source is kind 2 and holds exactly the parsed
    // policy source address. Any other source kind, or the destination network standing in the
    // source slot, counts as reversed.
    const bool reversed = !(item.srcKind == 2 && item.srcAddr == policySource);
    out.push_back({item.side, kind, reversed, item.spi});
  }
  return out;
}

// Kind codes produced by shapes(): F marks records with no algorithms, and A marks records with a
// set algorithm word.
constexpr uint32_t F = 2, A = 1;

}  // namespace

TEST(WizardRouter, TunnelPoliciesGiveFourOrEightRecordsDependingOnWhereTheSourceIs) {
  struct Case {
    const char* name;
    uint32_t srcType;
    std::string srcValue;
    uint32_t detailSource;  // host order
    uint32_t direction;
    uint32_t protocol;
    std::vector<Shape> expected;
  };
  // With a local source, the plain records are side 0 forward and side 1 reversed, and the
  // SPI-carrying records are side 1 forward (SPI 100) and side 0 reversed (SPI 101). remoteQuad
  // swaps which side gets which kind.
  const std::vector<Shape> localQuad = {{0, F, false, 0}, {1, A, false, 100}, {0, A, true, 101}, {1, F, true, 0}};
  const std::vector<Shape> remoteQuad = {{0, A, false, 100}, {1, F, false, 0}, {0, F, true, 0}, {1, A, true, 101}};
  std::vector<Shape> octa = localQuad;
  // The second four records repeat localQuad with SPIs raised by 2 (100 becomes 102, 101 becomes
  // 103), while plain records keep SPI 0. Only the TCP both-ways case expects eight records; ICMP
  // both ways stays at four.
  for (Shape s : localQuad) octa.push_back({s.side, s.kind, s.reversed, s.spi == 0 ? 0 : s.spi + 2});

  const std::vector<Case> cases = {
      {"subnet holding a local address", 3, fmt::format("{}/24", hostIp("10.1.2.0")), 0, 0, 17, localQuad},
      {"range holding a local address", 3, fmt::format("{}-{}", hostIp("10.1.2.1"), hostIp("10.1.2.9")), 0, 0, 6,
       localQuad},
      {"remote subnet", 3, fmt::format("{}/24", hostIp("203.0.113.0")), 0, 0, 17, remoteQuad},
      {"remote subnet, local tunnel endpoint", 3, fmt::format("{}/24", hostIp("203.0.113.0")),
       hostIp("198.51.100.9"), 0, 17, localQuad},
      {"subnet text under type 0 compares the address only", 0, fmt::format("{}/24", hostIp("10.1.2.0")), 0, 0, 17,
       remoteQuad},
      {"single local address", 2, std::to_string(hostIp("10.1.2.3")), 0, 2, 17, localQuad},
      {"both ways, TCP", 3, fmt::format("{}/24", hostIp("10.1.2.0")), 0, 4, 6, octa},
      {"both ways, ICMP", 3, fmt::format("{}/24", hostIp("10.1.2.0")), 0, 4, 1, localQuad},
  };
  for (const Case& c : cases) {
    auto p = modernPolicy();
    p.set_source_tunnel_type(c.srcType);
    p.set_source_tunnel_value(c.srcValue);
    p.set_detail_source_tunnel_type(c.detailSource != 0 ? 1 : 0);
    p.set_detail_source_tunnel_value(c.detailSource);
    p.set_direction_type(c.direction);
    p.set_protocol_type(c.protocol);
    const auto items = translate(p);
    // Parsed with the router's own parser, so shapes() compares srcAddr with the same number the
    // router read; for a range, that is the start address.
    const auto source = Router::getTunnelValueIPSubNet(c.srcValue);
    ASSERT_TRUE(source.has_value()) << c.name;
    EXPECT_EQ(shapes(items, source->address), c.expected) << c.name;
  }
}

TEST(WizardRouter, MeSourceAndDisabledPolicies) {
  auto p = modernPolicy();
  p.set_source_tunnel_type(0);
  p.set_source_tunnel_value("Me");
  auto items = translate(p, {});
  // With source "Me" and an empty local list, four records still come out.
  ASSERT_EQ(items.size(), 4u);
  // "Me" is the gateway itself: kind 0 as source, and as destination when reversed.
  EXPECT_EQ(items[0].srcKind, 0);
  EXPECT_EQ(items[0].side, 0u);
  EXPECT_EQ(items[0].algorithms, 0u);
  // The apply record's algorithm word holds algId("sha1") in the upper 16 bits, OR-ed with
  // algId("lumo2fast") in the lower 16.
  EXPECT_EQ(items[1].algorithms, (algId("sha1") << 16) | algId("lumo2fast"));
  EXPECT_EQ(items[1].spi, 100u);
  // Record 2 is reversed, so "Me" appears as kind 0 on the destination side, and the record
  // carries the second SPI, 101.
  EXPECT_EQ(items[2].dstKind, 0);
  EXPECT_EQ(items[2].spi, 101u);

  p.set_is_enable(false);
  // A disabled policy yields no records at all, not a reduced set.
  EXPECT_TRUE(translate(p).empty());
}

// Firewall policies (policy type 3) never carry an SPI. Every record in a case shares one
// algorithm word, either 0 or all ones. The record count depends on direction and protocol:
// direction 0 with UDP gives none, TCP on directions 4 and 5 gives eight, and ICMP on direction 5
// gives four.
TEST(WizardRouter, FirewallPoliciesGiveZeroTwoFourOrEightRecords) {
  struct Case {
    uint32_t direction, protocol;
    size_t count;
    uint32_t algorithms;
  };
  const Case cases[] = {
      {0, 17, 0, 0},          {0, 6, 4, 0xFFFFFFFF}, {1, 17, 2, 0},         {2, 17, 2, 0xFFFFFFFF},
      {4, 6, 8, 0},           {5, 6, 8, 0xFFFFFFFF}, {5, 1, 4, 0xFFFFFFFF}, {7, 17, 2, 0},
      {8, 17, 2, 0xFFFFFFFF}, {9, 6, 4, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    auto p = modernPolicy();
    p.set_policy_type(3);
    p.set_direction_type(c.direction);
    p.set_protocol_type(c.protocol);
    const auto items = translate(p);
    ASSERT_EQ(items.size(), c.count) << "D=" << c.direction << " P=" << c.protocol;
    for (const GSPADItem& item : items) {
      EXPECT_EQ(item.algorithms, c.algorithms);
      EXPECT_EQ(item.spi, 0u);
    }
  }
}

// The policy's ports are source 1000-1001 and destination 80; the checks below show where each
// range lands for a given direction.
TEST(WizardRouter, FirewallPortsFollowTheDirection) {
  auto p = modernPolicy();
  p.set_policy_type(3);
  p.set_source_port("1000-1001");
  p.set_destination_port("80");
  // Direction 1: the ports are taken the other way round; first record is reversed.
  p.set_direction_type(1);
  auto items = translate(p);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::tie(items[0].srcPortFrom, items[0].srcPortTo, items[0].dstPortFrom, items[0].dstPortTo),
            std::make_tuple(1000u, 1001u, 80u, 80u));
  // Direction 4 with TCP: the last four records carry the port flag.
  p.set_direction_type(4);
  p.set_protocol_type(6);
  items = translate(p);
  ASSERT_EQ(items.size(), 8u);
  // Records 2 and 6 carry the same ports with their places swapped: 1000 to 80 in the first half,
  // and 80 to 1000 in the second.
  EXPECT_EQ(std::tie(items[2].srcPortFrom, items[2].dstPortFrom), std::make_tuple(1000u, 80u));
  EXPECT_EQ(std::tie(items[6].srcPortFrom, items[6].dstPortFrom), std::make_tuple(80u, 1000u));
}

TEST(WizardRouter, RecordFieldsOfApplyAndPlainRecords) {
  auto p = modernPolicy();
  p.set_must_compress(true);
  p.set_allow_nat(true);
  p.set_virtual_ip_type(2);
  p.set_virtual_ip_value(0x0A010203);
  const auto items = translate(p);
  ASSERT_EQ(items.size(), 4u);

  const GSPADItem& out = items[1];  // outbound apply
  EXPECT_EQ(out.srcAddr, hostIp("10.1.2.0"));
  EXPECT_EQ(out.srcMask, 0xFFFFFF00u);
  EXPECT_EQ(out.dstAddr, hostIp("192.0.2.0"));
  EXPECT_EQ(out.protocol, 17);
  EXPECT_EQ(std::tie(out.dstPortFrom, out.dstPortTo), std::make_tuple(5000u, 5010u));
  // Key bytes are decoded from the policy's key text, and bytes past the end of the text stay
  // zero, as byte 32 shows.
  EXPECT_EQ(out.cipherKey[0], 0x00);
  EXPECT_EQ(out.cipherKey[1], 0x11);
  EXPECT_EQ(out.cipherKey[31], 0xff);
  EXPECT_EQ(out.cipherKey[32], 0x00);  // beyond the text: zero
  EXPECT_EQ(out.hashKey[0], 0x0f);
  EXPECT_EQ(out.hashKey[15], 0xf0);
  EXPECT_EQ(out.compress, 1);
  // The apply record marks both tunnel endpoints as kind 1 and carries the policy's local and
  // remote endpoint addresses.
  EXPECT_EQ(std::tie(out.tunnelLocalKind, out.tunnelRemoteKind), std::make_tuple(uint8_t{1}, uint8_t{1}));
  EXPECT_EQ(out.tunnelLocalAddr, hostIp("198.51.100.9"));
  EXPECT_EQ(out.tunnelRemoteAddr, hostIp("203.0.113.7"));
  // The NAT and virtual-IP fields stay zero on the apply record, even with allow_nat and a virtual
  // IP set.
  EXPECT_EQ(std::tie(out.natAddr, out.vip), std::make_tuple(0u, 0u));

  const GSPADItem& back = items[3];  // outbound forward, reversed
  EXPECT_EQ(back.srcAddr, hostIp("192.0.2.0"));
  // The reversed record swaps the ports: the destination start 5000 now sits on the source side,
  // and source port 0 on the destination side.
  EXPECT_EQ(std::tie(back.srcPortFrom, back.dstPortFrom), std::make_tuple(5000u, 0u));
  EXPECT_EQ(back.natAddr, 0xFFFFFFFFu);
  // The virtual IP comes out with its bytes reversed: 0x0A010203 is set and 0x0302010A is stored.
  EXPECT_EQ(back.vip, 0x0302010Au);
  // Compression is set only on the apply record; this plain record has 0.
  EXPECT_EQ(back.compress, 0);
  // A plain record leaves the tunnel endpoints to the packet unless a side is the local-subnet marker.
  EXPECT_EQ(back.tunnelLocalKind, 0);

  // This text parses to address 0xFFFFFFFF with a /24 mask (see AddressAndPortTexts). It is the
  // local-subnet marker named in the comment above.
  p.set_destination_tunnel_value("4294967295/24");
  const auto marked = translate(p);
  EXPECT_EQ(marked[3].tunnelLocalKind, 1);
  EXPECT_EQ(marked[3].tunnelLocalAddr, hostIp("203.0.113.7"));  // exchanged when reversed
  EXPECT_EQ(marked[3].tunnelRemoteAddr, hostIp("198.51.100.9"));
  EXPECT_EQ(marked[3].srcAddr, 0xFFFFFFFFu);
  EXPECT_EQ(marked[3].srcMask, 0xFFFFFF00u);
  // The marker keeps its subnet form on the reversed record: address all ones, /24 mask, not a
  // range.
  EXPECT_EQ(marked[3].srcIsRange, 0);
}

// An address text is a decimal number followed by a /prefix (giving a mask), by -end (giving a
// range), or by nothing (mask all ones). For example, 3221225984/24 gives 0xC0000200 with mask
// 0xFFFFFF00. Prefixes run from 0 to 32. Values above 4294967295, signs, dotted text, an empty end
// and trailing letters are all refused.
TEST(WizardRouter, AddressAndPortTexts) {
  struct AddressCase {
    std::string text;
    bool parses;
    uint32_t address, maskOrEnd;
    bool isRange;
  };
  // A range that starts at 4294967295 is read as the marker, not as a range, and its end is taken
  // as the mask.
  const AddressCase addresses[] = {
      {"3221225984/24", true, 0xC0000200, 0xFFFFFF00, false},
      {"3221225985-3221225994", true, 0xC0000201, 0xC000020A, true},
      {"3221225985", true, 0xC0000201, 0xFFFFFFFF, false},
      {"167838211/0", true, 0x0A010203, 0, false},
      {"167838211/32", true, 0x0A010203, 0xFFFFFFFF, false},
      {"4294967295/24", true, 0xFFFFFFFF, 0xFFFFFF00, false},
      {"4294967295-4294967040", true, 0xFFFFFFFF, 0xFFFFFF00, false},
      {"", false, 0, 0, false},
      {"10.1.2.3", false, 0, 0, false},
      {"167838211/33", false, 0, 0, false},
      {"4294967296", false, 0, 0, false},
      {"-5", false, 0, 0, false},
      {"1-", false, 0, 0, false},
      {"12ab", false, 0, 0, false},
  };
  for (const AddressCase& c : addresses) {
    const auto value = Router::getTunnelValueIPSubNet(c.text);
    ASSERT_EQ(value.has_value(), c.parses) << c.text;
    if (!value) continue;
    EXPECT_EQ(std::tie(value->address, value->maskOrEnd, value->isRange),
              std::tie(c.address, c.maskOrEnd, c.isRange))
        << c.text;
  }

  struct PortCase {
    std::string text;
    bool parses;
    uint32_t from, to;
  };
  // An empty port text parses as 0-0, a single number sets from equal to to, and 65535 is the
  // largest port accepted.
  const PortCase ports[] = {
      {"80", true, 80, 80}, {"1000-2000", true, 1000, 2000}, {"", true, 0, 0}, {"65535", true, 65535, 65535},
      {"65536", false, 0, 0}, {"http", false, 0, 0}, {"1-2-3", false, 0, 0},
  };
  for (const PortCase& c : ports) {
    const auto value = Router::getProtocolPort(c.text);
    ASSERT_EQ(value.has_value(), c.parses) << c.text;
    if (value) {
      EXPECT_EQ(std::tie(value->from, value->to), std::tie(c.from, c.to)) << c.text;
    }
  }
}

// Refusal applies to one policy at a time. The two bad policies add nothing, and the third still
// yields its four records, so out[0] belongs to `any`. Its source comes out as kind 1 even though
// its value text is not a number.
TEST(WizardRouter, PoliciesWithTextsThatDoNotParseAreRefusedAlone) {
  CapturedLog log("policies");
  auto bad = modernPolicy();
  bad.set_policy_id(41);
  bad.set_destination_tunnel_value("192.0.2.0/24");  // dotted, not a number
  auto badPort = modernPolicy();
  badPort.set_source_port("99999");
  auto any = modernPolicy();
  any.set_source_tunnel_type(4);  // "any" reads no text
  any.set_source_tunnel_value("whatever");

  std::vector<GSPADItem> out;
  Router().createCorrectWizardPolicyBuffer({ModernPolicyAdapter::toModernPolicy(bad),
                                            ModernPolicyAdapter::toModernPolicy(badPort),
                                            ModernPolicyAdapter::toModernPolicy(any)},
                                           out, kLocal);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].srcKind, 1);
  // The log line names the refused policy's id and quotes the text that failed to parse.
  EXPECT_TRUE(log.contains("Modern policy 41 refused: bad destination address '192.0.2.0/24'"));
}

// The third argument selects how the first two are read: 0 is an exact address, 1 an address with
// a mask, and 2 an inclusive start-end range. Type 3 finds nothing, even for an exact address.
TEST(WizardRouter, FindInIpList) {
  const std::vector<uint32_t> local = {netIp("10.1.2.3")};
  EXPECT_TRUE(Router::findInIPList(netIp("10.1.2.3"), 0xFFFFFFFF, 0, local));
  EXPECT_FALSE(Router::findInIPList(netIp("10.1.2.0"), netIp("255.255.255.0"), 0, local));
  EXPECT_TRUE(Router::findInIPList(netIp("10.1.2.0"), netIp("255.255.255.0"), 1, local));
  EXPECT_FALSE(Router::findInIPList(netIp("10.1.3.0"), netIp("255.255.255.0"), 1, local));
  // Ranges compare numerically in host order (the low byte varies fastest).
  EXPECT_TRUE(Router::findInIPList(netIp("10.1.1.250"), netIp("10.1.2.3"), 2, local));
  EXPECT_FALSE(Router::findInIPList(netIp("10.1.2.4"), netIp("10.1.3.0"), 2, local));
  EXPECT_FALSE(Router::findInIPList(netIp("10.1.2.3"), 0xFFFFFFFF, 3, local));
}
