#include <gtest/gtest.h>

#include <cstdint>

#include "vexa/tunnel/tunnel_packet.h"

namespace {

// Window state after the receiver has accepted 37..100 except 99, which has not
// arrived yet.
constexpr uint64_t kWindowWithHole = ~uint64_t{0} & ~(uint64_t{1} << 1);

TEST(AntiReplay, CheckTable) {
  struct Case {
    uint32_t highest;
    uint64_t window;
    uint32_t sequence;
    bool rejected;
  } cases[] = {
      {100, 1, 101, false},                    // newer
      {100, 1, 100, true},                     // equal to the highest: replay
      {100, 1, 37, false},                     // 63 below, bit clear
      {100, 1, 36, true},                      // 64 below: too old
      {100, 0, 36, true},                      // too old whatever the window says
      {100, 0, 20, true},
      {100, 1, 99, false},                     // not seen yet
      {100, 0b11, 99, true},                   // already accepted
      {100, kWindowWithHole, 99, false},
      {100, kWindowWithHole, 98, true},
      {0, 0, 1, false},                        // fresh inbound entry
      {0, 0, 0, false},                        // fresh entry: 0 has no bit yet
      {0xFFFFFFF0u, 1, 5, false},              // newer across the 32-bit wrap
      {5, 1, 0xFFFFFFF0u, false},              // 21 below across the wrap, bit clear
      {5, 1u << 21, 0xFFFFFFF0u, true},
      {0x80000000u, 1, 0x00000001u, true},     // far in the past (signed distance)
  };
  for (const auto& c : cases)
    EXPECT_EQ(AntiReplayRejects(c.highest, c.window, c.sequence), c.rejected)
        << c.highest << " " << c.window << " " << c.sequence;
}

TEST(AntiReplay, UpdateTable) {
  struct Case {
    uint32_t highest;
    uint64_t window;
    uint32_t sequence;
    uint32_t newHighest;
    uint64_t newWindow;
  } cases[] = {
      {100, 0b101, 101, 101, 0b1011},
      {100, 0b101, 103, 103, 0b101001},
      {100, 0b101, 100, 100, 0b101},             // same: only bit 0 set again
      {100, 0b101, 99, 100, 0b111},              // late: marked, the highest stays
      {100, 0b101, 37, 100, 0b101 | uint64_t{1} << 63},  // late at the window's edge
      {100, 0b101, 36, 100, 0b101},              // older than the window: nothing changes
      {2, 0b1, 0xFFFFFFFFu, 2, 0b1001},          // late across the wrap
      {100, ~uint64_t{0}, 163, 163, ~uint64_t{0} << 63 | 1},
      {100, ~uint64_t{0}, 164, 164, 1},          // jump of 64: a fresh window
      {100, 0b1, 100000, 100000, 1},
      {0xFFFFFFFFu, 1, 1, 1, 0b101},             // across the wrap
  };
  for (const auto& c : cases) {
    uint32_t highest = c.highest;
    uint64_t window = c.window;
    AntiReplayUpdate(&highest, &window, c.sequence);
    EXPECT_EQ(highest, c.newHighest) << c.sequence;
    EXPECT_EQ(window, c.newWindow) << c.sequence;
  }
}

// The receiver's cycle: check, then (once accepted) update.
TEST(AntiReplay, SequenceOfArrivals) {
  uint32_t highest = 0;
  uint64_t window = 0;
  auto arrive = [&](uint32_t s) {
    if (AntiReplayRejects(highest, window, s)) return false;
    AntiReplayUpdate(&highest, &window, s);
    return true;
  };
  EXPECT_TRUE(arrive(1));
  EXPECT_TRUE(arrive(3));
  EXPECT_FALSE(arrive(3));
  EXPECT_TRUE(arrive(2));  // late but inside the window
  EXPECT_FALSE(arrive(2));  // the late packet replayed
  EXPECT_FALSE(arrive(1));
  EXPECT_TRUE(arrive(70));
  EXPECT_FALSE(arrive(3));  // 67 below
  EXPECT_TRUE(arrive(7));
  EXPECT_FALSE(arrive(7));  // replayed while far below the highest, still inside
}

}  // namespace
