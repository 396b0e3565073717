/*
 * Builds the production set of engine services. Each entry is a lambda that forwards to the real
 * settings loader, the logger singleton or the log filter singleton, so the engine calls through
 * EngineServices and a test can replace any single entry.
 */
#include "vexa/engine/engine_services.h"

#include "config/tolv_setting.h"
#include "logging/log_filter.h"
#include "logging/tolv_logger.h"

EngineServices EngineServices::production() {
  EngineServices services;
  services.loadSettings = [](TOLVSetting& fresh, const std::string& path) { return loadTolvConfigFile(fresh, path); };
  services.reloadSettings = [](TOLVSetting& fresh, TOLVSetting& engineCopy, const std::string& path) {
    return reloadTolvConfigFile(fresh, engineCopy, path);
  };
  services.initLogFilter = [] { LogFilter::instance()->initLogFilter(); };
  services.initTrafficLoggers = [](unsigned workers, bool enabled) {
    // The worker count is narrowed to uint8_t for the logger call.
    TolvLogger::instance()->initTrafficLoggers(static_cast<uint8_t>(workers), enabled);
  };
  services.traceSelected = [](const CPacketFormat& packet) { return LogFilter::instance()->find(packet); };
  return services;
}

void engineInitLoggers(bool console) { TolvLogger::instance()->initLoggers(console); }
