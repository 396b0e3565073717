#pragma once
// The engine as the policy tables see it, for the fuzz targets: two workers,
// two local addresses, tunnel port 999, full add-policy logging (the log
// lines are formatted; without a logger they go nowhere), no route table.
#include <arpa/inet.h>

#include <cstdint>
#include <vector>

#include "vexa/policy/spad_context.h"
#include "vexa/policy/spad_entry.h"

namespace fuzz {

class PolicyContext : public ISpadEngineContext {
 public:
  unsigned workerCount() const override { return 2; }
  const std::vector<uint32_t>& localAddresses() const override { return local_; }
  uint16_t tunnelPort() const override { return htons(999); }
  uint8_t addPolicyLogType() const override { return ADD_POLICY_LOG_FULL; }
  void incrementPolicyChangeCount() override {}
  bool RouteRequestEx(uint32_t) override { return true; }
  void removeNavEntry(bool, uint32_t, uint32_t) override {}
  void releaseVip(uint32_t) override {}
  void deleteUserTrafficsInfo(uint32_t, uint32_t) override {}
  void lockPolicies() override {}
  void unlockPolicies() override {}

 private:
  std::vector<uint32_t> local_ = {inet_addr("10.1.2.3"), inet_addr("198.51.100.9")};
};

}  // namespace fuzz
