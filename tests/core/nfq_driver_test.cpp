#include "driver/nfq_filter_driver.h"
#include "vexa/packet/eth_request.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netfilter.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>

#include "statistics/statistics.h"
#include "utils/shell_runner.h"
#include <vector>

namespace {

TEST(NfqDriverTest, ConvertsAPayloadIntoAnEthernetFrameImage) {
  std::vector<uint8_t> payload(60);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
  _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
  std::memset(request->buffer.get(), 0xAB, kRequestBufferSize);  // stale contents must not survive
  const uint32_t idNetOrder = htonl(0x01020304);

  nfq_filter_driver::convert_to_vexapacket(payload.data(), 60, idNetOrder, request);

  EXPECT_EQ(request->context, idNetOrder);
  EXPECT_EQ(request->direction(), 0u);
  EXPECT_EQ(request->frameLength(), 74u);
  EXPECT_EQ(request->etherType(), 0x0800);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(request->frame()[i], 0) << "MAC byte " << i;
  EXPECT_EQ(std::memcmp(request->ip(), payload.data(), payload.size()), 0);
  EXPECT_EQ(request->ip()[60], 0);
  EXPECT_EQ(request->ip()[kMaxIpPacketSize - 1], 0);
  ReleaseRequest(request);
}

// Keeps the verdicts the driver gives instead of handing them to a queue.
class VerdictRecorder : public nfq_filter_driver {
 public:
  struct Given {
    uint32_t packetId;
    uint32_t verdict;
    std::vector<uint8_t> packet;
  };
  using nfq_filter_driver::take_record;
  std::vector<Given> given;

 protected:
  bool verdict(uint32_t packetIdNetOrder, uint32_t code, uint32_t length, const uint8_t* data) override {
    given.push_back({packetIdNetOrder, code, data == nullptr ? std::vector<uint8_t>{}
                                                             : std::vector<uint8_t>(data, data + length)});
    return true;
  }
};

std::vector<uint8_t> ipv4Packet(uint16_t totalLength) {
  std::vector<uint8_t> packet(totalLength);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 11 + 5);
  packet[0] = 0x45;
  packet[2] = static_cast<uint8_t>(totalLength >> 8);
  packet[3] = static_cast<uint8_t>(totalLength);
  return packet;
}

uint64_t unreadableCount() { return varnek::Statistics::instance()->count(varnek::Statistics::Unreadable); }

// A record the gateway cannot read gets a drop verdict at once and is counted;
// it never reaches a worker and never passes undecided.
TEST(NfqDriverTest, UnreadableRecordsAreDroppedAndCounted) {
  const auto whole = ipv4Packet(200);
  auto claimsMore = whole;
  claimsMore[2] = 0x01;  // total length 456, only 200 bytes copied
  struct Case {
    const char* name;
    const uint8_t* payload;
    uint32_t length;
  } cases[] = {
      {"no payload", nullptr, 200},
      {"empty", whole.data(), 0},
      {"shorter than an IPv4 header", whole.data(), 19},
      {"cut short", claimsMore.data(), 200},
  };
  VerdictRecorder driver;
  uint32_t id = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = unreadableCount();
    _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
    EXPECT_FALSE(driver.take_record(PacketRecord{c.payload, c.length, htonl(++id)}, request));
    ReleaseRequest(request);
    ASSERT_FALSE(driver.given.empty());
    EXPECT_EQ(driver.given.back().packetId, htonl(id));
    EXPECT_EQ(driver.given.back().verdict, static_cast<uint32_t>(NF_DROP));
    EXPECT_EQ(unreadableCount(), before + 1);
  }
  EXPECT_EQ(driver.given.size(), std::size(cases));
}

