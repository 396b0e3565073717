// The packet paths of two engines, gateway 1 and gateway 2, wired back to back
// through a recording capture driver: what gateway 1 sends is fed to gateway 2.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../core/recording_driver.h"
#include "crypto/crypto_api.h"
#include "crypto/crypto_catalogue.h"
#include "grpc/control_server.h"
#include "statistics/statistics.h"
#include "test_packets.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/paths/fragment.h"
#include "vexa/paths/packet_too_big.h"
#include "vexa/paths/route_probe.h"

namespace {

// Also keeps the packets the gateway sends by itself.
class InjectingDriver : public RecordingDriver {
 public:
  bool InjectPacket(std::span<const uint8_t> ipPacket) override {
    injected.emplace_back(ipPacket.begin(), ipPacket.end());
    return true;
  }
  std::vector<std::vector<uint8_t>> injected;
};

const char* const kHmac12 = "6b1f0c2e9a774d13b85e20f4c6a9d3171e2f4a5b";
const char* const kKey12 = "3c9e71a04bd2f6e85a1c07d3e9b46f21";
const char* const kHmac21 = "0d7a3e95c1f24b68a0e9174d2c5b8f36e1a07c94";
const char* const kKey21 = "9f04b7e21c6d38a5e07b4f1d92c65a38";

// Site A 10.1/16 behind gateway 1 (10.9.8.1), site B 10.2/16 behind gateway 2 (10.9.8.2).
std::string policies(bool gateway1, unsigned compress) {
  const std::string local = gateway1 ? "10.1.0.0/16" : "10.2.0.0/16";
  const std::string remote = gateway1 ? "10.2.0.0/16" : "10.1.0.0/16";
  const std::string c = std::to_string(compress);
  const std::string outKeys = gateway1 ? std::string(kHmac12) + " aes " + kKey12 : std::string(kHmac21) + " aes " + kKey21;
  const std::string inKeys = gateway1 ? std::string(kHmac21) + " aes " + kKey21 : std::string(kHmac12) + " aes " + kKey12;
  const std::string ends = gateway1 ? "1001 10.9.8.1 10.9.8.2" : "1002 10.9.8.2 10.9.8.1";
  const std::string inSpi = gateway1 ? "1002" : "1001";
  return "vexa_spad 0 out 10.1.2.3/32 10.2.7.99/32 0 0-0 0-0 255.255.255.255 reject 0 0 0\n"
         "vexa_spad 0 out " + local + " " + remote + " 0 0-0 0-0 255.255.255.255 apply 0 0 " + c + " sha1 " +
         outKeys + " 0.0.0.0 " + ends + "\n"
         "vexa_spad 0 in " + remote + " " + local + " 0 0-0 0-0 0.0.0.0 apply 0 0 " + c + " sha1 " + inKeys +
         " 0.0.0.0 " + inSpi + "\n"
         "vexa_spad 0 in " + local + " " + remote + " 0 0-0 0-0 0.0.0.0 forward 0 0 0\n"
         "vexa_spad 0 out " + remote + " " + local + " 0 0-0 0-0 255.255.255.255 forward 0 0 0\n"
         // Anything else may come in, but only the site pairs above may leave.
         "vexa_spad 0 in 0.0.0.0/0 0.0.0.0/0 0 0-0 0-0 0.0.0.0 forward 0 0 0\n";
}

class Gateway {
 public:
  Gateway(bool gateway1, unsigned compress, PacketQueue& queue) {
    char pattern[] = "/tmp/vexa-paths-XXXXXX";
    dir_ = mkdtemp(pattern);
    std::ofstream(dir_ + "/client.ini") << "[TOLV]\nVexaPort = 999\nCPUCore = 1\nCacheStatus = true\n";
    std::ofstream(dir_ + "/GSPAD.txt") << policies(gateway1, compress);
    EngineFiles files;
    files.settingsFile = dir_ + "/client.ini";
    files.hspadFile = dir_ + "/HSPAD.txt";
    files.gspadFile = dir_ + "/GSPAD.txt";
    files.specialLogDirectory = dir_ + "/";
    // The pass reads the controller's policy store: this gateway's own, not the machine's.
    varnek::controlServerOptions().policyStore = dir_ + "/modern_policy.ini";
    engine = std::make_unique<CVEXA_Main>(files);
    engine->services.initLogFilter = [] {};
    engine->services.initTrafficLoggers = [](unsigned, bool) {};
    engine->services.traceSelected = [](const CPacketFormat&) { return false; };
    engine->packetQueue = &queue;
    engine->init();
    engine->setLocalAddresses(gateway1 ? std::vector<uint32_t>{addr("10.9.8.1"), addr("10.1.2.1")}
                                       : std::vector<uint32_t>{addr("10.9.8.2"), addr("10.2.7.1")});
    engine->compression[0] = std::make_unique<VCompress>();
  }
  ~Gateway() {
    engine.reset();
    std::filesystem::remove_all(dir_);
  }
  std::unique_ptr<CVEXA_Main> engine;

