#include "config/file_monitor.h"

#include <boost/filesystem.hpp>
#include <ctime>
#include <exception>

namespace {
// A throwing error handler must not take the watcher thread down with it.
void reportError(const std::function<void(std::string)>& onError, const std::string& message) {
  if (!onError) return;
  try {
    onError(message);
  } catch (...) {
  }
}
}  // namespace

FileMonitor::FileMonitor(std::string path, const std::chrono::milliseconds& interval)
    : m_path(std::move(path)), m_interval(interval) {}

// A callback must not destroy its own monitor: the watcher still uses it after the callback.
FileMonitor::~FileMonitor() { stop(); }

void FileMonitor::start(const std::function<void()>& onChange,
                        const std::function<void(std::string)>& onError) {
  std::lock_guard<std::mutex> control(m_controlMutex);
  if (m_running.exchange(true)) return;
  if (m_thread.joinable()) m_thread.join();
  m_thread = std::thread(&FileMonitor::watch, this, onChange, onError);
}

void FileMonitor::stop() {
  {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_running = false;
  }
  m_wake.notify_all();
  std::thread watcher;
  {
    std::lock_guard<std::mutex> control(m_controlMutex);
    // A callback that stops its own monitor cannot join itself; the thread ends
    // after the callback returns and is joined by the next start or the destructor.
    if (m_thread.get_id() == std::this_thread::get_id()) return;
    watcher = std::move(m_thread);
  }
  // Joined outside the lock: the callback being waited for may itself call stop().
  if (watcher.joinable()) watcher.join();
}

bool FileMonitor::waitInterval() {
  std::unique_lock<std::mutex> lock(m_wakeMutex);
  return !m_wake.wait_for(lock, m_interval, [this] { return !m_running.load(); });
}

void FileMonitor::watch(std::function<void()> onChange, std::function<void(std::string)> onError) {
  std::time_t lastWrite = 0;
  bool initialised = false;
  while (m_running) {
    if (!waitInterval()) break;
    try {
      boost::system::error_code error;
      const bool exists = boost::filesystem::exists(m_path, error);
      if (error || !exists) {
        initialised = false;
      } else {
        if (!initialised) {
          lastWrite = boost::filesystem::last_write_time(m_path);
          initialised = true;
        }
        const std::time_t current = boost::filesystem::last_write_time(m_path);
        if (current != lastWrite) {
          lastWrite = current;
          if (onChange) onChange();
        }
      }
    } catch (const std::exception& e) {
      initialised = false;
      reportError(onError, "Error on monitor '" + m_path + "': " + e.what());
    } catch (...) {
      initialised = false;
      reportError(onError, "Unknown error while monitor '" + m_path + "'.");
    }
    ++m_checks;
  }
}
