#pragma once
// Polls one file's modification time (whole seconds) and reports each new
// time stamp seen after the first check. A file that disappears and comes
// back is re-armed silently: its reappearance alone is not reported.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class FileMonitor {
 public:
  FileMonitor(std::string path, const std::chrono::milliseconds& interval);
  ~FileMonitor();
  FileMonitor(const FileMonitor&) = delete;
  FileMonitor& operator=(const FileMonitor&) = delete;

  // Callbacks run on the watcher thread. A second start while running does nothing.
  void start(const std::function<void()>& onChange, const std::function<void(std::string)>& onError);
  // Returns once the watcher thread has ended (at once when called from a callback).
  void stop();

  bool isRunning() const { return m_running.load(); }
  // Number of checks completed since construction; lets callers wait for the watcher.
  uint64_t checkCount() const { return m_checks.load(); }

 private:
  void watch(std::function<void()> onChange, std::function<void(std::string)> onError);
  // Sleeps one interval; false when stopped meanwhile.
  bool waitInterval();

  std::atomic<bool> m_running{false};
  std::atomic<uint64_t> m_checks{0};
  const std::string m_path;
  const std::chrono::milliseconds m_interval;
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
  std::mutex m_controlMutex;  // guards m_thread between concurrent start/stop calls
  std::thread m_thread;
};
