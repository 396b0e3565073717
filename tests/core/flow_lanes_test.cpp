// The packet queue's lanes: which worker a packet goes to, and that a flow's
// packets come out of one lane in the order they went in.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "driver/flow_key.h"
#include "driver/packet_queue.h"
#include "recording_driver.h"
#include "tests/packet/packet_builder.h"

using namespace packet_test;

namespace {

constexpr uint16_t kTunnelPort = 999;

struct TunnelPortGuard {
  TunnelPortGuard() { PROT_PORT.set(17, htons(kTunnelPort)); }
  ~TunnelPortGuard() { PROT_PORT.reset(); }
};

_ETH_REQUEST* frame(const Ipv4Fields& fields, uint64_t id) {
  const std::vector<uint8_t> ip = ipPacket(fields);
  _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
  request->context = id;
  request->setEtherType(fields.etherType);
  std::copy(ip.begin(), ip.end(), request->ip());
  request->setFrameLength(static_cast<uint32_t>(ip.size() + kEthHeaderSize));
  return request;
}

Ipv4Fields tcp(uint8_t host, uint16_t sport, uint16_t dport, size_t payload = 20) {
  Ipv4Fields f;
  f.src = addr(10, 1, 2, host);
  f.transport = tcpSegment(sport, dport, 0x10, {}, payloadOf(payload));
  return f;
}

// A tunnel datagram for SPI `spi` with sequence `sequence` (little-endian header fields).
Ipv4Fields tunnel(uint32_t spi, uint32_t sequence, uint16_t sport = 40999) {
  std::vector<uint8_t> header(12 + 48, 0x77);
  header[0] = 1;
  for (int i = 0; i < 4; ++i) {
    header[4 + i] = static_cast<uint8_t>(spi >> (8 * i));
    header[8 + i] = static_cast<uint8_t>(sequence >> (8 * i));
  }
  Ipv4Fields f;
  f.protocol = 17;
  f.src = addr(10, 9, 8, 1);
  f.dst = addr(10, 9, 8, 2);
  f.transport = udpDatagram(sport, kTunnelPort, header);
  return f;
}

uint32_t keyOf(const Ipv4Fields& fields) {
  _ETH_REQUEST* request = frame(fields, 0);
  const uint32_t key = FlowKey(request);
  ReleaseRequest(request);
  return key;
}

// What makes packets one flow, and what does not.
TEST(FlowKeyTest, SameFlowSameKey) {
  TunnelPortGuard port;
  Ipv4Fields firstFragment = tcp(3, 40000, 443, 1000);
  firstFragment.fragment = 0x2000;  // MF, offset 0
  Ipv4Fields laterFragment = tcp(3, 0x1234, 0x5678, 1000);  // "ports" are payload bytes
  laterFragment.fragment = 0x00B9;  // offset 185 units, last
  Ipv4Fields otherFragment = tcp(3, 1, 2, 200);
  otherFragment.fragment = 0x2010;

  struct Case {
    const char* name;
    Ipv4Fields a, b;
    bool same;
  } cases[] = {
      {"one TCP flow, different payloads", tcp(3, 40000, 443, 10), tcp(3, 40000, 443, 900), true},
      {"another source port", tcp(3, 40000, 443), tcp(3, 40001, 443), false},
      {"another host", tcp(3, 40000, 443), tcp(4, 40000, 443), false},
      {"fragments of one datagram", firstFragment, laterFragment, true},
      {"fragments of one host pair", firstFragment, otherFragment, true},
      {"one association, other sequence and source port", tunnel(1001, 5), tunnel(1001, 900, 41000), true},
      {"two associations of one peer", tunnel(1001, 5), tunnel(1002, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keyOf(c.a) == keyOf(c.b), c.same);
  }
}

TEST(FlowKeyTest, UnreadableOrNonIpFramesKeyZero) {
  Ipv4Fields arp = tcp(3, 1, 2);
  arp.etherType = 0x0806;
  EXPECT_EQ(keyOf(arp), 0u);
  _ETH_REQUEST* request = frame(tcp(3, 1, 2), 1);
  request->setFrameLength(kEthHeaderSize + 10);  // shorter than an IPv4 header
  EXPECT_EQ(FlowKey(request), 0u);
  request->setFrameLength(kEthHeaderSize + 100000);  // beyond the buffer
  EXPECT_EQ(FlowKey(request), 0u);
  ReleaseRequest(request);
  EXPECT_EQ(FlowKey(nullptr), 0u);
}

// Many flows interleaved over four lanes: each flow comes out of one lane only,
// in the order it went in, and nothing is lost or doubled.
TEST(FlowLanesTest, EachFlowLeavesOneLaneInOrder) {
  TunnelPortGuard port;
  PacketQueue queue;
  queue.setLanes(4);
  constexpr int kFlows = 24, kPerFlow = 40;
  std::vector<_ETH_REQUEST*> batch;
  uint64_t id = 0;
  for (int round = 0; round < kPerFlow; ++round) {
    for (int flow = 0; flow < kFlows; ++flow) {
      // id encodes flow and position: flow * 1000 + round
      const Ipv4Fields fields = flow % 3 == 0 ? tunnel(2000 + flow, round) : tcp(static_cast<uint8_t>(flow), 30000, 80);
      batch.push_back(frame(fields, static_cast<uint64_t>(flow) * 1000 + round));
      ++id;
      if (batch.size() == 7) {
        queue.addBatch(batch);
        batch.clear();
      }
    }
  }
  queue.addBatch(batch);
  EXPECT_EQ(queue.getQueueCount(), id);

  std::map<int, int> laneOfFlow, next;
  std::vector<int> perLane(4, 0);
  std::array<_ETH_REQUEST*, PacketQueue::kWorkerBatch> taken;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    while (const size_t n = queue.takeBatch(lane, taken, std::chrono::milliseconds(0))) {
      EXPECT_LE(n, taken.size());
      for (size_t i = 0; i < n; ++i) {
        const int flow = static_cast<int>(taken[i]->context / 1000), position = static_cast<int>(taken[i]->context % 1000);
        auto [where, fresh] = laneOfFlow.emplace(flow, static_cast<int>(lane));
        EXPECT_EQ(where->second, static_cast<int>(lane)) << "flow " << flow << " split over lanes";
        EXPECT_EQ(position, next[flow]++) << "flow " << flow << " out of order";
        ++perLane[lane];
        ReleaseRequest(taken[i]);
      }
    }
  }
  EXPECT_EQ(queue.getQueueCount(), 0u);
  EXPECT_EQ(laneOfFlow.size(), static_cast<size_t>(kFlows));
  for (int lane = 0; lane < 4; ++lane) EXPECT_GT(perLane[lane], 0) << "lane " << lane << " never used";
}

// Fewer lanes on a new pass: what waited in a lane that is no longer in use
// moves to one that is, a flow's packets still in order.
TEST(FlowLanesTest, ShrinkingMovesQueuedRequestsOn) {
  PacketQueue queue;
  queue.setLanes(8);
  for (uint64_t i = 0; i < 200; ++i) queue.addPacketToQueue(frame(tcp(static_cast<uint8_t>(i % 20), 1000, 80), i));
  queue.setLanes(1);
  std::array<_ETH_REQUEST*, 256> taken;
  const size_t n = queue.takeBatch(0, taken, std::chrono::milliseconds(0));
  ASSERT_EQ(n, 200u);
  std::map<uint8_t, uint64_t> last;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t host = taken[i]->ip()[15];
    if (last.count(host)) {
      EXPECT_GT(taken[i]->context, last[host]);
    }
    last[host] = taken[i]->context;
    ReleaseRequest(taken[i]);
  }
  EXPECT_EQ(queue.getQueueCount(), 0u);
}