 private:
  std::string dir_;
};

class TwoGateways : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CryptoPluginInit(), CRYPTO_SUCCESS); }
  static void TearDownTestSuite() { CryptoPluginFini(); }

  void SetUp() override {
    savedStore_ = varnek::controlServerOptions().policyStore;
    savedDriverKind_ = NetworkDriver.load();
    NetworkDriver = 3;
    varnek::Statistics::instance()->resetStatistics();
  }
  void TearDown() override {
    NetworkDriver = savedDriverKind_;
    varnek::controlServerOptions().policyStore = savedStore_;
  }

  void build(unsigned compress = 0) {
    gw1_ = std::make_unique<Gateway>(true, compress, queue_);
    gw2_ = std::make_unique<Gateway>(false, compress, queue_);
  }

  // Feeds one packet to a gateway; returns the verdicts and injections it caused.
  struct Outcome {
    std::vector<RecordedVerdict> verdicts;
    std::vector<std::vector<uint8_t>> injected;
  };
  Outcome feed(Gateway& gateway, const std::vector<uint8_t>& packet, uint64_t context) {
    const size_t verdictsBefore = driver_.count();
    const size_t injectedBefore = driver_.injected.size();
    gateway.engine->ProcessPacketEvent(requestFor(packet, context), 0);
    Outcome outcome;
    const auto all = driver_.verdicts();
    outcome.verdicts.assign(all.begin() + static_cast<long>(verdictsBefore), all.end());
    outcome.injected.assign(driver_.injected.begin() + static_cast<long>(injectedBefore), driver_.injected.end());
    return outcome;
  }

  static bool isTunnel(const std::vector<uint8_t>& packet) {
    return packet.size() > 40 && packet[9] == 17 && be16(&packet[22]) == 999 && packet[28] == 1;
  }

  std::string counters() const { return varnek::Statistics::instance()->getAllLogTypesCounts(); }

  InjectingDriver driver_;
  DriverGuard installed_{&driver_};
  PacketQueue queue_;
  std::unique_ptr<Gateway> gw1_, gw2_;
  uint8_t savedDriverKind_ = 0;
  std::string savedStore_;
};

