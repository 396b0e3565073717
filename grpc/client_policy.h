#pragma once
// Receives the policy kinds of one applyPolicies call: modern policies
// (translated and kept in the encrypted store), advanced policies (one record
// each) and server access policies (four entries each, for the served client).
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/policy_store.h"
#include "grpc/engine_control.h"
#include "grpc/messages.pb.h"
#include "grpc/modern_policy.h"
#include "grpc/modern_policy_adapter.h"
#include "grpc/vexa_c.pb.h"
#include "grpc/wizard_policy_router.h"

class CSPADEntry;

class CClientPolicy {
 public:
  struct ClientConnectionInfo {
    uint32_t clientIp = 0;
    uint32_t connectedServerIp = 0;
    uint32_t userId = 0;
    uint32_t receivedServerIp = 0;
  };

  explicit CClientPolicy(varnek::IVexaEngineControl& engine);
  CClientPolicy(varnek::IVexaEngineControl& engine, std::string storePath);

  void readClientConnectionInfo(const varnek::vexa_c_messages::ClientConnectionInfo& info);
  void readModernPolicies(const varnek::messages::ModernPoliciesMessage& message);
  void applyModernPolicies(const std::vector<ModernPolicy>& records);
  void readAdvancedPolicies(const varnek::messages::AdvancedPoliciesMessage& message);
  void readSimplePolicies(const varnek::vexa_c_messages::ServerAccessPoliciesMessage& message);
  static void makePATPolicies(const ClientConnectionInfo& info, CSPADEntry& entry);
  bool saveSystemPolicies(const std::vector<ModernPolicy>& records);
  // 1 when a store file existed and was deleted.
  int removeSystemPolicies();
  // Forced: asks the main thread for a fresh pass and waits for it.
  void internalRestartService(bool force);

  const ClientConnectionInfo& connectionInfo() const { return info_; }
  SystemPolicyRepository& repository() { return repository_; }

 private:
  varnek::IVexaEngineControl& engine_;
  ClientConnectionInfo info_;
  ClientWizardPolicyQuadRouter router_;
  SystemPolicyRepository repository_;
};

// The stored modern policies translated into records for the engine's
// loader; empty (with a log line) when the store cannot be read.
std::vector<GSPADItem> loadStoredClientPolicies(const std::string& storePath,
                                                const std::vector<uint32_t>& localAddresses);