// A worker puts a packet back on its own lane, whatever its flow says.
TEST(FlowLanesTest, RequeueGoesToTheGivenLane) {
  PacketQueue queue;
  queue.setLanes(4);
  _ETH_REQUEST* request = frame(tcp(3, 1000, 80), 42);
  const uint32_t home = FlowKey(request) % 4;
  const uint32_t other = (home + 1) % 4;
  queue.addPacketToQueue(request, other);
  std::array<_ETH_REQUEST*, 4> taken;
  EXPECT_EQ(queue.takeBatch(home, taken, std::chrono::milliseconds(0)), 0u);
  ASSERT_EQ(queue.takeBatch(other, taken, std::chrono::milliseconds(0)), 1u);
  EXPECT_EQ(taken[0]->context, 42u);
  ReleaseRequest(taken[0]);
}

// An idle worker sleeps in takeBatch; a packet for its lane or wakeAll ends the wait at once.
TEST(FlowLanesTest, WaitEndsOnArrivalOrWakeAll) {
  PacketQueue queue;
  queue.setLanes(2);
  _ETH_REQUEST* request = frame(tcp(3, 1000, 80), 7);
  const uint32_t lane = FlowKey(request) % 2;
  std::array<_ETH_REQUEST*, 4> taken;
  const auto start = std::chrono::steady_clock::now();
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.addPacketToQueue(request);
  });
  EXPECT_EQ(queue.takeBatch(lane, taken, std::chrono::seconds(20)), 1u);
  producer.join();
  ReleaseRequest(taken[0]);

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue.wakeAll();
  });
  EXPECT_EQ(queue.takeBatch(lane, taken, std::chrono::seconds(20)), 0u);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The whole batch is refused beyond the limit with drop verdicts, like single requests.
TEST(FlowLanesTest, BatchBeyondTheLimitIsAnsweredWithDrops) {
  RecordingDriver driver;
  DriverGuard installed(&driver);
  PacketQueue queue;
  for (uint64_t id = 0; id <= PacketQueue::kMaxQueued; ++id) {
    _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
    request->context = id;
    queue.addPacketToQueue(request);
  }
  std::vector<_ETH_REQUEST*> batch = {frame(tcp(3, 1, 2), 900001), frame(tcp(4, 1, 2), 900002)};
  queue.addBatch(batch);
  ASSERT_EQ(driver.count(), 2u);
  EXPECT_EQ(driver.verdicts()[0].context, 900001u);
  EXPECT_FALSE(driver.verdicts()[1].accepted);
  EXPECT_EQ(queue.getRefusedCount(), 2u);
  queue.dispose();
}

}  // namespace