// Packets from site A cross gateway 1 as tunnel datagrams and leave gateway 2
// as they were sent (TTL one lower). Every captured packet gets exactly one
// verdict; additional fragments and the ICMP answer are sent by the driver.
TEST_F(TwoGateways, PacketsCrossTheTunnelWithOneVerdictPerCapturedPacket) {
  struct Case {
    const char* name;
    uint16_t length;
    uint8_t driverKind;
    uint16_t probeLength;  // learnt route of gateway 1 to gateway 2 (0: none needed)
    unsigned pieces;       // tunnel datagrams gateway 1 sends
    uint16_t announced;    // MTU in the ICMP answer, 0 for none
    unsigned compress;
  };
  const std::vector<Case> cases = {
      {"small", 100, 3, 0, 1, 0, 0},
      {"largest that fits", 1422, 3, 0, 1, 0, 0},
      {"one byte more: split, sender told 1422", 1423, 3, 0, 2, 1422, 0},
      {"full frame", 1500, 3, 0, 2, 1422, 0},
      {"learnt route MTU 576", 1000, 0, 472, 3, 494, 0},
      {"compressed", 1400, 3, 0, 1, 0, 1},
  };
  uint64_t context = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.compress);
    NetworkDriver = c.driverKind;
    if (c.probeLength != 0) {
      auto probe = ipPacket("10.9.8.1", "10.9.8.2", 17, c.probeLength);
      _ETH_REQUEST* request = requestFor(probe);
      gw1_->engine->fakeRouter.createRoute(request);
      ReleaseRequest(request);
    }
    const auto sent = ipPacket("10.1.2.3", "10.2.7.5", 17, c.length);
    const Outcome out = feed(*gw1_, sent, ++context);

    ASSERT_EQ(out.verdicts.size(), 1u);
    EXPECT_EQ(out.verdicts[0].context, context);
    ASSERT_TRUE(out.verdicts[0].accepted);
    std::vector<std::vector<uint8_t>> tunnel{out.verdicts[0].ipPacket};
    std::vector<std::vector<uint8_t>> icmp;
    for (const auto& extra : out.injected) (isTunnel(extra) ? tunnel : icmp).push_back(extra);
    ASSERT_EQ(tunnel.size(), c.pieces);
    ASSERT_EQ(icmp.size(), c.announced != 0 ? 1u : 0u);
    if (c.announced != 0) {
      _ETH_REQUEST* message = requestFor(icmp[0]);
      EXPECT_EQ(getMtuFromPacketTooBig(message), c.announced);
      EXPECT_EQ(getDstAddrFromPacketTooBig(message), addr("10.2.7.5"));
      EXPECT_EQ(std::memcmp(message->ip() + 16, &sent[12], 4), 0);  // back to the sender
      ReleaseRequest(message);
    }
    uint32_t lastSequence = 0;
    for (const auto& datagram : tunnel) {
      ASSERT_TRUE(isTunnel(datagram));
      EXPECT_LE(datagram.size(), c.driverKind == 0 ? 576u : 1500u);
      EXPECT_EQ(std::memcmp(&datagram[12], &sent[12], 8) == 0, false);  // inner addresses hidden
      uint32_t sequence;
      std::memcpy(&sequence, &datagram[36], 4);
      EXPECT_GT(sequence, lastSequence);
      lastSequence = sequence;
    }
    if (c.compress) {
      EXPECT_LT(tunnel[0].size(), sent.size());
    }

    // Gateway 2 opens every datagram; the pieces carry the original payload.
    std::vector<uint8_t> payload;
    for (const auto& datagram : tunnel) {
      const Outcome opened = feed(*gw2_, datagram, ++context);
      ASSERT_EQ(opened.verdicts.size(), 1u);
      ASSERT_TRUE(opened.verdicts[0].accepted) << counters();
      EXPECT_TRUE(opened.injected.empty());
      const auto& inner = opened.verdicts[0].ipPacket;
      EXPECT_EQ(std::memcmp(&inner[12], &sent[12], 8), 0);
      EXPECT_EQ(inner[8], sent[8] - 1);
      EXPECT_EQ(foldedSum(inner.data(), 20), 0);
      payload.insert(payload.end(), inner.begin() + 20, inner.end());
    }
    EXPECT_EQ(payload, std::vector<uint8_t>(sent.begin() + 20, sent.end()));
    EXPECT_EQ(counters(), "");
  }
}

// A datagram changed on the way fails the integrity check and is dropped.
TEST_F(TwoGateways, ChangedDatagramIsDroppedAndCounted) {
  build();
  const Outcome out = feed(*gw1_, ipPacket("10.1.2.3", "10.2.7.5", 17, 200), 1);
  ASSERT_EQ(out.verdicts.size(), 1u);
  auto datagram = out.verdicts[0].ipPacket;
  datagram[60] ^= 0x01;
  const Outcome opened = feed(*gw2_, datagram, 2);
  ASSERT_EQ(opened.verdicts.size(), 1u);
  EXPECT_FALSE(opened.verdicts[0].accepted);
  EXPECT_EQ(counters(), "DecFail: 1 DF2: 1 ");
}

