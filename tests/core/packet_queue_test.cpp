/*
 * Exercises PacketQueue, which sits between the capture callback and the threads that take
 * requests out. Requests enter through addPacketToQueue, which calls the wake function given to
 * the constructor, and leave in arrival order through getPacket. A request the queue will not
 * hold, because of the count limit or the byte budget for large requests, is answered at once with
 * a drop verdict through the driver that DriverGuard has installed in filDriver. dispose and the
 * destructor drop whatever is still queued, and RecordingDriver collects every verdict so a test
 * can read it back.
 */
#include "driver/packet_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "recording_driver.h"

namespace {

// Builds an empty request whose context carries id, so a test can tell which request getPacket
// returned or which request a verdict answered.
_ETH_REQUEST* requestWithId(uint64_t id) {
  _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
  request->context = id;
  return request;
}

TEST(PacketQueueTest, HandsRequestsOutInArrivalOrderAndWakesOncePerRequest) {
  int wakes = 0;
  // The callback only counts its calls, so the test can check that each addPacketToQueue fires it
  // exactly once, not once per burst.
  PacketQueue queue([&wakes] { ++wakes; });
  for (uint64_t id = 1; id <= 3; ++id) queue.addPacketToQueue(requestWithId(id));
  EXPECT_EQ(queue.getQueueCount(), 3u);
  EXPECT_EQ(wakes, 3);
  for (uint64_t id = 1; id <= 3; ++id) {
    _ETH_REQUEST* request = queue.getPacket();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->context, id);
    // Requests returned by getPacket belong to the caller, so the test releases each one it takes
    // out.
    ReleaseRequest(request);
  }
  // An empty queue returns nullptr instead of blocking, and the count stays at zero.
  EXPECT_EQ(queue.getPacket(), nullptr);
  EXPECT_EQ(queue.getQueueCount(), 0u);
}

// The queue takes 80001 requests; the next one is answered with a drop verdict
// instead of being left unanswered in the kernel.
TEST(PacketQueueTest, RefusesRequestsBeyondTheLimitWithADropVerdict) {
  RecordingDriver driver;
  DriverGuard installed(&driver);
  PacketQueue queue;
  // Ids 0 through kMaxQueued add kMaxQueued + 1 requests and none is refused, so the queue holds
  // one more request than the constant's value.
  for (uint64_t id = 0; id <= PacketQueue::kMaxQueued; ++id) queue.addPacketToQueue(requestWithId(id));
  EXPECT_EQ(queue.getQueueCount(), PacketQueue::kMaxQueued + 1);
  EXPECT_EQ(driver.count(), 0u);

  // One request past the limit is not queued: it is answered through the installed driver with a
  // drop, and the refused counter goes up.
  queue.addPacketToQueue(requestWithId(999999));
  EXPECT_EQ(queue.getQueueCount(), PacketQueue::kMaxQueued + 1);
  EXPECT_EQ(queue.getRefusedCount(), 1u);
  const auto verdicts = driver.verdicts();
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].context, 999999u);
  EXPECT_FALSE(verdicts[0].accepted);

  // Draining one makes room for one more.
  _ETH_REQUEST* first = queue.getPacket();
  ReleaseRequest(first);
  queue.addPacketToQueue(requestWithId(7));
  EXPECT_EQ(queue.getQueueCount(), PacketQueue::kMaxQueued + 1);
  // driver.count() staying at 1 shows that id 7 was queued and not refused.
  EXPECT_EQ(driver.count(), 1u);
}

// Large requests are held to a byte budget of their own; standard ones still
// queue when that budget is spent, and taking a large one out makes room again.
TEST(PacketQueueTest, LargeRequestsAreRefusedBeyondTheirByteBudget) {
  RecordingDriver driver;
  DriverGuard installed(&driver);
  PacketQueue queue;
  // Each large request is charged its buffer size for the largest IP packet, and integer division
  // gives how many whole buffers fit; a budget of ten and a half buffers admits 10.
  const uint64_t each = requestBufferSize(kLargestIpPacketSize);
  const uint64_t fitting = PacketQueue::kMaxQueuedLargeBytes / each;
  for (uint64_t id = 0; id < fitting; ++id)
    queue.addPacketToQueue(MakeRequestWithCapacity(reinterpret_cast<void*>(id), kLargestIpPacketSize));
  EXPECT_EQ(queue.getQueueCount(), fitting);
  EXPECT_EQ(driver.count(), 0u);

  // This large request would pass the budget, so it gets a drop verdict at once and its context
  // 4242 shows in that verdict.
  queue.addPacketToQueue(MakeRequestWithCapacity(reinterpret_cast<void*>(4242), kLargestIpPacketSize));
  ASSERT_EQ(driver.count(), 1u);
  EXPECT_EQ(driver.verdicts()[0].context, 4242u);
  EXPECT_FALSE(driver.verdicts()[0].accepted);

  // A standard request is not charged to the large budget, so it still queues and the count rises
  // by one.
  queue.addPacketToQueue(requestWithId(1));
  EXPECT_EQ(queue.getQueueCount(), fitting + 1);

  _ETH_REQUEST* first = queue.getPacket();
  ReleaseRequest(first);
  // Taking out the first large request frees its bytes, so this one fits and no second verdict
  // appears.
  queue.addPacketToQueue(MakeRequestWithCapacity(nullptr, kLargestIpPacketSize));
  EXPECT_EQ(driver.count(), 1u);
  // dispose empties the queue, and the large-byte total goes back to zero with it.
  queue.dispose();
  EXPECT_EQ(queue.getLargeBytes(), 0u);
}

