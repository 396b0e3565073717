/*
 * Implements an event as a mutex, a condition variable and a signalled_ flag. While autoReset_
 * holds, the waiter that consumes the flag clears it again; shutdown() clears autoReset_, so the
 * flag stays set and every later wait returns at once.
 */
#include "vexa/engine/event.h"

void Event::set() {
  bool autoReset;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = true;
    autoReset = autoReset_;
  }
  // Auto-reset wakes only one waiter, since that waiter clears the flag again.
  if (autoReset) {
    condition_.notify_one();
  } else {
    condition_.notify_all();
  }
}

void Event::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait(lock, [this] { return signalled_; });
  if (autoReset_) signalled_ = false;
}

bool Event::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!condition_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
  if (autoReset_) signalled_ = false;
  return true;
}

void Event::shutdown() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = true;
    autoReset_ = false;
  }
  condition_.notify_all();
}

bool Event::isShutdown() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return !autoReset_;
}
