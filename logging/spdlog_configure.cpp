/*
 * Builds each logger from its configuration. addLogger assembles a rotating file sink, an optional
 * console sink and an optional syslog sink through generateSink, then generateLogger wraps them in
 * an asynchronous logger and registers it. The thread pool each logger uses is kept in m_pools
 * under the logger's name, guarded by m_mutex, until dropLogger or dropAllLoggers releases it.
 */
#include "logging/spdlog_configure.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <iostream>

#include "logging/syslog_sink.h"

spdlog::sink_ptr SpdLogConfigure::generateSink(const SinkConfigs& configs) {
  spdlog::sink_ptr sink;
  switch (configs.type) {
    case SINK_STDOUT_COLOR_MT:
      sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
      break;
    case SINK_BASIC_FILE_ST:
      sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(configs.path, configs.truncate);
      break;
    case SINK_BASIC_FILE_MT:
      sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(configs.path, configs.truncate);
      break;
    case SINK_ROTATING_FILE_ST:
      sink = std::make_shared<spdlog::sinks::rotating_file_sink_st>(configs.path, configs.maxSize, configs.maxFiles);
      break;
    case SINK_ROTATING_FILE_MT:
      sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(configs.path, configs.maxSize, configs.maxFiles);
      break;
    case SINK_SYSLOG_MT:
      sink = std::make_shared<SyslogSink>(configs.syslogAddress, configs.syslogPort);
      break;
    case SINK_STDOUT_COLOR_ST:
    default:
      sink = std::make_shared<spdlog::sinks::stdout_color_sink_st>();
      break;
  }
  // Every sink gets the pattern from its own SinkConfigs, so the console copy can use
  // kConsolePattern while the file keeps the logger's pattern.
  sink->set_pattern(configs.pattern);
  return sink;
}

spdlog::sink_ptr SpdLogConfigure::addSysLogger(const SpdLogConfig& config) {
  SinkConfigs syslog;
  syslog.type = SINK_SYSLOG_MT;
  syslog.pattern = config.pattern;
  syslog.syslogAddress = config.syslogAddress;
  syslog.syslogPort = config.syslogPort;
  try {
    // The syslog sink's constructor throws on a bad address or a socket failure; catching it here
    // lets the logger start with its other sinks.
    return generateSink(syslog);
  } catch (const std::exception& e) {
    std::cerr << "Cannot create syslog sink: " << e.what() << std::endl;
  }
  return nullptr;
}

std::shared_ptr<spdlog::logger> SpdLogConfigure::addLogger(const SpdLogConfig& config, bool alsoConsole) {
  std::vector<spdlog::sink_ptr> sinks;
  SinkConfigs file;
  file.type = SINK_ROTATING_FILE_MT;
  file.pattern = config.pattern;
  file.path = config.path;
  file.maxSize = config.size;
  file.maxFiles = config.purgeCount;
  // File sink errors are not caught here, so a path that cannot be opened makes addLogger throw.
  sinks.push_back(generateSink(file));
  if (alsoConsole) {
    SinkConfigs console;
    console.type = SINK_STDOUT_COLOR_ST;
    console.pattern = SpdLogConfig::kConsolePattern;
    sinks.push_back(generateSink(console));
  }
  if (config.syslogEnable) {
    if (auto syslog = addSysLogger(config)) sinks.push_back(std::move(syslog));
  }
  return generateLogger(config, sinks);
}

std::shared_ptr<spdlog::logger> SpdLogConfigure::generateLogger(const SpdLogConfig& configs,
                                                                const std::vector<spdlog::sink_ptr>& sinks) {
  auto pool = spdlog::thread_pool();
  // With no global pool yet, one with a 1024-item queue and one worker thread is created.
  if (!pool) {
    spdlog::init_thread_pool(1024, 1);
    pool = spdlog::thread_pool();
  }
  // spdlog's async_logger holds only a weak reference to its pool, so the shared pointer stored in
  // m_pools is what keeps the pool alive if the global one is later replaced.
  auto logger = std::make_shared<spdlog::async_logger>(configs.name, sinks.begin(), sinks.end(), pool,
                                                       spdlog::async_overflow_policy::block);
  logger->set_level(static_cast<spdlog::level::level_enum>(configs.level));
  logger->flush_on(static_cast<spdlog::level::level_enum>(configs.flushLevel));
  // register_logger runs before the pool is recorded, so a duplicate name throws and leaves
  // m_pools unchanged.
  spdlog::register_logger(logger);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pools[configs.name] = std::move(pool);
  return logger;
}

void SpdLogConfigure::dropLogger(const std::string& name) {
  spdlog::drop(name);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pools.erase(name);
}

void SpdLogConfigure::dropAllLoggers() {
  spdlog::drop_all();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pools.clear();
}
