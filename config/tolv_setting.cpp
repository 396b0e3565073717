/*
 * Fills a TOLVSetting from section TOLV of the settings file and works out what changed on a
 * reload. KeyReader wraps a SystemOption so that each key is range-checked or parsed. When a
 * rejection list is given, it also compares the typed result with the raw text and says which
 * present values were not taken and what was used instead. loadTolvConfigFile reads all keys in
 * one pass and applies the virtual network last. reloadTolvConfigFile loads a fresh record and
 * compares it with the engine's network-order copy, returning only the first kind of change it
 * finds.
 */
#include "config/tolv_setting.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "config/files_path_handler.h"
#include "config/ini_option.h"
#include "logging/log.h"
#include "utils/ip_utils.h"

namespace {
const std::string kSection = "TOLV";
// patIPs has eight slots; capping at seven keeps the last one 0, which also bounds the free-slot
// scan in patConfigs.
constexpr size_t kMaxPatAddresses = 7;

// Parses dotted text to host order; false for text inet_aton does not accept.
bool parseAddress(const std::string& text, uint32_t& hostOrder) {
  in_addr parsed{};
  if (text.empty() || inet_aton(text.c_str(), &parsed) == 0) return false;
  // Host order lets the mask checks below work on the numeric bits.
  hostOrder = ntohl(parsed.s_addr);
  return true;
}

// Why the network was not taken, as {key, text}; an empty text when it was
// taken or not given at all.
std::pair<const char*, std::string> applyVirtualNetwork(const std::string& addressText, const std::string& maskText,
                                                        TOLVSetting& setting) {
  uint32_t address = 0;
  uint32_t mask = 0;
  // Both keys absent or empty keeps the current network without a message. If only one is given,
  // the other fails its parse and is reported.
  if (addressText.empty() && maskText.empty()) return {};
  // A missing or unreadable text keeps the previous network rather than becoming 255.255.255.255.
  if (!parseAddress(addressText, address)) return {"VirtualIP", fmt::format("'{}' is not an address", addressText)};
  if (!parseAddress(maskText, mask)) return {"VirtualIPSubnet", fmt::format("'{}' is not a mask", maskText)};
  const bool contiguous = mask != 0 && ((~mask >> 1) & mask) == 0;
  const bool usable = address != 0 && address != 0xFFFFFFFFu;
  if (!contiguous) return {"VirtualIPSubnet", fmt::format("{} is not a contiguous mask", maskText)};
  if (!usable) return {"VirtualIP", fmt::format("{} cannot be a network", addressText)};
  if ((address & mask) != address)
    return {"VirtualIP", fmt::format("{} has host bits set under {}", addressText, maskText)};
  // Both fields change together only after every check passes, so a rejection keeps the old pair
  // intact.
  setting.virtualIP = address;
  setting.virtualIPSubnet = mask;
  return {};
}

std::string dotted(uint32_t hostOrder) {
  return fmt::format("{}.{}.{}.{}", hostOrder >> 24, (hostOrder >> 16) & 0xFF, (hostOrder >> 8) & 0xFF,
                     hostOrder & 0xFF);
}

// Reads the keys of section TOLV; with a rejection list it also says which
// present values were not taken as written and what stands instead.
class KeyReader {
 public:
  KeyReader(SystemOption& file, std::vector<SettingRejection>* rejected) : file_(file), rejected_(rejected) {}

  // The whole number when it lies in [min, max], else nothing. `off`, when
  // given, is a value outside the range that is written on purpose (TCPMSS 0
  // means no clamping): it is not reported.
  std::optional<long> whole(const char* key, long min, long max, const std::string& fallback,
                            std::optional<long> off = std::nullopt) {
    // -1 covers absent or unparsable. Every range used here starts at 0 or above, so it never
    // passes as a real value.
    const int value = file_.getLongValue(kSection, key, -1);
    if (value >= min && value <= max) return value;
    // Reached only when reporting, and never for an in-range value. It tells text that is not a
    // number apart from a number out of range.
    if (const char* text = written(key)) {
      int parsed = 0;
      if (!ini_values::parseLong(text, parsed)) {
        reject(key, fmt::format("'{}' is not a whole number; {} is used", text, fallback));
      } else if (!off || parsed != *off) {
        reject(key, fmt::format("{} is outside {}..{}; {} is used", parsed, min, max, fallback));
      }
    }
    return std::nullopt;
  }

