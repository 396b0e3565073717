// The settings file: the text through the INI reader, the engine's section
// with its key rules (rejections reported, as the configuration check asks),
// and every section through the logger configuration reader.
#include <string>
#include <string_view>
#include <vector>

#include "config/ini_option.h"
#include "config/tolv_setting.h"
#include "logging/spdlog_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static IniOption file("");  // never saved: the path is empty
  file.readText(std::string_view(reinterpret_cast<const char*>(data), size));

  TOLVSetting setting;
  std::vector<SettingRejection> rejected;
  loadTolvConfigFile(setting, file, &rejected);
  TOLVSetting quiet;
  loadTolvConfigFile(quiet, file, nullptr);

  IniDocument::TNamesDepend sections;
  file.underlyingObject()->GetAllSections(sections);
  for (const auto& section : sections)
    SpdLogConfig::read(file, section.pItem, "fuzz", "/nonexistent/fuzz.log");

  // The PAT list reader on the raw value with other separators too.
  const std::string pat = file.getStringValue("TOLV", "PATIP", "");
  for (const char* separator : {",", ";", " "}) {
    TOLVSetting patSetting;
    std::vector<std::string> skipped;
    patConfigs(pat, separator, patSetting, &skipped);
  }
  return 0;
}
