#include "config/tolv_setting.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <unistd.h>

#include <memory>

#include "config/files_path_handler.h"
#include "config/ini_option.h"
#include "config/system_setting.h"
#include "logging/log.h"
#include "utils/ip_utils.h"

namespace {
const std::string kSection = "TOLV";
constexpr size_t kMaxPatAddresses = 7;

// Parses dotted text to host order; false for text inet_aton does not accept.
bool parseAddress(const std::string& text, uint32_t& hostOrder) {
  in_addr parsed{};
  if (text.empty() || inet_aton(text.c_str(), &parsed) == 0) return false;
  hostOrder = ntohl(parsed.s_addr);
  return true;
}

void applyVirtualNetwork(const std::string& addressText, const std::string& maskText, TOLVSetting& setting) {
  uint32_t address = 0;
  uint32_t mask = 0;
  // A missing or unreadable text keeps the previous network rather than becoming 255.255.255.255.
  if (!parseAddress(addressText, address) || !parseAddress(maskText, mask)) return;
  const bool contiguous = mask != 0 && ((~mask >> 1) & mask) == 0;
  const bool usable = address != 0 && address != 0xFFFFFFFFu;
  if (contiguous && usable && (address & mask) == address) {
    setting.virtualIP = address;
    setting.virtualIPSubnet = mask;
  }
}

std::vector<std::string> splitBy(const std::string& list, const std::string& separator) {
  std::vector<std::string> pieces;
  if (separator.empty()) {
    pieces.push_back(list);
    return pieces;
  }
  size_t start = 0;
  for (size_t found = list.find(separator); found != std::string::npos; found = list.find(separator, start)) {
    pieces.push_back(list.substr(start, found - start));
    start = found + separator.size();
  }
  pieces.push_back(list.substr(start));
  return pieces;
}
}  // namespace

std::optional<std::string> getConfigPath(bool mustExist) {
  const std::string path = FilesPathHandler::getOptionFileName(FilesPathHandler::CLIENT_SIDE);
  logCommons(LOG_INFO, fmt::format("Config File Path: {}", path));
  if (mustExist && access(path.c_str(), F_OK) != 0) return std::nullopt;
  return path;
}

void patConfigs(const std::string& list, const std::string& separator, TOLVSetting& setting) {
  size_t stored = 0;
  while (stored < kMaxPatAddresses && setting.patIPs[stored] != 0) ++stored;
  for (const auto& piece : splitBy(list, separator)) {
    if (stored >= kMaxPatAddresses) break;
    const uint32_t address = IpUtils::toIP(piece, HOST_ORDER);
    const uint32_t first = address >> 24;
    const uint32_t last = address & 0xFF;
    if (last == 0 || last == 255 || first == 0) continue;
    setting.patIPs[stored++] = address;
  }
}

bool loadTolvConfigFile(TOLVSetting& setting) {
  const auto path = getConfigPath(true);
  if (!path) return false;
  return loadTolvConfigFile(setting, *path);
}

