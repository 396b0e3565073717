#pragma once
// The parts of the configuration check; each appends its findings.
#include <vector>

#include "vexa/check/config_finding.h"
#include "vexa/check/config_paths.h"

struct TOLVSetting;

// Also fills `setting` as the daemon would load it (the policy check needs the port).
void checkSettings(const ConfigPaths& paths, TOLVSetting& setting, std::vector<ConfigFinding>& findings);
void checkRuleTemplate(const ConfigPaths& paths, std::vector<ConfigFinding>& findings);
void checkPolicyFiles(const ConfigPaths& paths, const TOLVSetting& setting, std::vector<ConfigFinding>& findings);
void checkLogFilter(const ConfigPaths& paths, std::vector<ConfigFinding>& findings);
void checkCertificates(const ConfigPaths& paths, std::vector<ConfigFinding>& findings);
void checkPermissions(const ConfigPaths& paths, std::vector<ConfigFinding>& findings);
