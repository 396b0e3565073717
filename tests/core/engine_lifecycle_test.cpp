#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_fixture.h"

namespace {

using LifecycleTest = EngineFixture;

size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

bool waitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// A restart runs a fresh pass (settings re-read) while the driver stays up; a
// stop then shuts everything down once.
TEST_F(LifecycleTest, RestartRunsANewPassAndStopShutsDown) {
  CapturedLogger common("common");
  writeSettings("CPUCore = 2\nVexaPort = 4500\n");
  std::thread main([this] { CVEXA_Main_Thread(engine_.get()); });
  ASSERT_TRUE(waitUntil([&] { return occurrences(common.text(), "Packet Filtering Started ") == 1; }));
  EXPECT_EQ(engine_->workerCount(), 2u);

  writeSettings("CPUCore = 3\nVexaPort = 4501\n");
  engine_->requestRestart();
  EXPECT_FALSE(engine_->restartRequested);
  EXPECT_EQ(occurrences(common.text(), "Packet Filtering Started "), 2u);
  EXPECT_EQ(engine_->workerCount(), 3u);
  EXPECT_EQ(PROT_PORT.port(), htons(4501));

  // Packets still flow after the restart.
  view->addPacketToQueue(makeFrame(77, 0x0806, arpRequest()));
  EXPECT_TRUE(waitUntil([&] { return driver_.count() == 1; }));

  engine_->Stop_Thread();
  main.join();
  EXPECT_TRUE(engine_->stopped);
  const std::string log = common.text();
  EXPECT_EQ(occurrences(log, "Exit from service"), 1u);
  EXPECT_EQ(occurrences(log, "Enter Destroy "), 2u);
  VEXA_Main_for_safe_quit = nullptr;
}

// A stop that arrives while the engine is still starting is not lost.
TEST_F(LifecycleTest, StopBeforeTheFirstPassEndsTheEngine) {
  CapturedLogger common("common");
  engine_->stopRequested = true;
  std::thread main([this] { CVEXA_Main_Thread(engine_.get()); });
  main.join();
  EXPECT_TRUE(engine_->stopped);
  EXPECT_EQ(occurrences(common.text(), "Packet Filtering Started "), 0u);
  EXPECT_EQ(occurrences(common.text(), "Exit from service"), 1u);
  VEXA_Main_for_safe_quit = nullptr;
}

}  // namespace