  bool flag(const char* key, bool fallback) {
    const bool value = file_.getBoolValue(kSection, key, fallback);
    bool parsed = false;
    // An empty or unrecognised text such as "maybe" is reported; getBoolValue has already returned
    // the fallback for it.
    if (const char* text = written(key); text != nullptr && !ini_values::parseBool(text, parsed))
      reject(key, fmt::format("'{}' is neither true nor false; {} is used", text, fallback ? "true" : "false"));
    return value;
  }

  std::string text(const char* key, const std::string& fallback) {
    return file_.getStringValue(kSection, key, fallback);
  }

  bool reporting() const { return rejected_ != nullptr; }
  void reject(const char* key, std::string text) {
    if (rejected_ != nullptr) rejected_->push_back({key, std::move(text)});
  }

 private:
  // The value as written, or null when the key is absent (or nobody asks).
  const char* written(const char* key) {
    // Without a rejection list no raw text is fetched, so ordinary loads skip all reporting work.
    if (rejected_ == nullptr || file_.underlyingObject() == nullptr) return nullptr;
    return file_.underlyingObject()->GetValue(kSection.c_str(), key, nullptr);
  }

  SystemOption& file_;
  std::vector<SettingRejection>* rejected_;
};

// Keeps empty pieces: "a,,b" gives "a", "", "b", and an empty list gives one empty piece.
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
  // The path is logged on every call, even when it then turns out to be missing.
  if (mustExist && access(path.c_str(), F_OK) != 0) return std::nullopt;
  return path;
}

