// The packet paths read a binding's fields after the NAV lock is released;
// they work on copies taken under the lock, so a worker never sees another
// worker's refresh half-way, nor a field changed after its own lookup.
// Also built under ThreadSanitizer.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nav/nav.h"
#include "nav_test_support.h"

using navtest::clientPacket;
using navtest::ip;
using navtest::port;

namespace {

TEST(NavCopyTest, CopiesHoldTheBindingAsItStood) {
  navtest::TempDir dir;
  navtest::ShellRecorder shell;
  NAV nav(dir.path().string());
  nav.initVIPAssigner(ip("10.252.0.0"), ip("255.255.255.0"));

  const NavInfo copy = nav.getNavInfoCopy(clientPacket("203.0.113.7", 40001, "10.1.2.3", 7), NAV::kPoolVirtualIP);
  const NavInfoPtr shared = nav.findVirtualNavInfo(copy.VIP);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(copy.getString(), shared->getString());
  EXPECT_EQ(copy.NIP, ip("203.0.113.7"));
  EXPECT_EQ(copy.natPort, port(40001));
  EXPECT_EQ(copy.RIP, ip("10.1.2.3"));
  EXPECT_EQ(copy.UID, 7u);

  // A later refresh changes the binding, not the copy taken before it.
  nav.getNavInfoCopy(clientPacket("203.0.113.7", 40001, "10.1.2.3", 9), NAV::kPoolVirtualIP);
  EXPECT_EQ(copy.UID, 7u);
  const std::optional<NavInfo> found = nav.findVirtualNavCopy(copy.VIP);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->UID, 9u);
  EXPECT_FALSE(nav.findVirtualNavCopy(ip("10.252.0.200")).has_value());
}

// Every worker refreshes the same client with its own user id and must find
// its own id in its copy; a mover shifts a client with a specific VIP between
// two NAT bindings while readers check that address and port belong together.
TEST(NavCopyTest, WorkersNeverSeeAnotherWorkersRefreshOrATornMove) {
  navtest::TempDir dir;
  navtest::ShellRecorder shell;
  NAV nav(dir.path().string());
  nav.initVIPAssigner(ip("10.252.0.0"), ip("255.255.252.0"));
  const uint32_t specific = ip("10.77.0.5");
  nav.getNavInfoCopy(clientPacket("198.51.100.1", 1001, "10.1.2.9", 5), specific);

  constexpr int kWorkers = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> foreignUid{0};
  std::atomic<int> torn{0};
  std::atomic<bool> moving{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t) {
    threads.emplace_back([&, t] {
      const uint32_t uid = 100 + static_cast<uint32_t>(t);
      for (int i = 0; i < kRounds; ++i) {
        const NavInfo copy =
            nav.getNavInfoCopy(clientPacket("203.0.113.7", 40001, "10.1.2.3", uid), NAV::kPoolVirtualIP);
        if (copy.UID != uid) foreignUid.fetch_add(1);
        if (const std::optional<NavInfo> moved = nav.findVirtualNavCopy(specific)) {
          const bool first = moved->NIP == ip("198.51.100.1") && moved->natPort == port(1001);
          const bool second = moved->NIP == ip("198.51.100.2") && moved->natPort == port(1002);
          if (!first && !second) torn.fetch_add(1);
        }
      }
    });
  }
  std::thread mover([&] {
    for (int i = 0; moving; ++i) {
      const bool even = i % 2 == 0;
      nav.getNavInfoCopy(clientPacket(even ? "198.51.100.2" : "198.51.100.1", even ? 1002 : 1001, "10.1.2.9", 5),
                         specific);
    }
  });
  for (auto& thread : threads) thread.join();
  moving = false;
  mover.join();

  EXPECT_EQ(foreignUid.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
