#pragma once
// Policy tables with no engine behind them, for reading policies into tables
// of their own (the configuration check, benchmarks, fuzzing): nothing is
// locked, counted or released, and route requests get the answer asked for.
#include <utility>
#include <vector>

#include "vexa/policy/spad_context.h"

class DetachedSpadContext : public ISpadEngineContext {
 public:
  struct Settings {
    unsigned workers = 1;
    std::vector<uint32_t> localAddresses;  // network order
    uint16_t tunnelPortNet = 0;
    uint8_t policyLogType = 1;  // Off
    bool routesFound = true;
  };

  DetachedSpadContext() = default;
  explicit DetachedSpadContext(Settings settings) : settings_(std::move(settings)) {}

  unsigned workerCount() const override { return settings_.workers; }
  const std::vector<uint32_t>& localAddresses() const override { return settings_.localAddresses; }
  uint16_t tunnelPort() const override { return settings_.tunnelPortNet; }
  uint8_t addPolicyLogType() const override { return settings_.policyLogType; }
  void incrementPolicyChangeCount() override {}
  bool RouteRequestEx(uint32_t) override { return settings_.routesFound; }
  void removeNavEntry(bool, uint32_t, uint32_t) override {}
  void releaseVip(uint32_t) override {}
  void deleteUserTrafficsInfo(uint32_t, uint32_t) override {}
  void lockPolicies() override {}
  void unlockPolicies() override {}

 private:
  Settings settings_;
};