// A datagram that arrives a second time is refused by the anti-replay check
// only under an address-keyed inbound entry and only while the check is on;
// general inbound entries take it again. A late datagram, accepted below the
// highest, is refused the second time as well.
TEST_F(TwoGateways, ReplayedDatagramIsRefusedUnderAKeyedEntry) {
  auto keyBytes = [](const char* hex) {
    std::array<uint8_t, 64> key{};
    for (size_t i = 0; hex[2 * i] != '\0'; ++i)
      key[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return key;
  };
  struct Case {
    const char* name;
    bool keyed;
    bool check;
    bool copyAccepted;
    const char* counted;
  };
  const Case cases[] = {
      {"general entry", false, true, true, ""},
      {"keyed entry", true, true, false, "AntiReplay: 3 "},
      {"keyed entry, check off", true, false, true, ""},
  };
  uint64_t context = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build();
    CVEXA_Main& gw2 = *gw2_->engine;
    gw2.setting.cacheStatus = c.check;
    if (c.keyed) {
      // Server-access style: site A to host 10.2.7.5, filed under the host's address.
      gw2.tables.unregisterSPI(1001);
      auto entry = std::make_unique<CSPADEntry>();
      entry->type = SPAD_DI;
      entry->srcAddr = addr("10.1.0.0");
      entry->srcMask = addr("255.255.0.0");
      entry->dstAddr = addr("10.2.7.5");
      entry->dstMask = 0xFFFFFFFFu;
      entry->action = ACTION_APPLY;
      entry->hashAlg = CRYPTO_ID_SHA1;
      entry->cipherAlg = CRYPTO_ID_AES;
      entry->hashKey = keyBytes(kHmac12);
      entry->cipherKey = keyBytes(kKey12);
      entry->sa.spi = 1001;
      ASSERT_TRUE(gw2.tables.AddPolicy(std::move(entry), gw2.tables.generalInbound(), true));
      ASSERT_NE(gw2.tables.findSPI(1001), nullptr);
      ASSERT_EQ(gw2.tables.findSPI(1001)->type, static_cast<uint32_t>(SPAD_DI));
    }
    varnek::Statistics::instance()->resetStatistics();
    const auto first = feed(*gw1_, ipPacket("10.1.2.3", "10.2.7.5", 17, 200), ++context).verdicts.at(0).ipPacket;
    const auto second = feed(*gw1_, ipPacket("10.1.2.3", "10.2.7.5", 17, 300), ++context).verdicts.at(0).ipPacket;
    const auto third = feed(*gw1_, ipPacket("10.1.2.3", "10.2.7.5", 17, 250), ++context).verdicts.at(0).ipPacket;
    EXPECT_TRUE(feed(*gw2_, first, ++context).verdicts.at(0).accepted);
    EXPECT_TRUE(feed(*gw2_, third, ++context).verdicts.at(0).accepted);
    EXPECT_TRUE(feed(*gw2_, second, ++context).verdicts.at(0).accepted);  // late
    // Copies of the highest, of an older number once the highest, and of the late one.
    for (const auto* copy : {&third, &first, &second}) {
      const Outcome again = feed(*gw2_, *copy, ++context);
      ASSERT_EQ(again.verdicts.size(), 1u);
      EXPECT_EQ(again.verdicts[0].accepted, c.copyAccepted);
    }
    EXPECT_EQ(counters(), c.counted);
  }
}

