// Tunnel packets of one association leave the sending gateway out of order
// when several workers encapsulate for it: each worker takes a sequence number
// per packet but sends its verdicts only when its batch ends. The receiving
// gateway's replay window must accept every such packet once, and only once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "driver/packet_queue.h"
#include "vexa/tunnel/tunnel_packet.h"

namespace {

struct Receiver {
  uint32_t highest = 0;
  uint64_t window = 0;
  bool accept(uint32_t sequence) {
    if (AntiReplayRejects(highest, window, sequence)) return false;
    AntiReplayUpdate(&highest, &window, sequence);
    return true;
  }
};

// Order in which the peer sees the packets of `workers` workers that take
// sequence numbers in turn, each holding a full batch, the batches leaving in
// the order `flushOrder` gives (a permutation of the workers per round).
std::vector<uint32_t> arrivals(unsigned workers, unsigned rounds, std::mt19937& random, uint32_t first) {
  std::vector<uint32_t> order;
  uint32_t next = first;
  const std::size_t batch = PacketQueue::workerBatchFor(workers);
  for (unsigned round = 0; round < rounds; ++round) {
    std::vector<std::vector<uint32_t>> held(workers);
    // Sequence numbers are taken in any interleaving; here in turn, the widest spread.
    for (std::size_t i = 0; i < batch; ++i)
      for (unsigned w = 0; w < workers; ++w) held[w].push_back(++next);
    std::vector<unsigned> flush(workers);
    for (unsigned w = 0; w < workers; ++w) flush[w] = w;
    std::shuffle(flush.begin(), flush.end(), random);
    for (unsigned w : flush) order.insert(order.end(), held[w].begin(), held[w].end());
  }
  return order;
}

TEST(ReplayOrderTest, BatchedPacketsOfSeveralWorkersAreAllAcceptedOnce) {
  std::mt19937 random(12345);
  for (unsigned workers : {2u, 3u, 4u, 5u, 8u, 16u, 64u}) {
    for (uint32_t first : {0u, 0xFFFFFF00u}) {  // also across the 32-bit wrap
      SCOPED_TRACE(testing::Message() << workers << " workers, from " << first);
      Receiver receiver;
      receiver.highest = first;
      const std::vector<uint32_t> order = arrivals(workers, 40, random, first);
      for (uint32_t sequence : order) ASSERT_TRUE(receiver.accept(sequence)) << "sequence " << sequence;
      // A replay of a recent packet is still caught, whatever the order was.
      for (std::size_t i = order.size() - 20; i < order.size(); ++i) EXPECT_FALSE(receiver.accept(order[i]));
    }
  }
}

}  // namespace
