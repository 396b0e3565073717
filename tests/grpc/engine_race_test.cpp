// The control service's handlers against a running engine while passes
// restart, the host's addresses change and packets flow. Built under
// ThreadSanitizer as well, where a handler touching tables, NAV or the
// address list outside the table lock shows up as a data race.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../core/recording_driver.h"
#include "grpc/control_server.h"
#include "grpc/vexa_c_service.h"
#include "grpc_test_support.h"
#include "vexa/engine/VEXA_Thread.h"

namespace msg = varnek::vexa_c_messages;

namespace {

using Clock = std::chrono::steady_clock;

template <typename Condition>
bool waitUntil(Condition condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

// A plain UDP packet as the capture thread would queue it.
_ETH_REQUEST* udpFrame(uint64_t id, const char* src, const char* dst) {
  _ETH_REQUEST* request = MakeEmptyRequest(nullptr);
  request->context = id;
  request->setEtherType(0x0800);
  uint8_t* p = request->ip();
  p[0] = 0x45;
  p[3] = 28;
  p[8] = 64;
  p[9] = 17;
  const uint32_t s = netIp(src), d = netIp(dst);
  std::memcpy(p + 12, &s, 4);
  std::memcpy(p + 16, &d, 4);
  p[20] = 0x0F;
  p[22] = 0x13;
  p[23] = 0x89;  // port 5001
  p[25] = 8;
  request->setFrameLength(28 + kEthHeaderSize);
  return request;
}

msg::PoliciesRequest policySet(int round) {
  msg::PoliciesRequest request;
  // Stored policies every other round, so restarts reload them from the store.
  auto modern = modernPolicy();
  modern.set_apply_time(round % 2 == 0 ? 0 : 3);
  modern.set_tunnel_id(100 + static_cast<uint32_t>(round % 8) * 4);
  *request.mutable_modern_policies()->add_modern_policies() = modern;

  auto* advanced = request.mutable_advanced_policies()->add_advanced_policies();
  advanced->set_direction(2);
  advanced->set_source_address_state(2);
  advanced->set_source_ip(hostIp("10.1.2.0"));
  advanced->set_source_subnet_mask(hostIp("255.255.255.0"));
  advanced->set_destination_address_state(1);
  advanced->set_protocol(6);
  advanced->set_action(0);  // forward

  auto* info = request.mutable_client_connection_info();
  info->set_client_ip(hostIp("10.5.0.9"));
  info->set_user_id(40 + static_cast<uint32_t>(round % 3));
  auto* access = request.mutable_server_access_policies()->add_server_access_policies();
  access->set_server_ip(hostIp("192.0.2.0"));
  access->set_server_subnet_mask(hostIp("255.255.255.0"));
  access->set_protocol(17);
  access->set_start_port(53);
  access->set_end_port(53);
  access->set_action_type(0);
  access->set_gateway_access_ip(hostIp("203.0.113.7"));

  request.set_must_restart(round % 5 == 4);
  return request;
}

TEST(EngineRaceTest, PolicySetsRestartsAndAddressChangesRunSideBySide) {
  TempDir dir;
  CapturedLog common("common");
  varnek::ControlServerOptions& options = varnek::controlServerOptions();
  const varnek::ControlServerOptions saved = options;
  // No credentials: the engine's own server stays off; the handlers are called directly.
  options.address = "127.0.0.1:0";
  options.caCertificate = dir.file("ca.crt");
  options.privateKey = dir.file("server.key");
  options.certificateChain = dir.file("server.crt");
  options.policyStore = dir.file("modern_policy.ini");

  RecordingDriver driver;
  DriverGuard installed(&driver);
  EngineFiles files;
  files.settingsFile = dir.file("client.ini");
  files.hspadFile = dir.file("HSPAD.txt");
  files.gspadFile = dir.file("GSPAD.txt");
  files.specialLogDirectory = dir.path() + "/";
  std::ofstream(files.settingsFile) << "[TOLV]\nCPUCore = 2\nVexaPort = 4500\n";
  auto engine = std::make_unique<CVEXA_Main>(files);
  engine->services.initLogFilter = [] {};
  engine->services.initTrafficLoggers = [](unsigned, bool) {};
  std::thread main([&] { CVEXA_Main_Thread(engine.get()); });
  ASSERT_TRUE(waitUntil([&] { return engine->running.load(); }));

  const std::unique_ptr<varnek::IVexaEngineControl> control = makeEngineControl(*engine);
  varnek::VexaCGrpcService service(*control, options.policyStore);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  std::atomic<int> failedCalls{0};
  std::atomic<int> rounds{0};

  std::vector<std::thread> threads;
  // The controller: policy sets, user removals, port changes and "remove all".
  for (int pusher = 0; pusher < 2; ++pusher) {
    threads.emplace_back([&, pusher] {
      google::protobuf::Empty empty;
      for (int round = pusher; Clock::now() < deadline; round += 2) {
        const msg::PoliciesRequest request = policySet(round);
        if (!service.applyPolicies(nullptr, &request, &empty).ok()) failedCalls++;
        msg::RemoveUserPoliciesRequest remove;
        remove.set_user_id(40 + static_cast<uint32_t>(round % 3));
        if (!service.removeUserPolicies(nullptr, &remove, &empty).ok()) failedCalls++;
        if (round % 7 == 3) {
          msg::VexaPortRequest port;
          port.set_port(4500 + static_cast<uint32_t>(round % 4));
          if (!service.setVexaPort(nullptr, &port, &empty).ok()) failedCalls++;
        }
        if (round % 11 == 5) service.removeAllPolicies(nullptr, &empty, &empty);
        msg::GatewaysPredefinedPoliciesRequest gateways;
        gateways.add_port(4600);
        service.addGatewaysPredefinedPolicies(nullptr, &gateways, &empty);
        rounds++;
      }
    });
  }
  // The host's addresses: set directly and through the watcher's flag.
  threads.emplace_back([&] {
    for (int i = 0; Clock::now() < deadline; ++i) {
      if (i % 2 == 0)
        engine->setLocalAddresses({netIp("10.1.2.3"), netIp("198.51.100.9")});
      else
        engine->setLocalAddresses({netIp("10.1.2.4")});
      engine->adapterListChanged = true;
      if (i % 10 == 0) engine->requestGarbageCollection();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Packets for the workers, which read the same tables.
  threads.emplace_back([&] {
    for (uint64_t id = 1; Clock::now() < deadline; ++id) {
      if (engine->packetQueue != nullptr && engine->packetQueue->getQueueCount() < 64)
        engine->packetQueue->addPacketToQueue(udpFrame(id, id % 2 ? "10.1.2.7" : "192.0.2.5", "192.0.2.9"));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (auto& t : threads) t.join();

  EXPECT_EQ(failedCalls.load(), 0);
  EXPECT_GT(rounds.load(), 2);
  EXPECT_GT(driver.count(), 0u);
  // The engine is still whole: a last set lands in its tables.
  google::protobuf::Empty empty;
  const msg::PoliciesRequest last = policySet(1);
  ASSERT_TRUE(service.applyPolicies(nullptr, &last, &empty).ok());
  {
    std::lock_guard<ScopeLock> guard(engine->scopeLock());
    EXPECT_FALSE(engine->tables.generalOutbound().empty());
  }

  engine->Stop_Thread();
  main.join();
  // Passes really were rebuilt while the handlers ran.
  const std::string log = common.text();
  size_t passes = 0;
  for (size_t at = log.find("Packet Filtering Started"); at != std::string::npos;
       at = log.find("Packet Filtering Started", at + 1))
    ++passes;
  EXPECT_GE(passes, 3u);
  VEXA_Main_for_safe_quit = nullptr;
  engine.reset();
  options = saved;
}

}  // namespace