// What gateway 2 does with packets that are not a good tunnel datagram, in the
// order of its checks; each gets exactly one verdict.
TEST_F(TwoGateways, InboundScreenOrder) {
  build();
  auto datagram = feed(*gw1_, ipPacket("10.1.2.3", "10.2.7.5", 17, 200), 1).verdicts.at(0).ipPacket;
  auto unknownSpi = datagram;
  unknownSpi[32] = 0x77;
  auto fragmentAttack = datagram;
  putBe16(&fragmentAttack[6], 1);  // offset 8 bytes
  putBe16(&fragmentAttack[10], 0);
  putBe16(&fragmentAttack[10], foldedSum(fragmentAttack.data(), 20));
  auto icmpFor = [](uint16_t mtu) {
    _ETH_REQUEST* quoted = requestFor(ipPacket("10.9.8.2", "10.9.8.1", 17, 1400));
    _ETH_REQUEST* message = MakePacketTooBig(quoted, addr("10.9.8.77"), addr("10.9.8.2"), mtu);
    auto bytes = ipBytes(message);
    ReleaseRequest(quoted);
    ReleaseRequest(message);
    return bytes;
  };
  auto lateFragment = ipPacket("10.1.2.3", "10.2.7.5", 17, 100, 22);  // offset 176 bytes
  // Gateway 2's own route probe to gateway 1, as the host hands its fragments back.
  auto probeFirst = ipPacket("10.9.8.2", "10.9.8.1", 17, 1500, 0x2000);
  auto probeLater = ipPacket("10.9.8.2", "10.9.8.1", 17, 52, 185);
  for (size_t i = 28; i < probeFirst.size(); ++i) probeFirst[i] = kRouteProbePattern[(i - 28) % 8];
  for (size_t i = 20; i < probeLater.size(); ++i) probeLater[i] = kRouteProbePattern[(i - 20) % 8];

  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    bool accepted;
    const char* counted;
  };
  const std::vector<Case> cases = {
      {"fragment at offset 8", fragmentAttack, false, "Fragment: 1 "},
      {"fragment at offset 176", lateFragment, false, "Fragment: 1 "},
      {"own route probe, later fragment", probeLater, false, ""},
      {"own route probe, first fragment: route learnt", probeFirst, false, ""},
      {"ICMP announcing MTU 150", icmpFor(150), false, "SmallMTU: 1 "},
      {"ICMP announcing MTU 1400, passed on", icmpFor(1400), true, ""},
      {"unknown SPI", unknownSpi, false, "SPINotFound: 1 "},
      {"site A in clear where the tunnel is required", ipPacket("10.1.2.3", "10.2.7.5", 17, 100), false,
       "NotSecure: 1 "},
      {"no outbound policy", ipPacket("10.2.7.5", "10.7.7.7", 17, 100), false, "OutSpadNotFound: 1 "},
      {"the accepted datagram", datagram, true, ""},
  };
  uint64_t context = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    varnek::Statistics::instance()->resetStatistics();
    const Outcome out = feed(*gw2_, c.packet, ++context);
    ASSERT_EQ(out.verdicts.size(), 1u);
    EXPECT_EQ(out.verdicts[0].context, context);
    EXPECT_EQ(out.verdicts[0].accepted, c.accepted);
    EXPECT_TRUE(out.injected.empty());
    EXPECT_EQ(counters(), c.counted);
  }
  // The probe created the route (1500 + 104), the ICMP message then set it to 1400.
  _ETH_REQUEST* request = requestFor(ipPacket("10.2.7.5", "10.1.2.3", 17, 100));
  EXPECT_EQ(gw2_->engine->fakeRouter.size(), 1u);
  EXPECT_EQ(gw2_->engine->fakeRouter.applyRouteOnPacket(request, addr("10.9.8.1")), 1400);
  ReleaseRequest(request);
}

