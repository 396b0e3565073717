#pragma once
// One logger's configuration, read from its section of the settings file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "config/ini_option.h"

// The settings file as the logger set reads it; remembers whether the last read worked.
class SpdLogConfigFile {
 public:
  explicit SpdLogConfigFile(std::string path);
  // Re-reads the file; false (and an empty document) when it cannot be read.
  bool reload();
  bool loaded() const { return m_loaded; }
  const std::string& path() const { return m_option.path(); }
  IniOption& option() { return m_option; }

 private:
  IniOption m_option;
  bool m_loaded = false;
};

struct SpdLogConfig {
  static constexpr const char* kDefaultPattern = "[%Y.%m.%d-%T.%e|%L]: %v";
  static constexpr const char* kConsolePattern = "[%Y-%m-%d  %T.%e|%L]: %v";

  std::string name;
  std::string path;
  size_t size = size_t{50} << 20;  // bytes per file
  size_t purgeCount = 30;
  size_t queueSize = 1024;
  int flushInterval = 10;  // seconds
  std::string pattern = kDefaultPattern;
  int level = 4;
  int flushLevel = 4;
  bool syslogEnable = false;  // the section's and "NetMonitor"'s switches together
  std::string syslogAddress;
  uint16_t syslogPort = 514;

  // Reads `section`; values that are absent, unreadable or unusable take the defaults above.
  static SpdLogConfig read(SystemOption& file, const std::string& section, const std::string& name,
                           const std::string& defaultPath);
  // As `read`, then applies the global side of the configuration: a flush interval
  // other than 10 s re-sets the periodic flush, a queue size other than 1024 re-creates
  // the shared thread pool.
  static SpdLogConfig build(SystemOption& file, const std::string& section, const std::string& name,
                            const std::string& defaultPath);
};

// "off" 6, "critical" 5, "err" 4, "warn" 3, "info" 2, "debug" 1, "trace" 0; anything else 4.
int levelFromName(const std::string& name);
