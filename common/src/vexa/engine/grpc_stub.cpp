// The engine's control service: the server thread's body, the engine as the
// service sees it, and the stored controller policies of an engine pass.
#include <arpa/inet.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "driver/filter_driver.h"
#include "grpc/client_policy.h"
#include "grpc/control_server.h"
#include "grpc/engine_control.h"
#include "logging/log.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/service_notify.h"

namespace {

class EngineControl : public varnek::IVexaEngineControl {
 public:
  explicit EngineControl(CVEXA_Main& engine) : engine_(engine) {}

  CSPADTables& policyTables() override { return engine_.tables; }
  ISpadEngineContext& policyContext() override { return engine_; }
  std::string driverName() const override { return filDriver != nullptr ? filDriver->GetName() : ""; }
  uint16_t tunnelPort() const override {
    // A pass rewrites the settings copy under the table lock.
    std::lock_guard<ScopeLock> guard(engine_.scopeLock());
    return engine_.setting.vexaPort;
  }
  void setControllerTunnelPort(uint16_t port) override {
    // No packet is in flight while the port pair changes.
    std::lock_guard<ScopeLock> guard(engine_.scopeLock());
    engine_.setting.vexaPort = port;
    engine_.portSetByController = true;
    engine_.Set_PROT_PORT();
  }
  void raiseRestartRequest() override {
    engine_.restartRequested = true;
    engine_.nonPacketEvent.set();
  }
  bool restartPending() const override { return engine_.restartRequested; }
  // A stop also ends the wait: the main thread will not run another pass.
  bool mainThreadEnded() const override { return engine_.stopped || engine_.stopRequested; }
  bool engineInitialized() const override { return engine_.initialized; }
  bool markPredefinedClientPoliciesAdded() override { return engine_.predefinedClientPoliciesAdded.exchange(true); }

 private:
  CVEXA_Main& engine_;
};

}  // namespace

std::unique_ptr<varnek::IVexaEngineControl> makeEngineControl(CVEXA_Main& engine) {
  return std::make_unique<EngineControl>(engine);
}

std::vector<GSPADItem> CVEXA_Main::loadStoredClientPolicies() {
  return ::loadStoredClientPolicies(varnek::controlServerOptions().policyStore, localAddresses());
}

void CVEXA_Main::startGrpcService() {
  EngineControl control(*this);
  const varnek::ControlServerOptions options = varnek::controlServerOptions();
  std::string error;
  std::unique_ptr<varnek::ControlServer> server = varnek::ControlServer::start(control, options, &error);
  if (!server) {
    logCommons(LOG_ERR, error);
    logCommons(LOG_ERR, "Control service is not running; packet filtering goes on without it.");
    vexa::service::controlServiceSettled();
    return;
  }
  logCommons(LOG_INFO, fmt::format("Control service listening on {}", options.address));
  vexa::service::controlServiceSettled();
  // Stop_Thread joins this thread once it has asked the engine to stop.
  while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server->shutdown();
}