// A packet beyond 1500 bytes (jumbo inside link, or fragments the kernel
// reassembled) is decided like any other: forward passes it whole, reject
// drops it, and apply splits it before encapsulation so that no byte of it
// crosses in clear. The captured packet itself is dropped and every datagram
// injected whole (a verdict would be cut to the kernel's fragment size); a
// sender that set DF is told the inner limit.
TEST_F(TwoGateways, OversizePacketsTakeThePathsLikeAnyOther) {
  build();
  auto onward = std::make_unique<CSPADEntry>();
  onward->type = SPAD_GO;
  onward->srcAddr = addr("10.1.0.0");
  onward->srcMask = addr("255.255.0.0");
  onward->dstAddr = addr("10.3.0.0");
  onward->dstMask = addr("255.255.0.0");
  onward->action = ACTION_FORWARD;
  CVEXA_Main& gw1 = *gw1_->engine;
  ASSERT_TRUE(gw1.tables.AddPolicy(std::move(onward), gw1.tables.generalOutbound(), true));

  const auto plain = ipPacket("10.1.2.3", "10.3.0.9", 6, 3000, 0x0000);
  const Outcome forwarded = feed(*gw1_, plain, 1);
  ASSERT_EQ(forwarded.verdicts.size(), 1u);
  EXPECT_TRUE(forwarded.verdicts[0].accepted);
  EXPECT_EQ(forwarded.verdicts[0].ipPacket, plain);
  EXPECT_TRUE(forwarded.injected.empty());

  const Outcome rejected = feed(*gw1_, ipPacket("10.1.2.3", "10.2.7.99", 17, 3000, 0x0000), 2);
  ASSERT_EQ(rejected.verdicts.size(), 1u);
  EXPECT_FALSE(rejected.verdicts[0].accepted);
  EXPECT_TRUE(rejected.injected.empty());
  EXPECT_EQ(counters(), "OutReject: 1 ");
  varnek::Statistics::instance()->resetStatistics();

  uint64_t context = 10;
  for (uint16_t flags : {uint16_t{0x0000}, uint16_t{0x4000}}) {
    SCOPED_TRACE(flags);
    const auto sent = ipPacket("10.1.2.3", "10.2.7.5", 17, 3000, flags);
    const Outcome applied = feed(*gw1_, sent, ++context);
    ASSERT_EQ(applied.verdicts.size(), 1u);
    EXPECT_EQ(applied.verdicts[0].context, context);
    EXPECT_FALSE(applied.verdicts[0].accepted);
    std::vector<std::vector<uint8_t>> tunnel, icmp;
    for (const auto& extra : applied.injected) (isTunnel(extra) ? tunnel : icmp).push_back(extra);
    ASSERT_EQ(tunnel.size(), 3u);
    // Only a sender that set DF is told the limit.
    ASSERT_EQ(icmp.size(), (flags & 0x4000) != 0 ? 1u : 0u);
    if (!icmp.empty()) {
      _ETH_REQUEST* message = requestFor(icmp[0]);
      EXPECT_EQ(getMtuFromPacketTooBig(message), 1422);
      EXPECT_EQ(getDstAddrFromPacketTooBig(message), addr("10.2.7.5"));
      ReleaseRequest(message);
    }
    std::vector<uint8_t> payload;
    for (const auto& datagram : tunnel) {
      ASSERT_TRUE(isTunnel(datagram));
      EXPECT_LE(datagram.size(), 1500u);
      EXPECT_EQ(std::search(datagram.begin(), datagram.end(), sent.begin() + 28, sent.begin() + 60), datagram.end())
          << "payload bytes in clear";
      const Outcome opened = feed(*gw2_, datagram, ++context);
      ASSERT_EQ(opened.verdicts.size(), 1u);
      ASSERT_TRUE(opened.verdicts[0].accepted) << counters();
      const auto& inner = opened.verdicts[0].ipPacket;
      EXPECT_EQ(std::memcmp(&inner[12], &sent[12], 8), 0);
      EXPECT_EQ(foldedSum(inner.data(), 20), 0);
      payload.insert(payload.end(), inner.begin() + 20, inner.end());
    }
    EXPECT_EQ(payload, std::vector<uint8_t>(sent.begin() + 20, sent.end()));
  }
  EXPECT_EQ(counters(), "");
}

// Outbound refusals at gateway 1 end in exactly one drop verdict, also where
// the path hands the request back without one (MTU too small).
TEST_F(TwoGateways, OutboundRefusalsEndInOneDrop) {
  build();
  const auto rejected = feed(*gw1_, ipPacket("10.1.2.3", "10.2.7.99", 17, 100), 1);
  ASSERT_EQ(rejected.verdicts.size(), 1u);
  EXPECT_FALSE(rejected.verdicts[0].accepted);
  EXPECT_EQ(counters(), "OutReject: 1 ");

  varnek::Statistics::instance()->resetStatistics();
  NetworkDriver = 0;
  _ETH_REQUEST* probe = requestFor(ipPacket("10.9.8.1", "10.9.8.2", 17, 80));  // route MTU 184
  gw1_->engine->fakeRouter.createRoute(probe);
  ReleaseRequest(probe);
  const auto tooSmall = feed(*gw1_, ipPacket("10.1.2.3", "10.2.7.5", 17, 300), 2);
  ASSERT_EQ(tooSmall.verdicts.size(), 1u);
  EXPECT_EQ(tooSmall.verdicts[0].context, 2u);
  EXPECT_FALSE(tooSmall.verdicts[0].accepted);
  EXPECT_EQ(tooSmall.injected.size(), 1u);  // the sender is still told
  EXPECT_EQ(counters(), "SmallMTU: 1 ");
}

