#pragma once
// Shared pieces of the control service tests: a private temporary directory,
// a fake engine with real policy tables and a simulated main thread, a
// captured logger, and helpers to build controller policies.
#include <arpa/inet.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto_api.h"
#include "grpc/client_policy.h"
#include "grpc/engine_control.h"
#include "grpc/messages.pb.h"
#include "vexa/policy/spad_context.h"
#include "vexa/policy/spad_tables.h"

// Network-order word of a dotted address; host-order value for the messages.
inline uint32_t netIp(const char* dotted) { return inet_addr(dotted); }
inline uint32_t hostIp(const char* dotted) { return ntohl(inet_addr(dotted)); }

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-grpc-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Captures one named logger's messages for the life of the object.
class CapturedLog {
 public:
  explicit CapturedLog(std::string name) : name_(std::move(name)) {
    spdlog::drop(name_);
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text_);
    auto logger = std::make_shared<spdlog::logger>(name_, sink);
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
  }
  ~CapturedLog() { spdlog::drop(name_); }
  std::string text() const { return text_.str(); }
  bool contains(const std::string& line) const { return text_.str().find(line) != std::string::npos; }

 private:
  std::string name_;
  std::ostringstream text_;
};

// The engine as the control service sees it: real policy tables, and a
// simulated main thread that answers a restart request by rebuilding the
// tables from the policy store, as an engine pass does.
class FakeEngine : public ISpadEngineContext, public varnek::IVexaEngineControl {
 public:
  explicit FakeEngine(std::string storePath) : storePath_(std::move(storePath)) {
    local = {netIp("10.1.2.3"), netIp("198.51.100.9")};
  }
  ~FakeEngine() override {
    for (std::thread& t : passes_) t.join();
    tables.clearAll();
  }

  // ISpadEngineContext
  unsigned workerCount() const override { return 2; }
  const std::vector<uint32_t>& localAddresses() const override { return local; }
  uint16_t tunnelPort() const override { return port; }
  uint8_t addPolicyLogType() const override { return 3; }
  void incrementPolicyChangeCount() override {}
  bool RouteRequestEx(uint32_t) override { return true; }
  void removeNavEntry(bool, uint32_t, uint32_t) override { ++navRemovals; }
  void releaseVip(uint32_t) override {}
  void deleteUserTrafficsInfo(uint32_t, uint32_t) override {}
  void lockPolicies() override {
    if (failLocking) throw std::runtime_error("policy lock refused");
    lock_.lock();
  }
  void unlockPolicies() override { lock_.unlock(); }
  std::vector<GSPADItem> loadStoredClientPolicies() override {
    return ::loadStoredClientPolicies(storePath_, local);
  }

  // IVexaEngineControl
  CSPADTables& policyTables() override { return tables; }
  ISpadEngineContext& policyContext() override { return *this; }
  std::string driverName() const override { return driver; }
  void setControllerTunnelPort(uint16_t p) override {
    port = p;
    portSetByController = true;
  }
  void raiseRestartRequest() override {
    restartPending_ = true;
    passes_.emplace_back([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      {
        std::lock_guard<std::mutex> guard(lock_);
        tables.clearAll();
        tables.ReadUserSpads();
        predefinedAdded = false;
        ++restarts;
      }
      restartPending_ = false;
    });
  }
  bool restartPending() const override { return restartPending_; }
  bool mainThreadEnded() const override { return false; }
  bool engineInitialized() const override { return true; }
  bool markPredefinedClientPoliciesAdded() override { return predefinedAdded.exchange(true); }

  std::vector<uint32_t> local;
  uint16_t port = htons(1560);
  std::string driver = "NFQUEUE";
  std::atomic<bool> portSetByController{false};
  std::atomic<bool> predefinedAdded{false};
  std::atomic<int> restarts{0};
  std::atomic<int> navRemovals{0};
  std::atomic<bool> failLocking{false};
  CSPADTables tables{*this};

 private:
  std::string storePath_;
  std::mutex lock_;
  std::atomic<bool> restartPending_{false};
  std::vector<std::thread> passes_;
};

// The crypto library, once per test binary.
class CryptoEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(CryptoPluginInit(), 1u); }
  void TearDown() override { CryptoPluginFini(); }
};

// A controller policy: tunnel (type 1) by default, enabled, UDP, source
// 10.1.2.0/24, destination 192.0.2.0/24, keys and algorithms of
// lumo2fast/sha1, tunnel id 100.
varnek::messages::ModernPolicy modernPolicy();
// Algorithm ids of the crypto library by name.
uint32_t algId(const char* name);
// Number of entries in a list or in all lists of a keyed table.
size_t entries(const SpadList& list);
size_t entries(const SpadKeyedTable& table);
