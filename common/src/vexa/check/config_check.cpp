/*
 * Runs the configuration check parts in a fixed order into one findings list, then offers ways to
 * format, test and summarise it. checkSettings must run first because it fills the setting that
 * checkPolicyFiles reads.
 */
#include "vexa/check/config_check.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/tolv_setting.h"
#include "vexa/check/check_parts.h"

std::vector<ConfigFinding> checkConfiguration(const ConfigPaths& paths) {
  std::vector<ConfigFinding> findings;
  TOLVSetting setting;
  checkSettings(paths, setting, findings);
  checkRuleTemplate(paths, findings);
  checkPolicyFiles(paths, setting, findings);
  checkLogFilter(paths, findings);
  checkCertificates(paths, findings);
  checkPermissions(paths, findings);
  return findings;
}

std::string formatFinding(const ConfigFinding& finding) {
  const char* severity = finding.severity == ConfigFinding::Error ? "error" : "warning";
  if (finding.line == 0) return fmt::format("{}: {}: {}", finding.file, severity, finding.text);
  return fmt::format("{}:{}: {}: {}", finding.file, finding.line, severity, finding.text);
}

bool hasErrors(const std::vector<ConfigFinding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const ConfigFinding& f) { return f.severity == ConfigFinding::Error; });
}

std::string findingsSummary(const std::vector<ConfigFinding>& findings) {
  const auto errors = std::count_if(findings.begin(), findings.end(),
                                    [](const ConfigFinding& f) { return f.severity == ConfigFinding::Error; });
  // Every finding that is not an error counts as a warning.
  const auto warnings = static_cast<long>(findings.size()) - errors;
  // The singular form is used only for a count of exactly one, as in "1 error, 0 warnings".
  return fmt::format("vexad --check: {} error{}, {} warning{}", errors, errors == 1 ? "" : "s", warnings,
                     warnings == 1 ? "" : "s");
}