// A host of site B writing to a client's virtual address: the packet leaves
// with the client's real address inside, tunnelled to the client's NAT
// address and port; an oversized one also makes the sender learn the limit.
TEST_F(TwoGateways, PacketToAClientsVirtualAddressGoesToItsNatMapping) {
  build();
  CPacketFormat client;
  client.srcAddr = addr("192.168.1.10");            // real address behind the NAT
  client.tunnelSrcAddr = addr("10.9.8.50");         // NAT address
  client.tunnelSrcPort = htons(40000);
  gw2_->engine->nav->insertNavInfo(client, addr("10.1.9.9"), NAV::kPoolVirtualIP);

  const auto sent = ipPacket("10.2.7.5", "10.1.9.9", 17, 1450);
  const Outcome out = feed(*gw2_, sent, 7);
  ASSERT_EQ(out.verdicts.size(), 1u);
  ASSERT_TRUE(out.verdicts[0].accepted);
  std::vector<std::vector<uint8_t>> tunnel{out.verdicts[0].ipPacket};
  std::vector<std::vector<uint8_t>> icmp;
  for (const auto& extra : out.injected) (extra[9] == 17 ? tunnel : icmp).push_back(extra);
  ASSERT_EQ(tunnel.size(), 2u);
  for (const auto& datagram : tunnel) {
    EXPECT_EQ(std::memcmp(&datagram[16], &client.tunnelSrcAddr, 4), 0);
    EXPECT_EQ(be16(&datagram[22]), 40000);
    EXPECT_EQ(datagram[28], 1);
  }
  ASSERT_EQ(icmp.size(), 1u);
  _ETH_REQUEST* message = requestFor(icmp[0]);
  EXPECT_EQ(getMtuFromPacketTooBig(message), 1422);
  // The quoted header names the virtual address the sender used.
  EXPECT_EQ(getDstAddrFromPacketTooBig(message), addr("10.1.9.9"));
  EXPECT_EQ(std::memcmp(message->ip() + 16, &sent[12], 4), 0);
  ReleaseRequest(message);
  // The client's traffic record notes the packet: the daily collection
  // releases a client's binding by the last time it was seen.
  const auto records = gw2_->engine->trafficStatistics->getMapContents();
  ASSERT_EQ(records.count(addr("10.1.9.9")), 1u);
  EXPECT_EQ(records.at(addr("10.1.9.9")).packetsReceived, 1u);
  EXPECT_EQ(records.at(addr("10.1.9.9")).bytesReceived, 1450u);
}

// An ICMP fragmentation-needed message for a client's virtual address goes
// nowhere (nobody on the wire owns that address), but the captured message
// still gets its one verdict: a drop.
TEST_F(TwoGateways, IcmpMessageForAClientsVirtualAddressEndsInOneDrop) {
  build();
  CPacketFormat client;
  client.srcAddr = addr("192.168.1.10");
  client.tunnelSrcAddr = addr("10.9.8.50");
  client.tunnelSrcPort = htons(40000);
  gw2_->engine->nav->insertNavInfo(client, addr("10.1.9.9"), NAV::kPoolVirtualIP);

  _ETH_REQUEST* quoted = requestFor(ipPacket("10.1.9.9", "10.2.7.5", 17, 1400));
  _ETH_REQUEST* message = MakePacketTooBig(quoted, addr("10.2.7.1"), addr("10.1.9.9"), 1300);
  const auto bytes = ipBytes(message);
  ReleaseRequest(quoted);
  ReleaseRequest(message);

  const Outcome out = feed(*gw2_, bytes, 9);
  ASSERT_EQ(out.verdicts.size(), 1u);
  EXPECT_EQ(out.verdicts[0].context, 9u);
  EXPECT_FALSE(out.verdicts[0].accepted);
  EXPECT_TRUE(out.injected.empty());
  EXPECT_EQ(counters(), "");
}

}  // namespace