void patConfigs(const std::string& list, const std::string& separator, TOLVSetting& setting,
                std::vector<std::string>* skipped) {
  size_t stored = 0;
  while (stored < kMaxPatAddresses && setting.patIPs[stored] != 0) ++stored;
  for (const auto& piece : splitBy(list, separator)) {
    if (stored >= kMaxPatAddresses) {
      if (skipped) skipped->push_back(fmt::format("'{}' is past the seventh address", piece));
      continue;
    }
    const uint32_t address = IpUtils::toIP(piece, HOST_ORDER);
    const uint32_t first = address >> 24;
    const uint32_t last = address & 0xFF;
    // Refuses addresses whose first octet is 0 or whose last is 0 or 255. If an empty piece is
    // refused here, it is not reported.
    if (last == 0 || last == 255 || first == 0) {
      if (skipped && !piece.empty()) skipped->push_back(fmt::format("'{}' is not a usable address", piece));
      continue;
    }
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
  // Constructing the option reads the file, so the loader sees it as it is now.
  IniOption file(path);
  return loadTolvConfigFile(setting, file, nullptr);
}

bool loadTolvConfigFile(TOLVSetting& setting, SystemOption& file, std::vector<SettingRejection>* rejected) {
  KeyReader keys(file, rejected);

  // An invalid port keeps whatever vexaPort already holds, unlike the keys below, which fall back
  // to fixed values.
  if (auto port = keys.whole("VexaPort", 1, 65534, std::to_string(setting.vexaPort)))
    setting.vexaPort = static_cast<uint16_t>(*port);

  const auto mss = keys.whole("TCPMSS", 20, 1460, "0 (no clamping)", 0);
  setting.tcpMss = mss ? static_cast<uint16_t>(*mss) : 0;

  const std::string virtualIP = keys.text("VirtualIP", "");
  const std::string virtualSubnet = keys.text("VirtualIPSubnet", "");

  const auto cores = keys.whole("CPUCore", 1, 64, "0 (one worker)");
  setting.cpuCore = cores ? static_cast<uint16_t>(*cores) : 0;

  std::vector<std::string> skipped;
  // Skipped pieces are collected only when reporting and are then filed under PATIP.
  patConfigs(keys.text("PATIP", ""), ",", setting, keys.reporting() ? &skipped : nullptr);
  for (const std::string& why : skipped) keys.reject("PATIP", why + "; skipped");

  setting.statisticsEnable = keys.flag("StatisticsEnable", true);
  setting.cacheStatus = keys.flag("CacheStatus", true);
  setting.loggingTraffics = keys.flag("LoggingTraffics", false);
  setting.alloyLoggingTraffics = keys.flag("AlloyLoggingTraffics", true);

  // Exact comparison: "minimum" is not "Minimum".
  const std::string logType = keys.text("AddPolicyLogType", "Off");
  // Any value other than Off or Minimum, including a misspelt one, becomes 3.
  setting.addPolicyLogType = logType == "Off" ? 1 : logType == "Minimum" ? 2 : 3;
  if (logType != "Off" && logType != "Minimum" && logType != "Full")
    keys.reject("AddPolicyLogType", fmt::format("'{}' is not Off, Minimum or Full (case matters); Full is used", logType));

  const auto driver = keys.whole("DriverType", 0, 4, "0");
  setting.driverType = driver ? static_cast<uint16_t>(*driver) : 0;

  setting.dynamicPort = keys.flag("DynamicPort", false);

  const auto receiveBuffer = keys.whole(kQueueReceiveBufferKey, kQueueReceiveBufferMin, kQueueReceiveBufferMax,
                                        std::to_string(kQueueReceiveBufferDefault));
  setting.queueReceiveBuffer = receiveBuffer ? static_cast<uint32_t>(*receiveBuffer) : kQueueReceiveBufferDefault;

  const auto idleMinutes = keys.whole(kIdleClientMinutesKey, kIdleClientMinutesMin, kIdleClientMinutesMax,
                                      std::to_string(kDefaultIdleClientMinutes));
  setting.idleClientMinutes = idleMinutes ? static_cast<uint32_t>(*idleMinutes) : kDefaultIdleClientMinutes;

  // A relative path would land wherever the daemon's working directory happens to be.
  setting.metricsFile = keys.text(kMetricsFileKey, "");
  if (!setting.metricsFile.empty() && setting.metricsFile.front() != '/') {
    keys.reject(kMetricsFileKey, fmt::format("'{}' is not an absolute path; no metrics are written", setting.metricsFile));
    setting.metricsFile.clear();
  }

  // Read by the reload only; looked at here so that a check sees a bad value.
  if (keys.reporting()) keys.flag("UpdateServicePolicy", false);

  // The message shows the network actually kept, which is the previous one because a rejection
  // leaves the fields unchanged.
  const auto [key, why] = applyVirtualNetwork(virtualIP, virtualSubnet, setting);
  if (!why.empty())
    keys.reject(key, fmt::format("{}; {}/{} is used", why, dotted(setting.virtualIP), dotted(setting.virtualIPSubnet)));
  return true;
}

int reloadTolvConfigFile(TOLVSetting& fresh, TOLVSetting& engineCopy) {
  const auto path = getConfigPath(true);
  if (!path) return TOLV_CHANGE_NONE;
  return reloadTolvConfigFile(fresh, engineCopy, *path);
}

int reloadTolvConfigFile(TOLVSetting& fresh, TOLVSetting& engineCopy, const std::string& path) {
  if (!loadTolvConfigFile(fresh, path)) return TOLV_CHANGE_NONE;

  // Fresh values are host order and the engine's copy is network order, so fresh values are
  // converted before comparing.
  bool mssOrPatChanged = engineCopy.tcpMss != htons(fresh.tcpMss);
  for (size_t i = 0; i < fresh.patIPs.size(); ++i)
    mssOrPatChanged = mssOrPatChanged || engineCopy.patIPs[i] != htonl(fresh.patIPs[i]);
  // Kinds are checked in a fixed order and the first one found is returned. For example, a changed
  // TCPMSS together with a changed logging flag reports only MSS_PAT.
  if (mssOrPatChanged) return TOLV_CHANGE_MSS_PAT;

  if (engineCopy.loggingTraffics != fresh.loggingTraffics ||
      engineCopy.alloyLoggingTraffics != fresh.alloyLoggingTraffics)
    return TOLV_CHANGE_LOGGING_TRAFFICS;

  if (engineCopy.addPolicyLogType != fresh.addPolicyLogType) return TOLV_CHANGE_POLICY_LOG_TYPE;

  // A second reading of the same file, used for the flag and for writing it back.
  IniOption option(path);
  const bool updateServicePolicy = option.getBoolValue(kSection, "UpdateServicePolicy", false);
  bool serversChanged = false;
  for (size_t i = 0; i < fresh.serverIPs.size(); ++i)
    serversChanged = serversChanged || engineCopy.serverIPs[i] != htonl(fresh.serverIPs[i]);
  if (!updateServicePolicy && !serversChanged) return TOLV_CHANGE_NONE;

  logCommons(LOG_INFO, fmt::format("File Changes: OptionFlag:{} PolicyChange:{}", updateServicePolicy ? "T" : "F",
                                   serversChanged ? "T" : "F"));
  // Writing the flag back as false makes one request act once; setBoolValue re-reads and saves the
  // whole file.
  if (updateServicePolicy) option.setBoolValue(kSection, "UpdateServicePolicy", false);
  // The engine copy takes the fresh server table in network order, so the next reload sees no
  // server change.
  for (size_t i = 0; i < fresh.serverIPs.size(); ++i) engineCopy.serverIPs[i] = htonl(fresh.serverIPs[i]);
  return TOLV_CHANGE_SERVICE_POLICY;
}
