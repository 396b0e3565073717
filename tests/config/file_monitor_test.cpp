/*
 * Drives a FileMonitor on one file and counts its callbacks. The tests check that it reports each
 * new modification time once and ignores both the first sighting and a re-created file. They also
 * check that it runs one watcher however often it is started, and that it stops, even from its own
 * callback. Waits use checkCount, so an absent report is judged only after whole checks have run.
 */
#include "config/file_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/config/temp_dir.h"

namespace {
using namespace std::chrono_literals;

// Polls `condition` for up to ten seconds; a correct monitor gets there in milliseconds.
template <typename Condition>
bool eventually(Condition condition) {
  // 2000 tries of 5 ms give the ten seconds, with one last check after the loop.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class FileMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(m_path, "x");
    // A fixed stamp before start gives later stamps, such as m_base + 10, a known distinct base.
    setModificationTime(m_path, m_base);
  }
  void start() {
    m_monitor.start([this] { ++m_changes; }, [this](const std::string&) { ++m_errors; });
  }
  // Waits until the watcher has finished `count` more checks than now.
  bool moreChecks(uint64_t count) {
    // The target is counted from now, so checks already done do not count.
    const uint64_t target = m_monitor.checkCount() + count;
    return eventually([&] { return m_monitor.checkCount() >= target; });
  }

  TempDir m_dir;
  const std::string m_path = m_dir.file("watched.ini");
  const std::time_t m_base = 1600000000;
  std::atomic<int> m_changes{0};
  std::atomic<int> m_errors{0};
  // Declared after the counters and the path, so it is destroyed before them and its callbacks
  // never outlive what they touch.
  FileMonitor m_monitor{m_path, 10ms};
};

TEST_F(FileMonitorTest, EachNewTimeStampIsReportedOnce) {
  start();
  // Two finished checks ensure the first sighting has happened before the count is read.
  ASSERT_TRUE(moreChecks(2));
  EXPECT_EQ(m_changes, 0) << "the first sight of the file is no change";

  setModificationTime(m_path, m_base + 10);
  ASSERT_TRUE(eventually([&] { return m_changes == 1; }));
  setModificationTime(m_path, m_base + 20);
  ASSERT_TRUE(eventually([&] { return m_changes == 2; }));

  // Rewritten within the same second: the time stamp is unchanged, so nothing is seen.
  writeFile(m_path, "rewritten");
  // Putting back the same stamp stands for a rewrite within one second.
  setModificationTime(m_path, m_base + 20);
  ASSERT_TRUE(moreChecks(3));
  EXPECT_EQ(m_changes, 2);
  EXPECT_EQ(m_errors, 0);
}

TEST_F(FileMonitorTest, RecreatedFileIsReArmedSilently) {
  start();
  ASSERT_TRUE(moreChecks(2));
  boost::filesystem::remove(m_path);
  ASSERT_TRUE(moreChecks(2));

  writeFile(m_path, "again");
  setModificationTime(m_path, m_base + 100);
  // The stamp differs from the last one seen, yet re-creation alone must stay unreported.
  ASSERT_TRUE(moreChecks(3));
  EXPECT_EQ(m_changes, 0) << "re-creation alone is not reported";

  setModificationTime(m_path, m_base + 200);
  ASSERT_TRUE(eventually([&] { return m_changes == 1; }));
  EXPECT_EQ(m_errors, 0);
}

TEST_F(FileMonitorTest, SecondStartRunsNoSecondWatcher) {
  start();
  start();
  ASSERT_TRUE(moreChecks(2));
  setModificationTime(m_path, m_base + 5);
  ASSERT_TRUE(eventually([&] { return m_changes >= 1; }));
  ASSERT_TRUE(moreChecks(3));
  // A second watcher would raise the count to 2.
  EXPECT_EQ(m_changes, 1) << "two watchers would each report the change";
}

TEST_F(FileMonitorTest, StopEndsWatchingAndStartResumes) {
  start();
  ASSERT_TRUE(moreChecks(1));
  m_monitor.stop();
  EXPECT_FALSE(m_monitor.isRunning());
  const uint64_t checks = m_monitor.checkCount();
  setModificationTime(m_path, m_base + 5);
  std::this_thread::sleep_for(50ms);
  // No checks may be counted while stopped, even though the stamp changed.
  EXPECT_EQ(m_monitor.checkCount(), checks);
  EXPECT_EQ(m_changes, 0);

  start();
  ASSERT_TRUE(moreChecks(2));
  setModificationTime(m_path, m_base + 9);
  EXPECT_TRUE(eventually([&] { return m_changes == 1; }));
}

TEST_F(FileMonitorTest, CallbackMayStopItsOwnMonitor) {
  // The callback calls stop() from the watcher's own context, and no error callback is given.
  m_monitor.start([this] { m_monitor.stop(); ++m_changes; }, nullptr);
  ASSERT_TRUE(moreChecks(1));
  setModificationTime(m_path, m_base + 5);
  ASSERT_TRUE(eventually([&] { return !m_monitor.isRunning(); }));
  // The callback counts after its own stop() has returned.
  EXPECT_TRUE(eventually([&] { return m_changes == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(m_changes.load(), 1);
}

}  // namespace
