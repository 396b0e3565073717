// The settings file: every value the loaders would not take as written, and
// every key or section no reader of this daemon knows.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <set>

#include "config/ini_layout.h"
#include "config/ini_option.h"
#include "config/recording_option.h"
#include "config/tolv_setting.h"
#include "logging/spdlog_config.h"
#include "vexa/check/check_parts.h"

namespace {

// The sections the logger set reads.
constexpr std::array<const char*, 4> kLoggerSections = {"Tolv_Common_Log", "Tolv_Policies_Log", "Tolv_Status_Log",
                                                        "Tolv_Traffics_Log"};
// The syslog settings share one section, and its name is matched case-insensitively like every
// other section name in checkUnknownNames.
constexpr const char* kSyslogSection = "NetMonitor";
// Read only when a logger sends to syslog, so not always asked for.
constexpr std::array<const char*, 3> kSyslogKeys = {"SyslogEnable", "SyslogIPAdress", "DestinationPort"};

// Collects the findings for one settings file. Errors are placed at the line the scanned layout
// gives for their section and key, and warnings at a line the caller already knows. It holds a
// reference to the caller's vector, so it must not outlive that vector.
class SettingsFindings {
 public:
  SettingsFindings(std::string file, IniLayout layout, std::vector<ConfigFinding>& out)
      : file_(std::move(file)), layout_(std::move(layout)), out_(out) {}

  void error(const std::string& section, const std::string& key, std::string text) {
    out_.push_back({file_, layout_.lineOf(section, key), ConfigFinding::Error, std::move(text)});
  }
  void warning(unsigned line, std::string text) {
    out_.push_back({file_, line, ConfigFinding::Warning, std::move(text)});
  }
  const IniLayout& layout() const { return layout_; }

 private:
  std::string file_;
  IniLayout layout_;
  std::vector<ConfigFinding>& out_;
};

// Returns the raw text written for the key, or null when the key is absent or there is no
// underlying document. Callers treat null as "not written", so a default value never raises a
// finding.
const char* written(SystemOption& file, const std::string& section, const char* key) {
  IniDocument* document = file.underlyingObject();
  return document == nullptr ? nullptr : document->GetValue(section.c_str(), key, nullptr);
}

// A number the logger configuration fell back from: it was written, and what
// is used differs from it.
void numberTaken(SystemOption& file, const std::string& section, const char* key, long used, SettingsFindings& out) {
  const char* text = written(file, section, key);
  if (text == nullptr) return;
  int parsed = 0;
  // Compares the written number with the value the logger configuration ended up using. Text that
  // does not parse is reported together with the value that is used instead.
  if (!ini_values::parseLong(text, parsed)) {
    out.error(section, key, fmt::format("{}: '{}' is not a whole number; {} is used", key, text, used));
  } else if (parsed != used) {
    out.error(section, key, fmt::format("{}: {} cannot be used; {} is used", key, parsed, used));
  }
}

void levelTaken(SystemOption& file, const std::string& section, const char* key, SettingsFindings& out) {
  const char* text = written(file, section, key);
  // A written level counts as unrecognised when it resolves to the same level as "err" without
  // being spelled exactly "err".
  if (text != nullptr && levelFromName(text) == levelFromName("err") && std::string(text) != "err")
    out.error(section, key,
              fmt::format("{}: '{}' is not off, critical, err, warn, info, debug or trace; err is used", key, text));
}

void flagTaken(SystemOption& file, const std::string& section, const char* key, SettingsFindings& out) {
  const char* text = written(file, section, key);
  bool parsed = false;
  // Only a written flag that fails to parse is reported; a missing flag is silent.
  if (text != nullptr && !ini_values::parseBool(text, parsed))
    out.error(section, key, fmt::format("{}: '{}' is neither true nor false; false is used", key, text));
}

// Each section is read through the recording option, which marks the keys asked for so that
// checkUnknownNames treats them as known.
void checkLoggerSections(RecordingOption& file, SettingsFindings& out) {
  bool anySyslog = false;
  for (const char* section : kLoggerSections) {
    const SpdLogConfig config = SpdLogConfig::read(file, section, section, "default.log");
    // Size is held in bytes but written in MiB, hence the shift by 20 before comparing. For
    // example, 8388608 bytes compares as 8.
    numberTaken(file, section, "Size", static_cast<long>(config.size >> 20), out);
    numberTaken(file, section, "PurgeCount", static_cast<long>(config.purgeCount), out);
    numberTaken(file, section, "QueueSize", static_cast<long>(config.queueSize), out);
    numberTaken(file, section, "FlushInterval", config.flushInterval, out);
    levelTaken(file, section, "Level", out);
    levelTaken(file, section, "FlushLevel", out);
    flagTaken(file, section, "syslogEnable", out);
    // The syslog address is checked only when at least one logger section enables syslog.
    anySyslog = anySyslog || config.syslogEnable;
  }
  flagTaken(file, kSyslogSection, "SyslogEnable", out);
  // A port outside 1..65535 is compared against 514. For example, a written 70000 is reported as
  // unusable with 514 used.
  const int port = file.getLongValue(kSyslogSection, "DestinationPort", 514);
  numberTaken(file, kSyslogSection, "DestinationPort", port > 0 && port <= 65535 ? port : 514, out);
  if (anySyslog) {
    // A missing or empty address fails inet_pton, so it is reported as well.
    const std::string address = file.getStringValue(kSyslogSection, "SyslogIPAdress", "");
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
      out.error(kSyslogSection, "SyslogIPAdress",
                fmt::format("SyslogIPAdress: '{}' is not an IPv4 address; nothing reaches syslog", address));
  }
}

// Walks the sections and keys in file order. An unknown section is warned about once, at its first
// line, and its keys are skipped. In a known section, a key is warned about only if no reader
// asked for it. The syslog keys are exempt because they are read only when a logger uses syslog.
void checkUnknownNames(const RecordingOption& file, SettingsFindings& out) {
  // All names are lowered, so [tolv] and [TOLV] count as the same section.
  std::set<std::string> known = {iniLowerCase("TOLV"), iniLowerCase(kSyslogSection)};
  for (const char* section : kLoggerSections) known.insert(iniLowerCase(section));
  std::set<std::string> reported;
  for (const IniLayout::Entry& entry : out.layout().entries) {
    const std::string section = iniLowerCase(entry.section);
    if (!known.count(section)) {
      if (reported.insert(section).second)
        out.warning(entry.line, fmt::format("section [{}] is not read by vexad", entry.section));
      continue;
    }
    // An entry with an empty key is never reported as an unknown key.
    if (entry.key.empty() || file.wasAsked(entry.section, entry.key)) continue;
    bool syslogKey = false;
    for (const char* key : kSyslogKeys)
      syslogKey = syslogKey || (section == iniLowerCase(kSyslogSection) && iniLowerCase(entry.key) == iniLowerCase(key));
    if (!syslogKey) out.warning(entry.line, fmt::format("unknown key '{}' in [{}]; ignored", entry.key, entry.section));
  }
}

}  // namespace

