/*
 * Manages the daemon's named spdlog loggers and keeps their levels in step with the settings file.
 * instance() builds one process-wide set on first use, with the paths from configure() or the
 * defaults from FilesPathHandler. The constructor sets spdlog's flush interval and thread pool,
 * then starts a file monitor that calls applyLoggerConfig whenever the settings change.
 * initLoggers and initTrafficLoggers create the loggers from their sections, and applyLoggerConfig
 * re-reads the file and resets the levels of whichever groups are marked ready. One recursive
 * mutex guards the settings document and the logger set, so the locked steps can nest.
 */
#include "logging/tolv_logger.h"

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "config/files_path_handler.h"
#include "logging/log.h"

namespace {
// Section names in the settings file: each logger takes its level and options from one of these.
const std::string kCommonSection = "Tolv_Common_Log";
const std::string kPoliciesSection = "Tolv_Policies_Log";
const std::string kStatusSection = "Tolv_Status_Log";
const std::string kTrafficsSection = "Tolv_Traffics_Log";
// A banner of 140 underscores, written before each "Start ..." line so that restarts stand out in
// the log files.
const std::string kRule(140, '_');

// Paths stored by configure() and read once, when instance() first runs; the mutex orders a
// configure() against that first read.
struct InstancePaths {
  std::mutex mutex;
  std::string logDirectory;
  std::string settingsFile;
  bool configured = false;
};

InstancePaths& instancePaths() {
  static InstancePaths paths;
  return paths;
}

// Ensures file names can be appended directly, e.g. "logs" becomes "logs/"; an empty directory
// stays empty, so log files then land in the working directory.
std::string withSlash(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory.push_back('/');
  return directory;
}

// Creates spdlog's registry before anything of ours, so it is destroyed after us at exit.
const std::string& afterRegistry(const std::string& path) {
  spdlog::details::registry::instance();
  return path;
}

// The same name is used to create, flush, drop and re-level each traffic logger, e.g. index 2
// gives "traffics2".
std::string trafficName(unsigned index) { return "traffics" + std::to_string(index); }
}  // namespace

// Only effective before the first instance() call, because the paths are read just once there;
// later calls change the stored paths and nothing else.
void TolvLogger::configure(std::string logDirectory, std::string settingsFile) {
  auto& paths = instancePaths();
  std::lock_guard<std::mutex> lock(paths.mutex);
  paths.logDirectory = std::move(logDirectory);
  paths.settingsFile = std::move(settingsFile);
  paths.configured = true;
}

TolvLogger* TolvLogger::instance() {
  // The static initializer runs exactly once, even when several threads call instance() at the
  // same time; later calls return the cached pointer.
  static TolvLogger* const logger = [] {
    auto& paths = instancePaths();
    std::lock_guard<std::mutex> lock(paths.mutex);
    // Without a prior configure(), the production logs directory and client-side option file are
    // used.
    if (!paths.configured) {
      paths.logDirectory = FilesPathHandler::getLogsDirectory();
      paths.settingsFile = FilesPathHandler::getOptionFileName(FilesPathHandler::CLIENT_SIDE);
    }
    // Destroyed at exit, before spdlog's registry (which the constructor creates first).
    static TolvLogger instance(paths.logDirectory, paths.settingsFile);
    return &instance;
  }();
  return logger;
}

// Members initialise in declaration order, so m_settingsFile is set before m_configFile reads it,
// and m_monitor is built last, after everything its callback touches.
TolvLogger::TolvLogger(std::string logDirectory, std::string settingsFile, std::chrono::milliseconds monitorInterval)
    : m_logDirectory(withSlash(std::move(logDirectory))),
      m_settingsFile(std::move(settingsFile)),
      m_configFile(afterRegistry(m_settingsFile)),
      m_monitor(m_settingsFile, monitorInterval) {
  // Buffered lines are written out at least every 10 seconds. The async thread pool (queue of 1024
  // messages, one worker thread) must exist before initLoggers creates any logger.
  spdlog::flush_every(std::chrono::seconds(10));
  spdlog::init_thread_pool(1024, 1);
  // A change to the settings file re-applies the levels, and monitor errors go to the common log.
  m_monitor.start([this] { applyLoggerConfig(); },
                  [](const std::string& message) { logCommons(LOG_ERR, message); });
}

TolvLogger::~TolvLogger() {
  // The monitor is stopped first, so its callback cannot run applyLoggerConfig while the loggers
  // are being dropped.
  m_monitor.stop();
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  dropTrafficLoggersLocked();
  // The spdlog registry is global and logger names are shared. A set that never ran initLoggers
  // leaves "common", "policies", "status" and "console" alone, so destroying an independent set
  // does not drop another set's loggers.
  if (m_ownsMainLoggers) {
    for (const char* name : {"common", "policies", "status", "console"}) {
      if (auto logger = spdlog::get(name)) logger->flush();
      m_configure.dropLogger(name);
    }
  }
}

