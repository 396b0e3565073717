#pragma once
// Auto-reset event: one set wakes one waiter. After shutdown() every wait
// returns at once, which is how the engine's threads are told to leave.
#include <chrono>
#include <condition_variable>
#include <mutex>

class Event {
 public:
  void set();
  void wait();
  // Like wait(), but gives up after `timeout`; true if the event was signalled.
  bool waitFor(std::chrono::milliseconds timeout);
  void shutdown();
  bool isShutdown() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
  bool autoReset_ = true;
};
