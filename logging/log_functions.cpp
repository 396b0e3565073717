/*
 * Routes each subsystem's lines to a logger looked up by name in spdlog's registry, skipping
 * invalid levels and loggers that are not registered.
 */
#include "logging/log.h"

#include <spdlog/spdlog.h>

namespace {
void logTo(const std::string& name, int level, const std::string& text) {
  // Only real message levels: anything else would index past spdlog's level names.
  if (level < LOG_TRACE || level > LOG_CRITICAL) return;
  // The lookup runs on every call, so a logger registered or dropped later takes effect from the
  // next line.
  auto logger = spdlog::get(name);
  if (!logger) return;
  logger->log(static_cast<spdlog::level::level_enum>(level), text);
}
}  // namespace

void logCommons(int level, const std::string& text) { logTo("common", level, text); }
void logPolicies(int level, const std::string& text) { logTo("policies", level, text); }
void logStatus(int level, const std::string& text) { logTo("status", level, text); }
void logConsole(int level, const std::string& text) { logTo("console", level, text); }
void logTraffics(uint32_t worker, int level, const std::string& text) {
  // Worker 3 writes to "traffics3".
  logTo("traffics" + std::to_string(worker), level, text);
}
void dlog(const std::string& text) {
  if (!text.empty()) logCommons(LOG_INFO, text);
}
