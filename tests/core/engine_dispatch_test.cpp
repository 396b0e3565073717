/*
 * Feeds Ethernet frames to the engine through the fixture's queue and driver, and checks the
 * verdicts the driver records. Single frames go straight to ProcessPacketEvent on worker 0. The
 * threaded tests start worker threads that drain the shared queue, then clear running and join the
 * threads before reading verdicts. Tracing depends on the traffic-logging settings plus the
 * fixture's traceSelected_ choice, and is read back from the traffics0 logger. The last test
 * covers Event's auto-reset signal and its shutdown.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_fixture.h"
#include "vexa/packet/packet_trace.h"

namespace {

// With the default policies (no policy files: forward everything).
class DispatchTest : public EngineFixture {
 protected:
  // The fixture's SetUp must run first; every dispatch test then starts from an initialised
  // engine.
  void SetUp() override {
    EngineFixture::SetUp();
    engine_->init();
  }
};

// Every frame, whatever its kind, gets exactly one verdict.
TEST_F(DispatchTest, ClassifiesFramesByEtherTypeWithOneVerdictEach) {
  struct Case {
    const char* name;
    uint16_t etherType;
    std::vector<uint8_t> payload;
    bool accepted;
    uint64_t discardCounted;
  };
  // An unknown EtherType whose payload starts with FF FF is still accepted.
  std::vector<uint8_t> ffff(40, 0);
  ffff[0] = ffff[1] = 0xFF;
  std::vector<uint8_t> malformed = udpPacket("10.1.2.3", "10.2.3.4");
  // Sets version 4, a six-word header and a total length of 2000. With these fields the packet is
  // refused, and no discard counter is raised.
  malformed[0] = 0x46;
  malformed[2] = 0x07;  // total length 2000
  malformed[3] = 0xD0;
  const std::vector<Case> cases = {
      {"IPv4 forwarded by the paths", 0x0800, udpPacket("10.1.2.3", "10.2.3.4"), true, 0},
      {"ARP", 0x0806, arpRequest(), true, 0},
      {"PPPoE discovery", 0x8863, std::vector<uint8_t>(40, 0x11), true, 0},
      {"EAPOL", 0x888E, std::vector<uint8_t>(40, 0x11), true, 0},
      {"unknown type, FF FF payload", 0x1234, ffff, true, 0},
      {"IPv6", 0x86DD, std::vector<uint8_t>(40, 0x60), false, 0},
      {"LLDP", 0x88CC, std::vector<uint8_t>(40, 0x11), false, 1},
      {"malformed IPv4", 0x0800, malformed, false, 0},
  };
  uint64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters are reset for each case, so the string shows only this frame's count.
    varnek::Statistics::instance()->resetStatistics();
    const size_t before = driver_.count();
    engine_->ProcessPacketEvent(makeFrame(++id, c.etherType, c.payload), 0);
    const auto verdicts = driver_.verdicts();
    // Exactly one new verdict per frame, carrying the frame's context id.
    ASSERT_EQ(verdicts.size(), before + 1);
    EXPECT_EQ(verdicts.back().context, id);
    EXPECT_EQ(verdicts.back().accepted, c.accepted);
    if (c.accepted) {
      // An accepted frame hands the driver its payload unchanged.
      EXPECT_EQ(verdicts.back().ipPacket, std::vector<uint8_t>(c.payload.begin(), c.payload.end()));
    }
    const std::string counters = varnek::Statistics::instance()->getAllLogTypesCounts();
    EXPECT_EQ(counters, c.discardCounted ? "DiscardNonIPv4: 1 " : "");
  }
  // totalPackets counts every frame, refused ones included.
  EXPECT_EQ(engine_->totalPackets.load(), cases.size());
}

TEST_F(DispatchTest, TracesSelectedPacketsIntoTheWorkersTrafficLog) {
  CapturedLogger traffic("traffics0");
  engine_->setting.loggingTraffics = true;
  // The first two frames are selected for tracing and the third is not.
  traceSelected_ = true;
  engine_->ProcessPacketEvent(makeFrame(1, 0x0806, arpRequest()), 0);
  engine_->ProcessPacketEvent(makeFrame(2, 0x86DD, std::vector<uint8_t>(40, 0x60)), 0);
  traceSelected_ = false;
  engine_->ProcessPacketEvent(makeFrame(3, 0x0806, arpRequest()), 0);
  const std::string log = traffic.text();
  EXPECT_NE(log.find("ARP "), std::string::npos) << log;
  EXPECT_NE(log.find("10.1.2.3"), std::string::npos) << log;
  // The IPv6 line is written twice: once at trace level, once more at the end.
  const size_t first = log.find("IPv6: Discarding it");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("IPv6: Discarding it", first + 1), std::string::npos) << log;
  // One ARP trace only: the third packet was not selected.
  EXPECT_EQ(log.find("ARP ", log.find("ARP ") + 1), std::string::npos) << log;
}

TEST_F(DispatchTest, NothingIsTracedWhileTrafficLoggingIsOff) {
  CapturedLogger traffic("traffics0");
  engine_->setting.loggingTraffics = false;
  engine_->setting.alloyLoggingTraffics = false;
  traceSelected_ = true;
  engine_->ProcessPacketEvent(makeFrame(1, 0x0806, arpRequest()), 0);
  engine_->ProcessPacketEvent(makeFrame(2, 0x0800, udpPacket("10.1.2.3", "10.2.3.4")), 0);
  EXPECT_EQ(traffic.text(), "");
}

// The stub paths forward: inbound 0, then outbound gives the one verdict.
TEST_F(DispatchTest, WorkerHandlesQueuedPacketsInArrivalOrder) {
  // With a single worker, verdicts must come back in queue order.
  engine_->setWorkerCount(1);
  engine_->running = true;
  engine_->startPassThreads();
  constexpr uint64_t kPackets = 200;
  for (uint64_t id = 1; id <= kPackets; ++id) {
    queue_.addPacketToQueue(makeFrame(id, 0x0800, udpPacket("10.1.2.3", "10.2.3.4")));
  }
  // Polls for up to ten seconds (1000 × 10 ms) until every verdict has arrived.
  for (int wait = 0; wait < 1000 && driver_.count() < kPackets; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stopping and joining the threads comes before reading verdicts, so no worker is still
  // recording.
  engine_->running = false;
  engine_->joinPassThreads();
  const auto verdicts = driver_.verdicts();
  ASSERT_EQ(verdicts.size(), kPackets);
  for (uint64_t i = 0; i < kPackets; ++i) {
    EXPECT_EQ(verdicts[i].context, i + 1);
    EXPECT_TRUE(verdicts[i].accepted);
  }
}

TEST_F(DispatchTest, SeveralWorkersShareTheQueueAndAnswerEveryPacketOnce) {
  engine_->setWorkerCount(4);
  engine_->running = true;
  engine_->startPassThreads();
  constexpr uint64_t kPackets = 2000;
  for (uint64_t id = 1; id <= kPackets; ++id) {
    queue_.addPacketToQueue(makeFrame(id, 0x0800, udpPacket("10.1.2.3", "10.2.3.4")));
  }
  for (int wait = 0; wait < 1000 && driver_.count() < kPackets; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  engine_->running = false;
  engine_->joinPassThreads();
  std::vector<int> answers(kPackets + 1, 0);
  // .at throws for any context outside 0..2000, and each slot counts answers, so both a lost
  // packet and a duplicate fail.
  for (const auto& verdict : driver_.verdicts()) answers.at(verdict.context)++;
  for (uint64_t id = 1; id <= kPackets; ++id) EXPECT_EQ(answers[id], 1) << "packet " << id;
}

TEST_F(DispatchTest, DestroyAnswersQueuedPacketsWithDrops) {
  for (uint64_t id = 1; id <= 3; ++id) queue_.addPacketToQueue(makeFrame(id, 0x0800, udpPacket("10.1.2.3", "10.2.3.4")));
  // Destroy answers every queued frame with a drop and empties the queue.
  CallDestroy(engine_.get());
  EXPECT_EQ(queue_.getQueueCount(), 0u);
  const auto verdicts = driver_.verdicts();
  ASSERT_EQ(verdicts.size(), 3u);
  for (const auto& verdict : verdicts) EXPECT_FALSE(verdict.accepted);
}

// Packets of many flows spread over four workers: each flow's verdicts are
// given in the order its packets arrived, each packet exactly once.
TEST_F(DispatchTest, FlowsKeepTheirOrderAcrossWorkers) {
  engine_->setWorkerCount(4);
  engine_->running = true;
  engine_->startPassThreads();
  constexpr uint64_t kFlows = 16, kPerFlow = 150;
  std::vector<_ETH_REQUEST*> batch;
  for (uint64_t round = 0; round < kPerFlow; ++round) {
    for (uint64_t flow = 0; flow < kFlows; ++flow) {
      const auto port = static_cast<uint16_t>(3000 + flow);
      // The context encodes flow * 1000 + round, so division and remainder recover both. Each flow
      // has its own source port.
      batch.push_back(makeFrame(flow * 1000 + round, 0x0800, udpPacket("10.1.2.3", "10.2.3.4", port, 53)));
      if (batch.size() == 5) {
        // Frames are queued five at a time, so each batch mixes several flows.
        queue_.addBatch(batch);
        batch.clear();
      }
    }
  }
  // 16 × 150 = 2400 is a multiple of five, so this final call passes an empty batch.
  queue_.addBatch(batch);
  for (int wait = 0; wait < 1000 && driver_.count() < kFlows * kPerFlow; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  engine_->running = false;
  engine_->joinPassThreads();
  const auto verdicts = driver_.verdicts();
  ASSERT_EQ(verdicts.size(), kFlows * kPerFlow);
  std::vector<uint64_t> next(kFlows, 0);
  for (const auto& verdict : verdicts) {
    const uint64_t flow = verdict.context / 1000;
    EXPECT_EQ(verdict.context % 1000, next.at(flow)++) << "flow " << flow;
    EXPECT_TRUE(verdict.accepted);
  }
}

// With traffic logging off the worker's trace buffer collects nothing, even
// from the policy code that appends to it for every match; with logging on
// it collects again, whether or not the filter picks the packet.
TEST_F(DispatchTest, TraceCollectsOnlyWhileTrafficLoggingIsOn) {
  engine_->setting.loggingTraffics = false;
  engine_->setting.alloyLoggingTraffics = false;
  engine_->ProcessPacketEvent(makeFrame(1, 0x0800, udpPacket("10.1.2.3", "10.2.3.4")), 0);
  // After a frame processed with logging off, the worker's buffer is not collecting, and direct
  // appends to it are discarded.
  EXPECT_FALSE(workerTraceCollecting(0));
  workerTrace(0) << " appended while off " << 42;
  EXPECT_EQ(workerTraceText(0), "");

  engine_->setting.loggingTraffics = true;
  // With logging on, the buffer collects even for a packet the filter does not pick.
  traceSelected_ = false;
  engine_->ProcessPacketEvent(makeFrame(2, 0x0800, udpPacket("10.1.2.3", "10.2.3.4")), 0);
  EXPECT_TRUE(workerTraceCollecting(0));
  EXPECT_NE(workerTraceText(0).find("10.2.3.4"), std::string::npos) << workerTraceText(0);
  ASSERT_EQ(driver_.count(), 2u);
}

TEST(EventTest, AutoResetWakesOnceAndShutdownReleasesEveryWaiter) {
  Event event;
  // Nothing has been set yet, so the timed wait returns false.
  EXPECT_FALSE(event.waitFor(std::chrono::milliseconds(1)));
  event.set();
  EXPECT_TRUE(event.waitFor(std::chrono::milliseconds(1)));
  EXPECT_FALSE(event.waitFor(std::chrono::milliseconds(1)));  // auto-reset consumed it
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back([&event] { event.wait(); });
  // shutdown wakes all three blocked waiters; after it, even a fresh timed wait returns true at
  // once.
  event.shutdown();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_TRUE(event.waitFor(std::chrono::milliseconds(1)));
  EXPECT_TRUE(event.isShutdown());
}

}  // namespace