// Packets of any size up to the largest IPv4 packet reach the workers whole
// (no verdict from the capture thread), and an accept verdict carries all of it.
TEST(NfqDriverTest, PacketsBeyond1500BytesAreQueuedWholeAndSentWhole) {
  VerdictRecorder driver;
  for (uint16_t length : {uint16_t{20}, uint16_t{1500}, uint16_t{1501}, uint16_t{3000}, uint16_t{65535}}) {
    SCOPED_TRACE(length);
    const auto packet = ipv4Packet(length);
    const uint64_t before = unreadableCount();
    _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
    ASSERT_TRUE(driver.take_record(PacketRecord{packet.data(), length, htonl(length)}, request));
    EXPECT_TRUE(driver.given.empty());
    EXPECT_EQ(unreadableCount(), before);
    EXPECT_EQ(request->ipCapacity(), std::max<size_t>(length, kMaxIpPacketSize));
    EXPECT_EQ(request->frameLength(), length + 14u);
    EXPECT_EQ(std::vector<uint8_t>(request->ip(), request->ip() + length), packet);

    EXPECT_TRUE(driver.SendPacket(request));
    ASSERT_EQ(driver.given.size(), 1u);
    EXPECT_EQ(driver.given[0].verdict, static_cast<uint32_t>(NF_ACCEPT));
    EXPECT_EQ(driver.given[0].packetId, htonl(length));
    EXPECT_EQ(driver.given[0].packet, packet);
    driver.given.clear();
    ReleaseRequest(request);
  }
}

// A request grown for a large packet and reused for a small one keeps none of
// the large one's bytes.
TEST(NfqDriverTest, ConvertClearsWhatAnEarlierPacketLeft) {
  _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
  const auto large = ipv4Packet(4000);
  nfq_filter_driver::convert_to_vexapacket(large.data(), 4000, 1, request);
  const auto small = ipv4Packet(60);
  nfq_filter_driver::convert_to_vexapacket(small.data(), 60, 2, request);
  EXPECT_EQ(request->frameLength(), 74u);
  EXPECT_TRUE(std::all_of(request->ip() + 60, request->ip() + request->ipCapacity(), [](uint8_t b) { return b == 0; }));
  ReleaseRequest(request);
}

TEST(NfqDriverTest, VerdictsWithoutAnOpenQueueFail) {
  nfq_filter_driver driver;
  EXPECT_STREQ(driver.GetName(), "NFQUEUE");
  EXPECT_FALSE(driver.SendPacket(nullptr));
  EXPECT_FALSE(driver.DropPacket(nullptr));
  _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
  EXPECT_FALSE(driver.SendPacket(request));
  EXPECT_FALSE(driver.DropPacket(request));
  ReleaseRequest(request);
}

TEST(NfqDriverTest, RejectsInjectedPacketsThatAreNotIPv4Sized) {
  nfq_filter_driver driver;
  std::vector<uint8_t> tooShort(19);
  EXPECT_FALSE(driver.InjectPacket(tooShort));
}

}  // namespace

namespace {

// Without an open queue the capture thread idles; Dispose ends it and removes
// the rules through the driver's own script paths.
TEST(NfqDriverTest, DisposeEndsTheCaptureThread) {
  char pattern[] = "/tmp/vexa-nfq-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  RuleScriptPaths paths;
  paths.templatePath = dir + "/netfilter.template";
  paths.upScript = dir + "/up.sh";
  paths.downScript = dir + "/down.sh";
  std::ofstream(paths.templatePath) << "iptables -A FORWARD -j NFQUEUE\n";
  std::vector<std::string> commands;
  auto previous = varnek::setShellRunner([&commands](const std::string& command) {
    commands.push_back(command);
    return 0;
  });
  {
    nfq_filter_driver driver(paths);
    driver.Start();
    EXPECT_TRUE(driver.isStarted());
    testing::internal::CaptureStdout();
    driver.Dispose();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nExit capture thread");
    EXPECT_FALSE(driver.isStarted());
  }
  varnek::setShellRunner(previous);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "bash " + paths.downScript);
  std::filesystem::remove_all(dir);
}

}  // namespace

