#pragma once
#include <chrono>
#include <string>
#include <thread>

#include "tests/config/temp_dir.h"

// Polls `condition` for up to ten seconds (asynchronous loggers, file monitors).
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

inline bool fileEventuallyContains(const std::string& path, const std::string& text) {
  return eventually([&] { return readFile(path).find(text) != std::string::npos; });
}