bool loadTolvConfigFile(TOLVSetting& setting, const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return false;
  const SystemSetting reader(std::make_shared<IniOption>(path));

  const int port = reader.getLongValue(kSection, "VexaPort", -1);
  if (port >= 1 && port <= 65534) setting.vexaPort = static_cast<uint16_t>(port);

  const int mss = reader.getLongValue(kSection, "TCPMSS", -1);
  setting.tcpMss = (mss >= 20 && mss <= 1460) ? static_cast<uint16_t>(mss) : 0;

  const std::string virtualIP = reader.getStringValue(kSection, "VirtualIP", "");
  const std::string virtualSubnet = reader.getStringValue(kSection, "VirtualIPSubnet", "");

  const int cores = reader.getLongValue(kSection, "CPUCore", -1);
  setting.cpuCore = (cores >= 1 && cores <= 64) ? static_cast<uint16_t>(cores) : 0;

  patConfigs(reader.getStringValue(kSection, "PATIP", ""), ",", setting);

  setting.statisticsEnable = reader.getBoolValue(kSection, "StatisticsEnable", true);
  setting.cacheStatus = reader.getBoolValue(kSection, "CacheStatus", true);
  setting.loggingTraffics = reader.getBoolValue(kSection, "LoggingTraffics", false);
  setting.alloyLoggingTraffics = reader.getBoolValue(kSection, "AlloyLoggingTraffics", true);

  // Exact comparison: "minimum" is not "Minimum".
  const std::string logType = reader.getStringValue(kSection, "AddPolicyLogType", "Off");
  setting.addPolicyLogType = logType == "Off" ? 1 : logType == "Minimum" ? 2 : 3;

  const int driver = reader.getLongValue(kSection, "DriverType", -1);
  setting.driverType = (driver >= 0 && driver <= 4) ? static_cast<uint16_t>(driver) : 0;

  setting.dynamicPort = reader.getBoolValue(kSection, "DynamicPort", false);

  const long receiveBuffer = reader.getLongValue(kSection, kQueueReceiveBufferKey, -1);
  setting.queueReceiveBuffer = (receiveBuffer >= kQueueReceiveBufferMin && receiveBuffer <= kQueueReceiveBufferMax)
                                   ? static_cast<uint32_t>(receiveBuffer)
                                   : kQueueReceiveBufferDefault;

  const long idleMinutes = reader.getLongValue(kSection, kIdleClientMinutesKey, -1);
  setting.idleClientMinutes = (idleMinutes >= kIdleClientMinutesMin && idleMinutes <= kIdleClientMinutesMax)
                                  ? static_cast<uint32_t>(idleMinutes)
                                  : kDefaultIdleClientMinutes;

  applyVirtualNetwork(virtualIP, virtualSubnet, setting);
  return true;
}

int reloadTolvConfigFile(TOLVSetting& fresh, TOLVSetting& engineCopy) {
  const auto path = getConfigPath(true);
  if (!path) return TOLV_CHANGE_NONE;
  return reloadTolvConfigFile(fresh, engineCopy, *path);
}

int reloadTolvConfigFile(TOLVSetting& fresh, TOLVSetting& engineCopy, const std::string& path) {
  if (!loadTolvConfigFile(fresh, path)) return TOLV_CHANGE_NONE;

  bool mssOrPatChanged = engineCopy.tcpMss != htons(fresh.tcpMss);
  for (size_t i = 0; i < fresh.patIPs.size(); ++i)
    mssOrPatChanged = mssOrPatChanged || engineCopy.patIPs[i] != htonl(fresh.patIPs[i]);
  if (mssOrPatChanged) return TOLV_CHANGE_MSS_PAT;

  if (engineCopy.loggingTraffics != fresh.loggingTraffics ||
      engineCopy.alloyLoggingTraffics != fresh.alloyLoggingTraffics)
    return TOLV_CHANGE_LOGGING_TRAFFICS;

  if (engineCopy.addPolicyLogType != fresh.addPolicyLogType) return TOLV_CHANGE_POLICY_LOG_TYPE;

  IniOption option(path);
  const bool updateServicePolicy = option.getBoolValue(kSection, "UpdateServicePolicy", false);
  bool serversChanged = false;
  for (size_t i = 0; i < fresh.serverIPs.size(); ++i)
    serversChanged = serversChanged || engineCopy.serverIPs[i] != htonl(fresh.serverIPs[i]);
  if (!updateServicePolicy && !serversChanged) return TOLV_CHANGE_NONE;

  logCommons(LOG_INFO, fmt::format("File Changes: OptionFlag:{} PolicyChange:{}", updateServicePolicy ? "T" : "F",
                                   serversChanged ? "T" : "F"));
  if (updateServicePolicy) option.setBoolValue(kSection, "UpdateServicePolicy", false);
  for (size_t i = 0; i < fresh.serverIPs.size(); ++i) engineCopy.serverIPs[i] = htonl(fresh.serverIPs[i]);
  return TOLV_CHANGE_SERVICE_POLICY;
}
