#pragma once
// The daemon's named asynchronous loggers: "common", "policies", "status",
// "console" and "traffics<i>" per packet worker, configured from their sections
// of the settings file; levels follow the file while the daemon runs.
#include <spdlog/logger.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "config/file_monitor.h"
#include "logging/spdlog_config.h"
#include "logging/spdlog_configure.h"

class TolvLogger {
 public:
  // The process-wide logger set; created on first use with the paths given to
  // `configure`, or the production logs directory and settings file.
  static TolvLogger* instance();
  // Paths for the process-wide instance; effective only before its first use.
  static void configure(std::string logDirectory, std::string settingsFile);

  // An independent logger set (tests): files under `logDirectory`, settings from
  // `settingsFile`, which is polled every `monitorInterval` for level changes.
  TolvLogger(std::string logDirectory, std::string settingsFile,
             std::chrono::milliseconds monitorInterval = std::chrono::milliseconds(1000));
  // Stops the monitor and drops the loggers this set created.
  ~TolvLogger();
  TolvLogger(const TolvLogger&) = delete;
  TolvLogger& operator=(const TolvLogger&) = delete;

  // Creates common, policies, console and status (status also on the console when
  // `console`). Throws std::runtime_error when a logger cannot be made.
  void initLoggers(bool console);
  // Replaces the traffic loggers by `count` new ones. A failure ends the process
  // (the workers cannot run without their logs).
  void initTrafficLoggers(uint8_t count, bool flag);
  // Re-reads the settings file and re-applies every logger's level.
  void applyLoggerConfig();
  // Sets the level of logger `name` (if it exists) from `section`.
  void applyLogLevel(const std::string& name, const std::string& section);

  bool mainLoggersReady() const { return m_mainReady.load(); }
  bool trafficLoggersReady() const { return m_trafficReady.load(); }
  uint8_t trafficLoggerCount() const { return m_trafficCount.load(); }
  const std::string& logDirectory() const { return m_logDirectory; }
  const std::string& settingsFile() const { return m_settingsFile; }
  // Checks the settings monitor has completed (its first check arms it).
  uint64_t settingsChecks() const { return m_monitor.checkCount(); }

 private:
  void applyLogLevelLocked(const std::string& name, const std::string& section);
  void dropTrafficLoggersLocked();

  const std::string m_logDirectory;
  const std::string m_settingsFile;
  std::recursive_mutex m_mutex;  // the settings document and the logger set
  SpdLogConfigFile m_configFile;
  SpdLogConfigure m_configure;
  std::atomic<bool> m_mainReady{false};
  std::atomic<bool> m_trafficReady{false};
  std::atomic<uint8_t> m_trafficCount{0};
  bool m_ownsMainLoggers = false;
  FileMonitor m_monitor;
};

// The logger registered as `name`, or null (with a line on standard output).
std::shared_ptr<spdlog::logger> getLogger(const std::string& name);
