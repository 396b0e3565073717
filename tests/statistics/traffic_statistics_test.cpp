/*
 * Exercises TrafficStatistics. updateUserTrafficInfo adds each packet's bytes and count to one of
 * four sums, chosen by direction and by whether the user id is 0, and it fills a per-client record
 * for bindings with an address or user id. resetStatistics writes the sums to the "status" logger
 * and zeroes them, and record deletions and prints write to "policies"; LoggerCapture captures
 * both. An injected clock makes record times checkable, and TZ is pinned to UTC so printed times
 * do not vary.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>
#include <vector>

#include "nav/nav_info.h"
#include "statistics/traffic_statistics.h"

namespace {

uint32_t ip(const char* dotted) {
  in_addr addr{};
  inet_pton(AF_INET, dotted, &addr);
  return addr.s_addr;
}

// Captures one named logger while alive.
class LoggerCapture {
 public:
  // The single-threaded ostream sink with pattern %v keeps only the message text. Any logger
  // already registered under the name is dropped first because register_logger throws on a
  // duplicate, and the trace level lets every message through.
  explicit LoggerCapture(const std::string& name) : name_(name) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(stream_);
    sink->set_pattern("%v");
    spdlog::drop(name_);
    logger_ = std::make_shared<spdlog::logger>(name_, sink);
    logger_->set_level(spdlog::level::trace);
    spdlog::register_logger(logger_);
  }
  // Dropping the name on destruction lets a later capture register it again.
  ~LoggerCapture() { spdlog::drop(name_); }
  std::string text() {
    logger_->flush();
    return stream_.str();
  }

 private:
  std::string name_;
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> logger_;
};

// Left-aligns a count and pads it with spaces to at least 10 characters, the width of the status
// line's count columns, so 2 becomes "2" and nine spaces. Longer numbers are not cut.
std::string col(unsigned long long n) {
  std::string text = std::to_string(n);
  text.resize(std::max<size_t>(text.size(), 10), ' ');
  return text;
}

class TrafficStatisticsTest : public ::testing::Test {
 protected:
  // With TZ pinned and tzset called, any local-time formatting of record times gives the same text
  // on every machine.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  TrafficStatistics stats;
  NavInfo binding;
};

// Two packets of 1000 and 500 bytes go to a fresh object. The selected sums must read 1500 bytes
// and 2 packets, and the four byte sums together must also total 1500, so no packet lands in two
// sums.
TEST_F(TrafficStatisticsTest, EachPacketLandsInTheSumOfItsUserKindAndDirection) {
  struct Case {
    unsigned int userId;
    int direction;
    // These are pointers to member getters, called as (fresh.*c.bytes)().
    uint64_t (TrafficStatistics::*bytes)();
    uint64_t (TrafficStatistics::*packets)();
  };
  const Case cases[] = {
      {0, 1, &TrafficStatistics::getSumOfProductSend, &TrafficStatistics::getSumOfProductPacketsCountSend},
      {0, 0, &TrafficStatistics::getSumOfProductRecieve, &TrafficStatistics::getSumOfProductPacketsCountRecieve},
      {7, 1, &TrafficStatistics::getSumOfUsersTrafficSend, &TrafficStatistics::getSumOfUsersTrafficPacketsCountSend},
      {7, 0, &TrafficStatistics::getSumOfUsersTrafficRecieve,
       &TrafficStatistics::getSumOfUsersTrafficPacketsCountRecieve},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "user " << c.userId << " direction " << c.direction);
    TrafficStatistics fresh;
    fresh.updateUserTrafficInfo(1000, c.userId, binding, 6, c.direction);
    fresh.updateUserTrafficInfo(500, c.userId, binding, 17, c.direction);
    EXPECT_EQ((fresh.*c.bytes)(), 1500u);
    EXPECT_EQ((fresh.*c.packets)(), 2u);
    const uint64_t all = fresh.getSumOfProductSend() + fresh.getSumOfProductRecieve() +
                         fresh.getSumOfUsersTrafficSend() + fresh.getSumOfUsersTrafficRecieve();
    EXPECT_EQ(all, 1500u) << "counted in another sum too";
  }
}

// While disabled, no sum moves, and re-enabling counts again from the next packet.
TEST_F(TrafficStatisticsTest, NothingIsCountedWhileDisabled) {
  stats.setStatus(false);
  EXPECT_FALSE(stats.getStatus());
  stats.updateUserTrafficInfo(1000, 7, binding, 6, 1);
  stats.updateUserTrafficInfo(1000, 0, binding, 6, 0);
  EXPECT_EQ(stats.getSumOfUsersTrafficSend(), 0u);
  EXPECT_EQ(stats.getSumOfProductPacketsCountRecieve(), 0u);
  stats.setStatus(true);
  stats.updateUserTrafficInfo(1000, 7, binding, 6, 1);
  EXPECT_EQ(stats.getSumOfUsersTrafficSend(), 1000u);
}

// Product traffic is one 1000-byte send and one 1536-byte receive (1.5KB). User 7 sends 1000 bytes
// and receives 2048 twice (4KB), so the line shows CR 2 and CS 1 for the user.
TEST_F(TrafficStatisticsTest, ResetWritesTheStatusLineAndZeroesSumsButNotFaults) {
  LoggerCapture status("status");
  stats.updateUserTrafficInfo(1000, 0, binding, 6, 1);
  stats.updateUserTrafficInfo(1536, 0, binding, 6, 0);
  stats.updateUserTrafficInfo(1000, 7, binding, 6, 1);
  stats.updateUserTrafficInfo(2048, 7, binding, 6, 0);
  stats.updateUserTrafficInfo(2048, 7, binding, 6, 0);
  // Protocols count by number: 6 as TCP, 17 as UDP, 1 as ICMP and anything else, here 47, as
  // Unknown.
  for (unsigned char protocol : {6, 6, 17, 1, 47}) stats.protocolStatistics(protocol);

  stats.resetStatistics();
  // The user section has two spaces before CR, and the expected text keeps them.
  EXPECT_EQ(status.text(), "UserInfo-Statistics  [Product R:1.5KB S:1000B CR:" + col(1) + " CS:" + col(1) +
                               "][User R:4KB S:1000B  CR:" + col(2) + " CS:" + col(1) + " TCP:" + col(2) +
                               " UDP:" + col(1) + " ICMP:" + col(1) + " Unknown:" + col(1) + "]\n");
  EXPECT_EQ(stats.getSumOfProductSend() + stats.getSumOfProductRecieve() + stats.getSumOfUsersTrafficSend() +
                stats.getSumOfUsersTrafficRecieve(),
            0u);
  EXPECT_EQ(stats.getSumOfUsersTrafficPacketsCountRecieve(), 0u);
  EXPECT_EQ(stats.getTcpCount() + stats.getUdpCount() + stats.getIcmpCount() + stats.getOtherCount(), 0u);
  EXPECT_EQ(stats.getFaultUIDTrafficCount(), 0u);
  EXPECT_EQ(stats.getFaultNATInfoTrafficCount(), 0u);
}

// Workers 0 and 2 use user id 0 and workers 1 and 3 use user id 1, all sending. Each send sum
// therefore gets 2 × 20000 packets while a reader thread walks the map and sums at the same time.
TEST_F(TrafficStatisticsTest, ConcurrentWorkersLoseNoPacket) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      NavInfo local;
      for (int i = 0; i < kEach; ++i) {
        stats.updateUserTrafficInfo(100, static_cast<unsigned>(t % 2), local, 6, 1);
        stats.protocolStatistics(17);
      }
    });
  std::thread reader([this] {
    for (int i = 0; i < 1000; ++i) {
      stats.getMapContents();
      stats.getSumOfUsersTrafficSend();
    }
  });
  for (auto& t : threads) t.join();
  reader.join();
  EXPECT_EQ(stats.getSumOfProductPacketsCountSend(), uint64_t{kThreads / 2} * kEach);
  EXPECT_EQ(stats.getSumOfUsersTrafficPacketsCountSend(), uint64_t{kThreads / 2} * kEach);
  EXPECT_EQ(stats.getSumOfUsersTrafficSend(), uint64_t{kThreads / 2} * kEach * 100);
  EXPECT_EQ(stats.getUdpCount(), uint64_t{kThreads} * kEach);
}

// Builds one record with every field set: 1572864 bytes print as 1.5MB and 1048576 as 1MB. Three
// packets sent against none received give the BS:[F] mark.
varnek::Bandwidth sampleRecord() {
  varnek::Bandwidth record;
  record.natAddr = ip("203.0.113.7");
  record.natPort = htons(40001);
  record.address = ip("10.9.9.9");
  record.cip = ip("10.1.2.3");
  record.svip = ip("10.77.5.9");
  record.pat = ip("198.51.100.1");
  record.uid = 7;
  record.bytesSent = 1572864;
  record.bytesReceived = 1048576;
  record.packetsSent = 3;
  record.packetsReceived = 0;
  const auto when = std::chrono::system_clock::from_time_t(1772600767);  // 2026-03-04 05:06:07 UTC
  record.bsSend = record.bsReceive = record.pSend = record.pReceive = when;
  return record;
}

// putUserRecord files each record under the given VIP. Deleting an absent VIP logs nothing, and
// deleting a present one with logging on writes a single UserInfo-Delete line.
TEST_F(TrafficStatisticsTest, DeletingARecordLogsItOnlyWhenAskedAndPresent) {
  LoggerCapture policies("policies");
  stats.putUserRecord(ip("10.252.0.1"), sampleRecord());
  stats.putUserRecord(ip("10.252.0.2"), sampleRecord());
  EXPECT_EQ(stats.getTrafficMapSize(), 2u);

  stats.deleteUserTrafficsInfo(ip("10.252.0.9"), true);  // absent: nothing logged
  EXPECT_EQ(policies.text(), "");

  auto next = stats.deleteUserTrafficsInfo(ip("10.252.0.1"), true);
  (void)next;
  EXPECT_EQ(policies.text(),
            "UserInfo-Delete VIP:10.252.0.1 [NAT:203.0.113.7:40001 CIP:10.1.2.3 UID:7 SVIP:10.77.5.9 "
            "PAT:198.51.100.1] [S:1.5MB R:1MB][CS:3 CR:0][BS S:03/04 05:06:07 R:03/04 05:06:07] "
            "[P S:03/04 05:06:07 R:03/04 05:06:07] BS:[F]\n");

  // The preferred address wins when it is set; without logging nothing is written.
  stats.deleteUserTrafficsInfo(ip("10.252.0.9"), ip("10.252.0.2"), false);
  // The three-argument delete removes the record under its second address, leaving the table
  // empty.
  EXPECT_TRUE(stats.isMapEmpty());
  // The log must still end right after its first newline, so the unlogged delete added nothing.
  EXPECT_EQ(policies.text().size(), policies.text().find('\n') + 1);
}

// Type 0 prints UserInfo-Insert and type 2 prints UserInfo-Delete. The mark is T when both packet
// counts are zero or both nonzero and F when exactly one is zero, and types 1 and 3 print nothing.
TEST_F(TrafficStatisticsTest, RecordLineMarksWhetherBothDirectionsAgree) {
  LoggerCapture policies("policies");
  auto record = sampleRecord();
  const struct {
    uint64_t sent, received;
    const char* mark;
    int type;
  } cases[] = {{0, 0, "BS:[T]", 0}, {4, 9, "BS:[T]", 0}, {0, 9, "BS:[F]", 2}, {4, 0, "BS:[F]", 2}};
  for (const auto& c : cases) {
    record.packetsSent = c.sent;
    record.packetsReceived = c.received;
    stats.printUserRecordInfo(c.type, ip("10.252.0.1"), record);
  }
  stats.printUserRecordInfo(1, ip("10.252.0.1"), record);  // other types print nothing
  stats.printUserRecordInfo(3, ip("10.252.0.1"), record);
  std::istringstream lines(policies.text());
  std::string line;
  for (const auto& c : cases) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind(c.type == 0 ? "UserInfo-Insert " : "UserInfo-Delete ", 0), 0u) << line;
    // The mark is the last six characters of the line, because getline drops the newline.
    EXPECT_EQ(line.substr(line.size() - 6), c.mark) << line;
  }
  EXPECT_FALSE(std::getline(lines, line));
}

// deleteAllUsersTrafficInfo empties the table, zeroes the sums and writes a status line, as reset
// does.
TEST_F(TrafficStatisticsTest, DeleteAllEmptiesTheTableAndResetsSums) {
  LoggerCapture status("status");
  stats.putUserRecord(ip("10.252.0.1"), sampleRecord());
  stats.updateUserTrafficInfo(1000, 7, binding, 6, 1);
  stats.deleteAllUsersTrafficInfo();
  EXPECT_TRUE(stats.isMapEmpty());
  EXPECT_EQ(stats.getSumOfUsersTrafficSend(), 0u);
  EXPECT_NE(status.text().find("UserInfo-Statistics"), std::string::npos);
}

// With 10, the self test is expected to count 20 TCP packets across user send and receive and to
// leave no record behind.
TEST_F(TrafficStatisticsTest, SelfTestCountsItsPacketsAndLeavesNoRecords) {
  stats.testOfFunctionalityOfAllFunctions(10);
  EXPECT_EQ(stats.getTcpCount(), 20u);
  EXPECT_EQ(stats.getSumOfUsersTrafficPacketsCountSend() + stats.getSumOfUsersTrafficPacketsCountRecieve(), 20u);
  EXPECT_TRUE(stats.isMapEmpty());
}

// A clock the test moves by hand.
struct FakeClock {
  // The time is moved by hand and read back through the lambda from source().
  varnek::Bandwidth::TimePoint now = std::chrono::system_clock::from_time_t(1772600767);
  // The lambda captures this, so the FakeClock must stay alive for as long as the statistics call
  // the clock.
  TrafficStatistics::Clock source() {
    return [this] { return now; };
  }
};

// Fills the binding fields that the record takes over: NIP and natPort for the NAT end, RIP as
// cip, PIP as pat, plus VIP, SVIP and UID 7.
NavInfo clientBinding(const char* vip, const char* svip) {
  NavInfo binding;
  binding.NIP = ip("203.0.113.7");
  binding.natPort = htons(40001);
  binding.RIP = ip("10.1.2.3");
  binding.VIP = ip(vip);
  binding.SVIP = ip(svip);
  binding.PIP = ip("198.51.100.1");
  binding.UID = 7;
  return binding;
}

// Two sends at +0s and +30s are followed by one receive at +35s, giving 1400 sent bytes in two
// packets and 1500 received bytes in one.
TEST_F(TrafficStatisticsTest, ClientPacketsFillTheirRecordWithTimesBytesAndPackets) {
  FakeClock clock;
  stats.setClock(clock.source());
  const auto start = clock.now;
  const NavInfo client = clientBinding("10.252.0.9", "0.0.0.0");

  stats.updateUserTrafficInfo(1000, 7, client, 6, 1);
  clock.now += std::chrono::seconds(30);
  stats.updateUserTrafficInfo(400, 7, client, 6, 1);
  clock.now += std::chrono::seconds(5);
  stats.updateUserTrafficInfo(1500, 7, client, 6, 0);

  const auto records = stats.getMapContents();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records.count(ip("10.252.0.9")), 1u);
  const varnek::Bandwidth& record = records.at(ip("10.252.0.9"));
  EXPECT_EQ(record.address, ip("10.252.0.9"));
  EXPECT_EQ(record.natAddr, ip("203.0.113.7"));
  EXPECT_EQ(record.natPort, htons(40001));
  EXPECT_EQ(record.cip, ip("10.1.2.3"));
  EXPECT_EQ(record.pat, ip("198.51.100.1"));
  EXPECT_EQ(record.uid, 7u);
  EXPECT_EQ(record.bytesSent, 1400u);
  EXPECT_EQ(record.packetsSent, 2u);
  EXPECT_EQ(record.bytesReceived, 1500u);
  EXPECT_EQ(record.packetsReceived, 1u);
  // bsSend keeps the time of the first send while pSend takes the latest, and after a single
  // receive both receive times match.
  EXPECT_EQ(record.bsSend, start);
  EXPECT_EQ(record.pSend, start + std::chrono::seconds(30));
  EXPECT_EQ(record.bsReceive, start + std::chrono::seconds(35));
  EXPECT_EQ(record.pReceive, start + std::chrono::seconds(35));
}

// A record is keyed by VIP when set, else by SVIP, else by the user id, and with none of them no
// record is made. Its address is the VIP or SVIP, or 0 when it is keyed by user id.
TEST_F(TrafficStatisticsTest, RecordsAreKeyedByTheVirtualAddressElseByTheUser) {
  const struct {
    const char* vip;
    const char* svip;
    unsigned int userId;
    uint32_t key;  // 0: no record
    uint32_t address;
  } cases[] = {
      {"10.252.0.9", "0.0.0.0", 7, ip("10.252.0.9"), ip("10.252.0.9")},  // pool address
      {"0.0.0.0", "10.77.5.9", 7, ip("10.77.5.9"), ip("10.77.5.9")},     // specific address
      {"10.252.0.9", "10.77.5.9", 7, ip("10.252.0.9"), ip("10.252.0.9")},  // both: the pool one
      {"0.0.0.0", "0.0.0.0", 7, 7, 0},                                   // none: the user id
      {"0.0.0.0", "0.0.0.0", 0, 0, 0},                                   // none and no user
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vip << " " << c.svip << " user " << c.userId);
    TrafficStatistics fresh;
    NavInfo client = clientBinding(c.vip, c.svip);
    client.UID = c.userId;
    fresh.updateUserTrafficInfo(100, c.userId, client, 17, 1);
    const auto records = fresh.getMapContents();
    if (c.key == 0) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records.count(c.key), 1u);
    EXPECT_EQ(records.at(c.key).address, c.address);
  }
}

// With accounting off, the record is still created and its pSend set to the packet time, but its
// byte count and the user sum stay 0.
TEST_F(TrafficStatisticsTest, WithAccountingOffTheRecordStillNotesWhenTheClientWasSeen) {
  FakeClock clock;
  stats.setClock(clock.source());
  stats.setStatus(false);
  stats.updateUserTrafficInfo(1000, 7, clientBinding("10.252.0.9", "0.0.0.0"), 6, 1);
  const auto records = stats.getMapContents();
  ASSERT_EQ(records.count(ip("10.252.0.9")), 1u);
  EXPECT_EQ(records.at(ip("10.252.0.9")).pSend, clock.now);
  EXPECT_EQ(records.at(ip("10.252.0.9")).bytesSent, 0u);
  EXPECT_EQ(stats.getSumOfUsersTrafficSend(), 0u);
}

// Used through ITrafficStatistics, the fake ignores setStatus, packets and the self test, and
// reports disabled, zero sums and no contents.
TEST(FakeTrafficStatisticsTest, CountsNothing) {
  FakeTrafficStatistics fake;
  ITrafficStatistics& stats = fake;
  NavInfo binding;
  stats.setStatus(true);
  stats.updateUserTrafficInfo(1000, 7, binding, 6, 1);
  stats.testOfFunctionalityOfAllFunctions(10);
  EXPECT_FALSE(stats.getStatus());
  EXPECT_EQ(stats.getSumOfUsersTrafficSend(), 0u);
  EXPECT_EQ(stats.getTrafficMapSize(), 0u);
  EXPECT_TRUE(stats.getMapContents().empty());
  // The fake's isMapEmpty still returns false even though its contents are empty.
  EXPECT_FALSE(stats.isMapEmpty());
}

}  // namespace
