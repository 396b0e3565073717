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
#include "vexa/policy/spad_tables.h"

namespace {

// An engine with one worker and no addresses; nothing it is asked to do
// reaches the network or other tables.
class CheckContext : public ISpadEngineContext {
 public:
  explicit CheckContext(uint16_t tunnelPortNet) : port_(tunnelPortNet) {}
  unsigned workerCount() const override { return 1; }
  const std::vector<uint32_t>& localAddresses() const override { return addresses_; }
  uint16_t tunnelPort() const override { return port_; }
  uint8_t addPolicyLogType() const override { return 1; }
  void incrementPolicyChangeCount() override {}
  bool RouteRequestEx(uint32_t) override { return false; }
  void removeNavEntry(bool, uint32_t, uint32_t) override {}
  void releaseVip(uint32_t) override {}
  void deleteUserTrafficsInfo(uint32_t, uint32_t) override {}
  void lockPolicies() override {}
  void unlockPolicies() override {}

 private:
  uint16_t port_;
  std::vector<uint32_t> addresses_;
};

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
  CheckContext context(htons(setting.vexaPort));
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
