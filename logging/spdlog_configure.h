#pragma once
// Turns logger configurations into spdlog sinks and asynchronous loggers.
#include <spdlog/async.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/spdlog_config.h"

enum SinkTypes : uint8_t {
  SINK_STDOUT_COLOR_MT = 1,
  SINK_STDOUT_COLOR_ST = 2,
  SINK_BASIC_FILE_ST = 3,
  SINK_BASIC_FILE_MT = 4,
  SINK_ROTATING_FILE_ST = 5,
  SINK_ROTATING_FILE_MT = 6,
  SINK_SYSLOG_MT = 7,
};

struct SinkConfigs {
  uint8_t type = SINK_STDOUT_COLOR_ST;
  std::string pattern = SpdLogConfig::kDefaultPattern;
  std::string path;
  size_t maxSize = size_t{50} << 20;
  size_t maxFiles = 30;
  bool truncate = false;
  std::string syslogAddress;
  uint16_t syslogPort = 514;
};

class SpdLogConfigure {
 public:
  // Rotating file sink, an optional colour console copy and, when enabled, syslog;
  // the logger is registered under `config.name` (a taken name throws spdlog_ex).
  std::shared_ptr<spdlog::logger> addLogger(const SpdLogConfig& config, bool alsoConsole);
  // The syslog sink of `config`, or null (with a line on standard error) if it cannot be made.
  spdlog::sink_ptr addSysLogger(const SpdLogConfig& config);
  // Any unknown kind gives a colour standard-output sink.
  static spdlog::sink_ptr generateSink(const SinkConfigs& configs);
  // Asynchronous logger on the shared thread pool (blocking when the queue is full), with the
  // configured level and flush level, registered by name; the pool is kept alive with it.
  std::shared_ptr<spdlog::logger> generateLogger(const SpdLogConfig& configs,
                                                 const std::vector<spdlog::sink_ptr>& sinks);
  // Drops one logger from the registry and releases its pool reference.
  void dropLogger(const std::string& name);
  void dropAllLoggers();

 private:
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<spdlog::details::thread_pool>> m_pools;
};
