// The netfilter template, read as the script generator reads it.
#include <fmt/format.h>

#include <fstream>

#include "driver/rule_scripts.h"
#include "vexa/check/check_parts.h"

namespace {
// The generator copies a rule line into a script that runs as root; anything
// that makes the shell run more than iptables is worth a second look.
bool runsMoreThanIptables(const std::string& line) {
  return line.find_first_of(";&|`<>\n") != std::string::npos || line.find("$(") != std::string::npos;
}
}  // namespace

void checkRuleTemplate(const ConfigPaths& paths, std::vector<ConfigFinding>& findings) {
  std::ifstream source(paths.netfilterTemplate);
  if (!source) {
    findings.push_back({paths.netfilterTemplate, 0, ConfigFinding::Error,
                        "cannot be read; no rule diverts traffic into the queue, so nothing is checked"});
    return;
  }
  const RuleTemplate rules = readRuleTemplate(source);
  for (const RuleTemplate::Warning& warning : rules.warnings)
    findings.push_back({paths.netfilterTemplate, warning.line, ConfigFinding::Error, warning.text});
  if (rules.up.empty()) {
    findings.push_back({paths.netfilterTemplate, 0, ConfigFinding::Error,
                        "no iptables rule; nothing diverts traffic into the queue"});
    return;
  }
  bool queues = false;
  for (size_t i = 0; i < rules.up.size(); ++i) {
    queues = queues || rules.up[i].find("NFQUEUE") != std::string::npos;
    if (runsMoreThanIptables(rules.up[i]))
      findings.push_back({paths.netfilterTemplate, rules.lines[i], ConfigFinding::Warning,
                          "rule holds shell control characters; the generated script runs the whole line as root"});
  }
  if (!queues)
    findings.push_back({paths.netfilterTemplate, 0, ConfigFinding::Warning,
                        "no rule jumps to NFQUEUE; vexad may never see a packet"});
}
