// Several workers asking for bindings at once, with removals running beside
// them. Also built under ThreadSanitizer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "nav/nav.h"
#include "nav_test_support.h"

using navtest::clientPacket;
using navtest::ip;

namespace {

// Six workers of 300 rounds each.
constexpr int kThreads = 6;
constexpr int kRounds = 300;

std::string natOf(int thread) { return "198.51.100." + std::to_string(10 + thread); }

TEST(NavConcurrencyTest, WorkersShareOneBindingPerClientAndGetDistinctVipsOtherwise) {
  navtest::TempDir dir;
  navtest::ShellRecorder shell;
  NAV nav(dir.path().string());
  nav.initVIPAssigner(ip("10.252.0.0"), ip("255.255.252.0"));

  // Each worker writes only its own slot, and the slots are read only after every join, so the
  // vectors need no lock.
  std::vector<std::vector<uint32_t>> sharedSeen(kThreads);
  std::vector<uint32_t> ownVip(kThreads, 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      const std::string nat = natOf(t);
      for (int round = 0; round < kRounds; ++round) {
        // The same client seen by every worker.
        auto shared = nav.getNavInfo(clientPacket("203.0.113.7", 40001, "10.1.2.3", 7), NAV::kPoolVirtualIP,
                                     static_cast<uint32_t>(t));
        sharedSeen[t].push_back(shared->VIP);
        // A client only this worker sees.
        auto own = nav.getNavInfo(clientPacket(nat.c_str(), 40001, "10.1.2.3", 7), NAV::kPoolVirtualIP,
                                  static_cast<uint32_t>(t));
        // The first round records the worker's VIP; every later round must return that same
        // address.
        if (ownVip[t] == 0) ownVip[t] = own->VIP;
        if (own->VIP != ownVip[t]) failures.fetch_add(1);
        // The V table must map the worker's VIP back to the very binding object it just got.
        if (nav.findVirtualNavInfo(own->VIP) != own) failures.fetch_add(1);
      }
    });
  }
  for (auto& w : workers) w.join();

  EXPECT_EQ(failures.load(), 0);
  // Every worker's every round must have seen the one VIP given to the shared client.
  const uint32_t sharedVip = sharedSeen[0].front();
  for (const auto& seen : sharedSeen)
    for (uint32_t vip : seen) ASSERT_EQ(vip, sharedVip);
  std::set<uint32_t> distinct(ownVip.begin(), ownVip.end());
  distinct.insert(sharedVip);
  // Six private clients and one shared client make seven distinct VIPs. Seven bindings and seven
  // used addresses also show that no race made a second binding or took an extra address.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads + 1));
  EXPECT_EQ(nav.getNNRTreeCount(), static_cast<size_t>(kThreads + 1));
  EXPECT_EQ(nav.getVipUseCount(), static_cast<size_t>(kThreads + 1));
  EXPECT_EQ(nav.getFaultNNRCount(), 0u);
  EXPECT_EQ(nav.getFaultVCount(), 0u);
}

// Five workers create and look up bindings while one thread removes entries and releases their
// addresses; at the end no pool address may be lost or counted twice.
TEST(NavConcurrencyTest, RemovalsRaceLookupsWithoutLosingPoolAddresses) {
  navtest::TempDir dir;
  navtest::ShellRecorder shell;
  NAV nav(dir.path().string());
  nav.initVIPAssigner(ip("10.252.0.0"), ip("255.255.252.0"));
  const size_t poolSize = nav.getVipFreeCount();

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads - 1; ++t) {
    threads.emplace_back([&, t] {
      const std::string nat = natOf(t);
      for (int round = 0; round < kRounds; ++round) {
        // The NAT port cycles through 40000 to 40003, so each worker keeps creating or finding
        // bindings on four ports.
        auto b = nav.getNavInfo(clientPacket(nat.c_str(), static_cast<uint16_t>(40000 + round % 4), "10.1.2.3"),
                                NAV::kPoolVirtualIP);
        nav.findVirtualNavInfo(b->VIP);
        nav.findNnrInfo(b->key());
      }
    });
  }
  // Garbage collection and user deletion: drop whatever is there and free its address.
  threads.emplace_back([&] {
    // Runs at most 1200 rounds, or ends early once the workers are joined and stop is set.
    for (int round = 0; round < kRounds * 4 && !stop.load(); ++round) {
      const uint32_t vip = htonl(ntohl(ip("10.252.0.1")) + static_cast<uint32_t>(round % 32));
      if (nav.findVirtualNavInfo(vip)) {
        // Removal clears both tables first, then hands the address back, so it is free only once
        // no table still points at it.
        nav.removeEntry(true, 0, vip);
        nav.removeEntryFromNNR(vip);
        nav.releaseVip(vip);
      }
      nav.getVipUseCount();
      nav.GetVTreeCount();
    }
  });
  for (int t = 0; t < kThreads - 1; ++t) threads[t].join();
  stop.store(true);
  threads.back().join();

  // Used plus free must equal the starting pool size.
  EXPECT_EQ(nav.getVipUseCount() + nav.getVipFreeCount(), poolSize);
  // No shell command means the pool-full handling never ran during the race.
  EXPECT_TRUE(shell.commands().empty());
}

}  // namespace