extern "C" {
#include <libmnl/libmnl.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
}
#include <linux/netfilter/nfnetlink.h>

namespace {

class DatagramReader : public VerdictRecorder {
 public:
  using nfq_filter_driver::parseDatagram;
  using nfq_filter_driver::receivedRecords;
};

// Appends one queue packet message to `bytes`; no header attribute when id is 0.
void putPacketMessage(std::vector<char>& bytes, uint32_t id, const std::vector<uint8_t>* payload) {
  const size_t at = bytes.size();
  bytes.resize(at + 256 + (payload ? payload->size() : 0));
  nlmsghdr* message = mnl_nlmsg_put_header(bytes.data() + at);
  message->nlmsg_type = (NFNL_SUBSYS_QUEUE << 8) | NFQNL_MSG_PACKET;
  mnl_nlmsg_put_extra_header(message, sizeof(nfgenmsg));
  if (id != 0) {
    nfqnl_msg_packet_hdr header{};
    header.packet_id = htonl(id);
    header.hw_protocol = htons(0x0800);
    mnl_attr_put(message, NFQA_PACKET_HDR, sizeof(header), &header);
  }
  if (payload != nullptr) mnl_attr_put(message, NFQA_PAYLOAD, static_cast<size_t>(payload->size()), payload->data());
  bytes.resize(at + MNL_ALIGN(message->nlmsg_len));
}

// One receive may carry several messages: every packet message becomes a
// record; a message the kernel sends about a verdict is no packet; a packet
// without its id cannot be answered and is counted.
TEST(NfqDriverTest, ReadsEveryPacketMessageOfADatagram) {
  const auto first = ipv4Packet(60);
  const auto second = ipv4Packet(1400);
  std::vector<char> bytes;
  putPacketMessage(bytes, 77, &first);
  {
    const size_t at = bytes.size();
    bytes.resize(at + 64);
    nlmsghdr* error = mnl_nlmsg_put_header(bytes.data() + at);
    error->nlmsg_type = NLMSG_ERROR;
    auto* code = static_cast<nlmsgerr*>(mnl_nlmsg_put_extra_header(error, sizeof(nlmsgerr)));
    code->error = -ENOENT;
    bytes.resize(at + MNL_ALIGN(error->nlmsg_len));
  }
  putPacketMessage(bytes, 0, &first);
  putPacketMessage(bytes, 78, &second);
  putPacketMessage(bytes, 79, nullptr);

  DatagramReader driver;
  const uint64_t before = unreadableCount();
  driver.parseDatagram(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const auto& records = driver.receivedRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(unreadableCount(), before + 1);
  EXPECT_EQ(records[0].packetId, htonl(77u));
  EXPECT_EQ(std::vector<uint8_t>(records[0].payload, records[0].payload + records[0].length), first);
  EXPECT_EQ(records[1].packetId, htonl(78u));
  EXPECT_EQ(std::vector<uint8_t>(records[1].payload, records[1].payload + records[1].length), second);
  EXPECT_EQ(records[2].packetId, htonl(79u));
  EXPECT_EQ(records[2].payload, nullptr);

  // The one without a payload is answered with a drop, the others become requests.
  for (const PacketRecord& record : records) {
    _ETH_REQUEST* request = AcquireRequest(0);
    driver.take_record(record, request);
    ReleaseRequest(request);
  }
  ASSERT_EQ(driver.given.size(), 1u);
  EXPECT_EQ(driver.given[0].packetId, htonl(79u));
  EXPECT_EQ(driver.given[0].verdict, static_cast<uint32_t>(NF_DROP));

  // A datagram cut inside a message yields nothing of that message.
  DatagramReader cut;
  cut.parseDatagram(reinterpret_cast<const uint8_t*>(bytes.data()), 40);
  EXPECT_TRUE(cut.receivedRecords().empty());
}

}  // namespace
