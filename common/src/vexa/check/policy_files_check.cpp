// Both policy files, loaded into a throwaway set of tables exactly as the
// daemon loads them, so every line it would reject is named with its reason.
#include <arpa/inet.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>

#include "config/tolv_setting.h"
#include "crypto/crypto_api.h"
#include "vexa/check/check_parts.h"
#include "vexa/policy/rejected_policy_lines.h"
#include "vexa/policy/detached_context.h"
#include "vexa/policy/spad_tables.h"

namespace {

void readOne(CSPADTables& tables, const std::string& path, bool priority, std::vector<ConfigFinding>& findings) {
  std::ifstream in(path);
  if (!in) return;
  RejectedPolicyLines rejected;
  if (priority) {
    tables.readSpadFiles(in, tables.priorityInbound(), tables.priorityOutbound());
  } else {
    tables.readSpadFiles(in, tables.generalInbound(), tables.generalOutbound());
  }
  for (const RejectedPolicyLines::Line& line : rejected.lines())
    findings.push_back({path, line.number, ConfigFinding::Error, "policy rejected: " + line.reason});
}

}  // namespace

void checkPolicyFiles(const ConfigPaths& paths, const TOLVSetting& setting, std::vector<ConfigFinding>& findings) {
  // Which algorithms exist (and passed their self-test) decides which apply lines load.
  if (CryptoPluginInit() != CRYPTO_SUCCESS) {
    findings.push_back({paths.generalPolicies, 0, ConfigFinding::Error,
                        "the crypto library did not start; apply policies cannot be checked"});
    return;
  }
  // One worker and no addresses; nothing the tables ask of it reaches the
  // network or the daemon's own tables.
  DetachedSpadContext context({.workers = 1,
                               .localAddresses = {},
                               .tunnelPortNet = htons(setting.vexaPort),
                               .policyLogType = 1,
                               .routesFound = false});
  {
    CSPADTables tables(context);
    readOne(tables, paths.priorityPolicies, true, findings);
    readOne(tables, paths.generalPolicies, false, findings);
  }
  CryptoPluginFini();
  if (access(paths.generalPolicies.c_str(), F_OK) != 0)
    findings.push_back({paths.generalPolicies, 0, ConfigFinding::Warning,
                        "no general policy file; every packet without a priority policy is forwarded"});
}
