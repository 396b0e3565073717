/*
 * Checks the shared event counters reached through Statistics::instance(). Each record call raises
 * its own counter, and a decapsulation failure raises DecFail plus, for some codes, a per-cause
 * counter. getAllLogTypesCounts prints only nonzero counters as "Name: n " in a fixed order.
 * Releasing the instance before and after each test gives every test fresh counters, and
 * resetStatistics zeroes them between cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "statistics/statistics.h"

namespace {

using varnek::Statistics;

class EventCountersTest : public ::testing::Test {
 protected:
  // Releasing in both hooks keeps counts from leaking between tests, and stats() then reaches a
  // newly made instance.
  void SetUp() override { Statistics::release(); }
  void TearDown() override { Statistics::release(); }
  Statistics& stats() { return *Statistics::instance(); }
};

TEST_F(EventCountersTest, EachRecordRaisesItsOwnCounter) {
  struct Case {
    std::function<void(Statistics&)> record;
    const char* text;
  };
  // Each case records once after a reset, so the text must hold exactly that one counter at 1.
  const Case cases[] = {
      {[](Statistics& s) { s.recordFragmentAttack(); }, "Fragment: 1 "},
      {[](Statistics& s) { s.recordSmallMTU(); }, "SmallMTU: 1 "},
      {[](Statistics& s) { s.recordAntiReplay(); }, "AntiReplay: 1 "},
      {[](Statistics& s) { s.recordSpiNotFound(); }, "SPINotFound: 1 "},
      {[](Statistics& s) { s.recordInSpadNotFound(); }, "InSpadNotFound: 1 "},
      {[](Statistics& s) { s.recordOutSpadNotFound(); }, "OutSpadNotFound: 1 "},
      {[](Statistics& s) { s.recordEncapsulateFail(); }, "EncFail: 1 "},
      {[](Statistics& s) { s.recordInRejectPacket(); }, "InReject: 1 "},
      {[](Statistics& s) { s.recordOutRejectPacket(); }, "OutReject: 1 "},
      {[](Statistics& s) { s.recordDiscardNonIPv4Packet(); }, "DiscardNonIPv4: 1 "},
      {[](Statistics& s) { s.recordNotSecurePacket(); }, "NotSecure: 1 "},
  };
  for (const auto& c : cases) {
    stats().resetStatistics();
    c.record(stats());
    EXPECT_EQ(stats().getAllLogTypesCounts(), c.text);
  }
}

TEST_F(EventCountersTest, DecapsulationFailuresCountOverallAndByCause) {
  struct Case {
    E_VEXA_ERROR code;
    const char* text;
  };
  // The first nine codes also raise a per-cause counter, while the last four raise only DecFail.
  const Case cases[] = {
      {VEXA_INVALID_PAYLOAD_TYPE, "DecFail: 1 DF1: 1 "},
      {VEXA_INTEGRITY_ERR, "DecFail: 1 DF2: 1 "},
      {VEXA_BUFFER_NOT_ENOUGH, "DecFail: 1 DF3: 1 "},
      {VEXA_INVALID_NEXT_HEADER, "DecFail: 1 DF4: 1 "},
      {VEXA_INVALID_PAD_LEN, "DecFail: 1 DF5: 1 "},
      {VEXA_INVALID_PAD_BYTE_CONTENT, "DecFail: 1 DF6: 1 "},
      {VEXA_DECRYPT_ERR, "DecFail: 1 DF7: 1 "},
      {VEXA_DECAPSULATED_CHECKAND_FILL_FAIL, "DecFail: 1 DFCheck: 1 "},
      {VEXA_DECAPSULATED_MATCH_FAIL, "DecFail: 1 DFMatch: 1 "},
      {VEXA_ENCRYPT_HMAC_ERR, "DecFail: 1 "},
      {VEXA_INVALID_CRYPTO_HANDLE, "DecFail: 1 "},
      {VEXA_SET_IV_ERR, "DecFail: 1 "},
      {VEXA_INVALID_PAYLOAD_LENGTH, "DecFail: 1 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    stats().resetStatistics();
    stats().recordDecapsulateFail(c.code);
    EXPECT_EQ(stats().getAllLogTypesCounts(), c.text);
  }
}

// The printed order does not follow recording order: OutReject is recorded first yet printed after
// AntiReplay.
TEST_F(EventCountersTest, TextFollowsTheFixedOrderAndResetEmptiesIt) {
  EXPECT_EQ(stats().getAllLogTypesCounts(), "");
  for (int i = 0; i < 12; ++i) stats().recordOutRejectPacket();
  for (int i = 0; i < 3; ++i) stats().recordAntiReplay();
  EXPECT_EQ(stats().getAllLogTypesCounts(), "AntiReplay: 3 OutReject: 12 ");

  // Every counter once: the whole order in one line.
  stats().resetStatistics();
  stats().recordFragmentAttack();
  stats().recordSmallMTU();
  stats().recordAntiReplay();
  stats().recordSpiNotFound();
  stats().recordInSpadNotFound();
  stats().recordOutSpadNotFound();
  // Each of the nine codes raises DecFail once, which is why the full line shows DecFail: 9.
  for (auto code : {VEXA_INVALID_PAYLOAD_TYPE, VEXA_INTEGRITY_ERR, VEXA_BUFFER_NOT_ENOUGH, VEXA_INVALID_NEXT_HEADER,
                    VEXA_INVALID_PAD_LEN, VEXA_INVALID_PAD_BYTE_CONTENT, VEXA_DECRYPT_ERR,
                    VEXA_DECAPSULATED_CHECKAND_FILL_FAIL, VEXA_DECAPSULATED_MATCH_FAIL})
    stats().recordDecapsulateFail(code);
  stats().recordEncapsulateFail();
  stats().recordInRejectPacket();
  stats().recordOutRejectPacket();
  stats().recordDiscardNonIPv4Packet();
  stats().recordNotSecurePacket();
  // Causes are not grouped: DF2 and DF7 follow DecFail directly, and the other causes come after
  // SPINotFound.
  EXPECT_EQ(stats().getAllLogTypesCounts(),
            "AntiReplay: 1 DecFail: 9 DF2: 1 DF7: 1 Fragment: 1 SmallMTU: 1 SPINotFound: 1 DF1: 1 DF3: 1 "
            "DF4: 1 DF5: 1 DF6: 1 DFCheck: 1 DFMatch: 1 EncFail: 1 InSpadNotFound: 1 OutSpadNotFound: 1 "
            "NotSecure: 1 InReject: 1 OutReject: 1 DiscardNonIPv4: 1 ");

  stats().resetStatistics();
  EXPECT_EQ(stats().getAllLogTypesCounts(), "");
}

// addLogTypeCountToResult appends "name: value " and skips a zero count, and the largest 64-bit
// value prints in full.
TEST_F(EventCountersTest, LargeCountsArePlainDecimal) {
  std::string text;
  Statistics::addLogTypeCountToResult(1000000, "EncFail", text);
  Statistics::addLogTypeCountToResult(0, "DF1", text);
  Statistics::addLogTypeCountToResult(18446744073709551615ull, "DF2", text);
  EXPECT_EQ(text, "EncFail: 1000000 DF2: 18446744073709551615 ");
}

// After release, instance() yields a new object whose counters start at zero.
TEST_F(EventCountersTest, ReleaseGivesAFreshInstance) {
  stats().recordNotSecurePacket();
  Statistics::release();
  EXPECT_EQ(stats().getAllLogTypesCounts(), "");
}

// Four threads record 20000 times each, so every counter must reach exactly 80000, including the
// overall and per-cause decapsulation counters.
TEST_F(EventCountersTest, ConcurrentRecordsAreNeverLost) {
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  Statistics& s = stats();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&s] {
      for (int i = 0; i < kEach; ++i) {
        s.recordAntiReplay();
        s.recordDecapsulateFail(VEXA_INTEGRITY_ERR);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.count(Statistics::AntiReplay), uint64_t{kThreads} * kEach);
  EXPECT_EQ(s.count(Statistics::DecFail), uint64_t{kThreads} * kEach);
  EXPECT_EQ(s.count(Statistics::DF2), uint64_t{kThreads} * kEach);
}

}  // namespace
