/*
 * Reads one logger's settings from its section into an SpdLogConfig, keeping each default when a
 * value is absent or unusable. build also pushes the flush interval and queue size into spdlog's
 * global state. SpdLogConfigFile wraps the settings file and records whether its last reload
 * succeeded.
 */
#include "logging/spdlog_config.h"

#include <spdlog/async.h>
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <utility>

namespace {
constexpr int kMaxRotatedFiles = 200000;  // the rotating sink refuses more
}

SpdLogConfigFile::SpdLogConfigFile(std::string path) : m_option(std::move(path)) { reload(); }

bool SpdLogConfigFile::reload() {
  m_loaded = m_option.reload();
  return m_loaded;
}

// Matching is exact and case-sensitive, so "ERR" or "warning" fall back to 4 (err).
int levelFromName(const std::string& name) {
  static const std::array<std::pair<const char*, int>, 7> kLevels = {{
      {"off", 6}, {"critical", 5}, {"err", 4}, {"warn", 3}, {"info", 2}, {"debug", 1}, {"trace", 0}}};
  for (const auto& [text, level] : kLevels)
    if (name == text) return level;
  return 4;
}

SpdLogConfig SpdLogConfig::read(SystemOption& file, const std::string& section, const std::string& name,
                                const std::string& defaultPath) {
  SpdLogConfig config;
  config.name = name;
  config.path = file.getStringValue(section, "Path", defaultPath);
  if (config.path.empty()) config.path = defaultPath;

  // Sizes and counts that cannot work (zero, negative, beyond the sink's limits) keep their defaults,
  // so a bad value never costs the daemon its log.
  const int sizeMiB = file.getLongValue(section, "Size", 50);
  // The setting is in MiB: 50 gives 50 << 20 = 52428800 bytes. The upper bound of 1 << 20 MiB
  // keeps the result within 2^40 bytes.
  if (sizeMiB > 0 && sizeMiB <= (1 << 20)) config.size = static_cast<size_t>(sizeMiB) << 20;
  const int purge = file.getLongValue(section, "PurgeCount", 30);
  if (purge >= 0 && purge <= kMaxRotatedFiles) config.purgeCount = static_cast<size_t>(purge);
  const int queue = file.getLongValue(section, "QueueSize", 1024);
  if (queue > 0) config.queueSize = static_cast<size_t>(queue);
  const int flush = file.getLongValue(section, "FlushInterval", 10);
  if (flush > 0) config.flushInterval = flush;

  config.pattern = file.getStringValue(section, "Pattern", kDefaultPattern);
  config.level = levelFromName(file.getStringValue(section, "Level", "err"));
  config.flushLevel = levelFromName(file.getStringValue(section, "FlushLevel", "err"));

  // Syslog needs both switches. The section's own "syslogEnable" decides whether the "NetMonitor"
  // keys are read at all; without it, syslogEnable stays false.
  const bool ownSwitch = file.getBoolValue(section, "syslogEnable", false);
  if (ownSwitch) {
    config.syslogEnable = file.getBoolValue("NetMonitor", "SyslogEnable", false);
    config.syslogAddress = file.getStringValue("NetMonitor", "SyslogIPAdress", "");
    const int port = file.getLongValue("NetMonitor", "DestinationPort", 514);
    if (port > 0 && port <= 65535) config.syslogPort = static_cast<uint16_t>(port);
  }
  return config;
}

SpdLogConfig SpdLogConfig::build(SystemOption& file, const std::string& section, const std::string& name,
                                 const std::string& defaultPath) {
  SpdLogConfig config = read(file, section, name, defaultPath);
  // Only values that differ from the defaults touch global state. init_thread_pool replaces the
  // pool that later generateLogger calls pick up.
  if (config.flushInterval != 10) spdlog::flush_every(std::chrono::seconds(config.flushInterval));
  if (config.queueSize != 1024) spdlog::init_thread_pool(config.queueSize, 1);
  return config;
}