void TolvLogger::initLoggers(bool console) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  try {
    auto& file = m_configFile.option();
    // Set before any logger is built, so that loggers created before a failure are still dropped
    // by the destructor.
    m_ownsMainLoggers = true;
    m_configure.addLogger(SpdLogConfig::build(file, kCommonSection, "common", m_logDirectory + "tolv.log"), false);
    m_configure.addLogger(
        SpdLogConfig::build(file, kPoliciesSection, "policies", m_logDirectory + "tolv_policies.log"), false);

    SpdLogConfig consoleConfig;
    consoleConfig.name = "console";
    consoleConfig.level = LOG_INFO;
    SinkConfigs consoleSink;
    consoleSink.type = SINK_STDOUT_COLOR_ST;
    consoleSink.pattern = SpdLogConfig::kConsolePattern;
    m_configure.generateLogger(consoleConfig, {SpdLogConfigure::generateSink(consoleSink)});

    m_configure.addLogger(SpdLogConfig::build(file, kStatusSection, "status", m_logDirectory + "tolv_status.log"),
                          console);
  } catch (const std::runtime_error&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }

  // The banners are logged at critical so that they appear whatever level the settings file sets.
  logCommons(LOG_CRITICAL, kRule);
  logCommons(LOG_CRITICAL, "Start TOLV Common Log");
  logStatus(LOG_CRITICAL, kRule);
  logStatus(LOG_CRITICAL, "Start TOLV Status Logs");
  logPolicies(LOG_CRITICAL, kRule);
  logPolicies(LOG_CRITICAL, "Start TOLV Apply Policies Logs");

  // The flag must be set before applyLoggerConfig, or the main loggers' levels would be skipped.
  // The recursive mutex lets that call re-lock m_mutex, which is already held here.
  m_mainReady = true;
  applyLoggerConfig();
}

void TolvLogger::dropTrafficLoggersLocked() {
  // Cleared first, so applyLoggerConfig skips the traffic loggers until a new set is complete.
  m_trafficReady = false;
  for (unsigned i = 0; i < m_trafficCount; ++i) {
    // Each logger is flushed before it is dropped, so lines still buffered reach its file.
    if (auto logger = spdlog::get(trafficName(i))) logger->flush();
    m_configure.dropLogger(trafficName(i));
  }
}

void TolvLogger::initTrafficLoggers(uint8_t count, bool flag) {
  // The loggers exist whatever the traffic-logging switch says, so it can be turned on live.
  (void)flag;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // This must run while m_trafficCount still holds the old count. For example, going from 4
  // loggers to 2 drops traffics0 to traffics3, then creates traffics0 and traffics1.
  dropTrafficLoggersLocked();
  m_trafficCount = count;
  try {
    for (unsigned i = 0; i < count; ++i) {
      // For example, index 0 writes to <logDirectory>tolv_traffics0.log.
      const std::string path = m_logDirectory + "tolv_traffics" + std::to_string(i) + ".log";
      auto logger =
          m_configure.addLogger(SpdLogConfig::build(m_configFile.option(), kTrafficsSection, trafficName(i), path),
                                false);
      logger->log(spdlog::level::critical, kRule);
      logger->log(spdlog::level::critical, fmt::format("Start TOLV Traffic[{}] Log", i));
    }
  } catch (const std::exception& e) {
    std::cout << fmt::format("Failed to initialize traffic logger: {}", e.what()) << std::endl;
    // The process ends here, and m_trafficReady is left false.
    std::exit(EXIT_FAILURE);
  }
  m_trafficReady = true;
}

void TolvLogger::applyLoggerConfig() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // When the file cannot be reloaded, every level stays as it was and only the error is logged.
  if (!m_configFile.reload()) {
    logCommons(LOG_ERR, "Option file could not be found, so all configurations set up default.");
    return;
  }
  // "console" is not in this list, so its level stays at the INFO set in initLoggers.
  if (m_mainReady) {
    applyLogLevelLocked("common", kCommonSection);
    applyLogLevelLocked("policies", kPoliciesSection);
    applyLogLevelLocked("status", kStatusSection);
  }
  if (m_trafficReady) {
    for (unsigned i = 0; i < m_trafficCount; ++i) applyLogLevelLocked(trafficName(i), kTrafficsSection);
  }
  logCommons(LOG_CRITICAL, "Option file applied successfully.");
}

void TolvLogger::applyLogLevel(const std::string& name, const std::string& section) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  applyLogLevelLocked(name, section);
}

void TolvLogger::applyLogLevelLocked(const std::string& name, const std::string& section) {
  auto logger = spdlog::get(name);
  if (!logger) return;
  // Only the level is read from the built config, which is why an empty file path is passed.
  const SpdLogConfig config = SpdLogConfig::build(m_configFile.option(), section, name, "");
  // The numeric level from the settings is cast straight to spdlog's enum, which relies on the two
  // numberings agreeing.
  logger->set_level(static_cast<spdlog::level::level_enum>(config.level));
}

// Any exception during the lookup is reported on standard output, and null is returned instead of
// propagating it.
std::shared_ptr<spdlog::logger> getLogger(const std::string& name) {
  try {
    auto logger = spdlog::get(name);
    if (!logger) throw std::runtime_error("Empty logger exception");
    return logger;
  } catch (const std::exception& e) {
    std::cout << "Error in get logger:[" << e.what() << "]" << std::endl;
  } catch (...) {
    std::cout << "Unknown Error in get logger" << std::endl;
  }
  return nullptr;
}
