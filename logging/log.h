#pragma once
// The logging functions every subsystem calls. Each writes one already
// formatted line to a named logger; a logger that does not exist (yet) is
// skipped silently, so libraries and tests may log before the logger set is up.
#include <cstdint>
#include <string>

// spdlog levels: 0 trace, 1 debug, 2 info, 3 warn, 4 err, 5 critical, 6 off.
enum LogLevel : int {
  LOG_TRACE = 0,
  LOG_DEBUG = 1,
  LOG_INFO = 2,
  LOG_WARN = 3,
  LOG_ERR = 4,
  LOG_CRITICAL = 5,
  LOG_OFF = 6,
};

void logCommons(int level, const std::string& text);
void logPolicies(int level, const std::string& text);
void logStatus(int level, const std::string& text);
void logConsole(int level, const std::string& text);
// The traffic logger of one packet worker ("traffics" + index).
void logTraffics(uint32_t worker, int level, const std::string& text);
// Common log at info level; an empty text is not written.
void dlog(const std::string& text);
