#pragma once
// Shared helpers of the policy tests: a fake engine, packets, and a capture
// of the policies log.
#include <arpa/inet.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa/packet/packet_format.h"
#include "vexa/policy/spad_context.h"
#include "vexa/policy/spad_tables.h"

// Network-order word of a dotted address.
uint32_t ip(const char* dotted);
inline uint32_t port(uint16_t hostPort) { return htons(hostPort); }

// A parsed IPv4 packet with the given addresses (dotted) and ports (host order).
CPacketFormat packet(const char* src, const char* dst, uint8_t protocol = 6, uint16_t srcPort = 40000,
                     uint16_t dstPort = 80);

class FakeEngine : public ISpadEngineContext {
 public:
  unsigned workerCount() const override { return workers; }
  const std::vector<uint32_t>& localAddresses() const override { return local; }
  uint16_t tunnelPort() const override { return tunnel; }
  uint8_t addPolicyLogType() const override { return logType; }
  void incrementPolicyChangeCount() override { ++changes; }
  bool RouteRequestEx(uint32_t peer) override {
    routeRequests.push_back(peer);
    return true;
  }
  void removeNavEntry(bool withRelease, uint32_t a, uint32_t b) override {
    calls.push_back("removeNavEntry " + std::to_string(withRelease) + " " + std::to_string(a) + " " +
                    std::to_string(b));
  }
  void releaseVip(uint32_t a) override { calls.push_back("releaseVip " + std::to_string(a)); }
  void deleteUserTrafficsInfo(uint32_t a, uint32_t b) override {
    calls.push_back("deleteUserTrafficsInfo " + std::to_string(a) + " " + std::to_string(b));
  }
  void lockPolicies() override { calls.push_back("lock"); }
  void unlockPolicies() override { calls.push_back("unlock"); }
  std::vector<GSPADItem> loadStoredClientPolicies() override { return stored; }

  unsigned workers = 2;
  std::vector<uint32_t> local;
  uint16_t tunnel = htons(999);
  uint8_t logType = ADD_POLICY_LOG_OFF;
  unsigned changes = 0;
  std::vector<uint32_t> routeRequests;
  std::vector<std::string> calls;
  std::vector<GSPADItem> stored;
};

// Registers a "policies" logger that writes bare messages into a string for
// the lifetime of the object.
class PoliciesLogCapture {
 public:
  PoliciesLogCapture();
  ~PoliciesLogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;

 private:
  std::shared_ptr<std::ostringstream> out_;
};

// Crypto library up, tables over a fake engine, log captured.
class PolicyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  PolicyTest();
  ~PolicyTest() override;

  FakeEngine engine;
  PoliciesLogCapture log;
  std::unique_ptr<CSPADTables> tables;
};

// Algorithm word of a record: digest id in the high half, cipher id low.
uint32_t algorithms(const char* digest, const char* cipher);
// A flat record with explicit (kind 2) source and destination.
GSPADItem record(uint32_t side, const char* src, const char* srcMask, const char* dst, const char* dstMask,
                 uint8_t protocol, uint32_t algs = 0);