// A missing file gives a warning and stops here, and an unreadable file gives an error. Otherwise
// the settings are loaded into `setting` for the caller, and the rejected values, the metrics
// directory, the logger sections and finally the unknown names are checked.
void checkSettings(const ConfigPaths& paths, TOLVSetting& setting, std::vector<ConfigFinding>& findings) {
  if (access(paths.settings.c_str(), F_OK) != 0) {
    findings.push_back({paths.settings, 0, ConfigFinding::Warning, "no settings file; every key takes its default"});
    return;
  }
  std::ifstream text(paths.settings);
  // The layout is scanned from the raw text, apart from the option parser, so that each section
  // and key can be mapped to a line number.
  SettingsFindings out(paths.settings, IniLayout::scan(text), findings);
  IniOption file(paths.settings);
  if (!file.readOptions()) {
    findings.push_back({paths.settings, 0, ConfigFinding::Error, "cannot be read; every key takes its default"});
    return;
  }
  RecordingOption recording(file);
  std::vector<SettingRejection> rejected;
  loadTolvConfigFile(setting, recording, &rejected);
  for (const SettingRejection& rejection : rejected)
    out.error("TOLV", rejection.key, rejection.key + ": " + rejection.text);
  if (!setting.metricsFile.empty()) {
    // Keeps everything up to and including the last '/'; "/var/lib/x/m.prom" gives "/var/lib/x/".
    // With no '/', npos + 1 wraps to 0 and the directory text is empty.
    const std::string directory = setting.metricsFile.substr(0, setting.metricsFile.rfind('/') + 1);
    if (access(directory.c_str(), F_OK) != 0)
      out.error("TOLV", kMetricsFileKey,
                fmt::format("{}: directory {} does not exist; no metrics are written", kMetricsFileKey, directory));
  }
  // These calls must follow loadTolvConfigFile, because unknown-key detection relies on every
  // reader having asked for its keys through `recording`.
  checkLoggerSections(recording, out);
  checkUnknownNames(recording, out);
}