TEST(PacketQueueTest, DisposeAnswersEveryQueuedRequestWithADrop) {
  RecordingDriver driver;
  DriverGuard installed(&driver);
  {
    PacketQueue queue;
    queue.addPacketToQueue(requestWithId(11));
    queue.addPacketToQueue(requestWithId(12));
    queue.dispose();
    EXPECT_EQ(queue.getQueueCount(), 0u);
    // A request added after dispose is queued again, so the destructor must answer it; the
    // verdicts then come out as 11, 12 and 13, all drops.
    queue.addPacketToQueue(requestWithId(13));
  }  // the destructor answers what is left too
  const auto verdicts = driver.verdicts();
  ASSERT_EQ(verdicts.size(), 3u);
  for (size_t i = 0; i < verdicts.size(); ++i) {
    EXPECT_EQ(verdicts[i].context, 11u + i);
    EXPECT_FALSE(verdicts[i].accepted);
  }
}

TEST(PacketQueueTest, ConcurrentProducerAndConsumersLoseNothing) {
  constexpr uint64_t kRequests = 20000;
  PacketQueue queue;
  std::atomic<uint64_t> taken{0};
  std::atomic<uint64_t> idSum{0};
  std::atomic<bool> producing{true};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 3; ++i) {
    consumers.emplace_back([&] {
      // A consumer stops only when the producer has finished and the queue reads empty, so it
      // cannot quit while requests are still waiting.
      while (producing || queue.getQueueCount() > 0) {
        if (_ETH_REQUEST* request = queue.getPacket()) {
          idSum += request->context;
          ++taken;
          ReleaseRequest(request);
        }
      }
    });
  }
  for (uint64_t id = 1; id <= kRequests; ++id) queue.addPacketToQueue(requestWithId(id));
  producing = false;
  for (auto& consumer : consumers) consumer.join();
  EXPECT_EQ(taken.load(), kRequests);
  // Ids 1 to N sum to N(N+1)/2, here 20000 * 20001 / 2 = 200010000; a lost or doubled request
  // would change this sum or the taken count.
  EXPECT_EQ(idSum.load(), kRequests * (kRequests + 1) / 2);
}

TEST(DriverFunctionsTest, AnswerFalseWithoutDriverOrRequest) {
  DriverGuard none(nullptr);
  _ETH_REQUEST* request = requestWithId(1);
  // With no driver installed, the verdict functions answer false even for a valid request.
  EXPECT_FALSE(SendPacket(request));
  EXPECT_FALSE(DropPacket(request));
  EXPECT_FALSE(InjectPacket({}));
  ReleaseRequest(request);

  RecordingDriver driver;
  DriverGuard installed(&driver);
  // With a driver but a null request, both functions answer false and nothing is recorded.
  EXPECT_FALSE(SendPacket(nullptr));
  EXPECT_FALSE(DropPacket(nullptr));
  EXPECT_EQ(driver.count(), 0u);
}

TEST(DriverFunctionsTest, CaptureCallbackQueuesOnTheAttachedQueue) {
  RecordingDriver driver;
  DriverGuard installed(&driver);
  PacketQueue queue;
  driver.attach(&queue);
  // NetDriver_PacketEvent hands the request to the queue attached to the installed driver.
  EXPECT_TRUE(NetDriver_PacketEvent(requestWithId(5)));
  EXPECT_EQ(queue.getQueueCount(), 1u);
  driver.attach(nullptr);
  // Without a queue the request is answered rather than lost.
  EXPECT_TRUE(NetDriver_PacketEvent(requestWithId(6)));
  ASSERT_EQ(driver.count(), 1u);
  // The request that found no queue is answered with a drop, and the event still reports success.
  EXPECT_FALSE(driver.verdicts()[0].accepted);
}

}  // namespace
