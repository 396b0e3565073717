#include "utils/portability.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

void ignoreSignal(int) {}

// '#' in `shape` stands for one digit; every other character must match itself.
bool hasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '#' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// A signal interrupting nanosleep must not cut the sleep short. Only a lower
// bound is checked: the sleep may take longer on a loaded machine, never less.
TEST(PortabilityTest, SleepResumesAfterSignals) {
  struct sigaction action {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: nanosleep returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<bool> done{false};
  const pthread_t sleeper = pthread_self();
  std::thread interrupter([&] {
    for (int i = 0; i < 100 && !done; ++i) {
      pthread_kill(sleeper, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  Sleep(400);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(elapsed, std::chrono::milliseconds(400));
}

TEST(PortabilityTest, CriticalSectionExcludes) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 100000; ++i) {
      EnterCriticalSection(&section);
      ++counter;
      LeaveCriticalSection(&section);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  DeleteCriticalSection(&section);
  EXPECT_EQ(counter, 200000);
}

TEST(PortabilityTest, DateAndTimeTexts) {
  char date[9];
  char time[9];
  EXPECT_EQ(_strdate(date), date);
  EXPECT_EQ(_strtime(time), time);
  EXPECT_TRUE(hasShape(date, "##/##/##")) << date;
  EXPECT_TRUE(hasShape(time, "##:##:##")) << time;
}

}  // namespace
