#pragma once
// The engine's tunable values from section "TOLV" of the settings file.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class SystemOption;

// Receive buffer of the kernel packet queue's socket. Too small a buffer loses
// packets in the kernel under load (the socket overflows before the capture
// thread reads), so the default is generous; values outside the range fall back to it.
inline constexpr const char* kQueueReceiveBufferKey = "QueueReceiveBuffer";
inline constexpr uint32_t kQueueReceiveBufferDefault = 8u << 20;
inline constexpr uint32_t kQueueReceiveBufferMin = 64u << 10;
inline constexpr uint32_t kQueueReceiveBufferMax = 256u << 20;

// Minutes a tunnel client may stay silent before the daily collection releases
// its address binding and virtual IP. Values outside the range fall back to the default.
inline constexpr const char* kIdleClientMinutesKey = "IdleClientMinutes";
inline constexpr uint32_t kDefaultIdleClientMinutes = 24 * 60;
inline constexpr uint32_t kIdleClientMinutesMin = 1;
inline constexpr uint32_t kIdleClientMinutesMax = 366 * 24 * 60;

// Field widths and order are fixed; addresses and the port are host order here.
// The engine's own copy holds them in network order.
struct TOLVSetting {
  uint16_t driverType = 0;
  uint16_t tcpMss = 0;  // 0: no clamping
  uint16_t cpuCore = 0;  // 0: not set
  uint16_t vexaPort = 999;
  uint32_t virtualIP = 0x0AFC0000;        // 10.252.0.0
  uint32_t virtualIPSubnet = 0xFFFC0000;  // 255.252.0.0
  std::array<uint32_t, 8> patIPs{};       // at most 7 filled, the last slot stays 0
  std::array<uint32_t, 16> serverIPs{};   // no key fills it
  bool dynamicPort = false;
  bool cacheStatus = true;
  bool statisticsEnable = true;
  bool loggingTraffics = false;
  bool alloyLoggingTraffics = false;
  uint8_t addPolicyLogType = 3;  // 1 Off, 2 Minimum, 3 Full
  uint32_t queueReceiveBuffer = kQueueReceiveBufferDefault;  // bytes
  uint32_t idleClientMinutes = kDefaultIdleClientMinutes;
  // Prometheus text file rewritten at every status line; empty: none.
  std::string metricsFile;
};

// A value the loader did not take as written: its key and what was used instead.
struct SettingRejection {
  std::string key;
  std::string text;
};

// Section "TOLV" key of the metrics file; an absolute path or nothing.
inline constexpr const char* kMetricsFileKey = "MetricsFile";

// What a reload found first (only one kind is reported per reload).
enum TolvConfigChange : int {
  TOLV_CHANGE_NONE = 0,
  TOLV_CHANGE_SERVICE_POLICY = 1,
  TOLV_CHANGE_MSS_PAT = 2,
  TOLV_CHANGE_LOGGING_TRAFFICS = 3,
  TOLV_CHANGE_POLICY_LOG_TYPE = 4,
};

// The settings file (client side); empty when `mustExist` and it is not accessible.
std::optional<std::string> getConfigPath(bool mustExist);

// False when there is no settings file; the record is then left untouched.
// Keys that are absent or rejected take the key table's values, silently.
bool loadTolvConfigFile(TOLVSetting& setting);
bool loadTolvConfigFile(TOLVSetting& setting, const std::string& path);
// Loads from an open settings document; with `rejected`, also says which values
// it did not take and why (the configuration check). Always true.
bool loadTolvConfigFile(TOLVSetting& setting, SystemOption& file, std::vector<SettingRejection>* rejected);

// Loads `fresh` and compares it with the engine's copy (network order), returning
// the first kind of change found. Acting on "UpdateServicePolicy" writes it back as
// false and takes the new server table into `engineCopy`.
int reloadTolvConfigFile(TOLVSetting& fresh, TOLVSetting& engineCopy);
int reloadTolvConfigFile(TOLVSetting& fresh, TOLVSetting& engineCopy, const std::string& path);

// Fills the free slots of `patIPs` from a list of dotted addresses; with
// `skipped`, says which pieces were not taken and why.
void patConfigs(const std::string& list, const std::string& separator, TOLVSetting& setting,
                std::vector<std::string>* skipped = nullptr);
