#pragma once
// The engine's calls into the settings loader, the logger set and the traffic
// log filter. The daemon uses the production set; tests replace single entries
// so that nothing touches the machine's own configuration or log files.
#include <functional>
#include <string>

class CPacketFormat;
struct TOLVSetting;

struct EngineServices {
  // False when there is no settings file (the record is left as it was).
  std::function<bool(TOLVSetting& fresh, const std::string& path)> loadSettings;
  // Loads `fresh` and compares it with the engine's copy; the kind of change (0..4).
  std::function<int(TOLVSetting& fresh, TOLVSetting& engineCopy, const std::string& path)> reloadSettings;
  std::function<void()> initLogFilter;
  std::function<void(unsigned workers, bool enabled)> initTrafficLoggers;
  // True when the traffic log filter selects the packet.
  std::function<bool(const CPacketFormat& packet)> traceSelected;

  static EngineServices production();
};

// Throws std::runtime_error when the common loggers cannot be created.
void engineInitLoggers(bool console);
