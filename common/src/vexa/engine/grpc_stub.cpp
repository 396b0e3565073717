// The engine's control service: the server thread's body, the engine as the
// service sees it, and the stored controller policies of an engine pass.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "driver/filter_driver.h"
#include "grpc/client_policy.h"
#include "grpc/control_server.h"
#include "grpc/engine_control.h"
#include "grpc/event_counter_names.h"
#include "grpc/ops_view.h"
#include "logging/log.h"
#include "vexa/engine/VEXA_Thread.h"
#include "vexa/engine/service_notify.h"

namespace {

// Taken when the daemon's image is loaded: the process's uptime.
const std::chrono::steady_clock::time_point kProcessStart = std::chrono::steady_clock::now();

// Whole seconds since the system clock's epoch, used for a client's last-seen time.
int64_t epochSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Exposes one CVEXA_Main to the control server both as the control interface and as the operations
// view. It holds only a reference, so the engine must outlive it.
class EngineControl : public varnek::IVexaEngineControl, public varnek::IVexaOpsView {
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
    // Set_PROT_PORT runs while the lock is still held, right after the new port is stored.
    engine_.Set_PROT_PORT();
  }
  void raiseRestartRequest() override {
    // Only sets the flag and signals nonPacketEvent; nothing here waits for the restart to happen.
    engine_.restartRequested = true;
    engine_.nonPacketEvent.set();
  }
  bool restartPending() const override { return engine_.restartRequested; }
  // A stop also ends the wait: the main thread will not run another pass.
  bool mainThreadEnded() const override { return engine_.stopped || engine_.stopRequested; }
  bool engineInitialized() const override { return engine_.initialized; }
  // exchange returns the previous value, so the first caller gets false and every later caller
  // gets true.
  bool markPredefinedClientPoliciesAdded() override { return engine_.predefinedClientPoliciesAdded.exchange(true); }

  // --- IVexaOpsView --------------------------------------------------------
  varnek::EngineStatusFacts engineStatus() override {
    varnek::EngineStatusFacts facts;
    facts.uptimeSeconds = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - kProcessStart).count());
    // The checks run in this order, so a stop outranks a pending restart: with both stopRequested
    // and restartRequested set, the state is stopping. Running needs both initialized and running.
    if (engine_.stopRequested || engine_.stopped)
      facts.state = "stopping";
    else if (engine_.restartRequested)
      facts.state = "restarting";
    else if (engine_.initialized && engine_.running)
      facts.state = "running";
    else
      facts.state = "starting";
    facts.workers = engine_.workerCount();
    // The queue, event and traffic fields keep their defaults when the matching object does not
    // exist.
    if (engine_.packetQueue != nullptr) {
      facts.queueLength = engine_.packetQueue->getQueueCount();
      facts.queueRefused = engine_.packetQueue->getRefusedCount();
    }
    if (engine_.eventCounters != nullptr) facts.eventCounters = varnek::eventCounterValues(*engine_.eventCounters);
    if (ITrafficStatistics* traffic = engine_.trafficStatistics.get()) {
      facts.traffic.productBytesReceived = traffic->getSumOfProductRecieve();
      facts.traffic.productBytesSent = traffic->getSumOfProductSend();
      facts.traffic.productPacketsReceived = traffic->getSumOfProductPacketsCountRecieve();
      facts.traffic.productPacketsSent = traffic->getSumOfProductPacketsCountSend();
      facts.traffic.userBytesReceived = traffic->getSumOfUsersTrafficRecieve();
      facts.traffic.userBytesSent = traffic->getSumOfUsersTrafficSend();
      facts.traffic.userPacketsReceived = traffic->getSumOfUsersTrafficPacketsCountRecieve();
      facts.traffic.userPacketsSent = traffic->getSumOfUsersTrafficPacketsCountSend();
    }
    {
      // A pass replaces the NAV object under the table lock.
      std::lock_guard<ScopeLock> guard(engine_.scopeLock());
      if (engine_.nav) facts.clients = static_cast<uint32_t>(engine_.nav->getNNRTreeCount());
    }
    return facts;
  }

  // Copies the bindings and the traffic map under the table lock, then builds, joins and sorts the
  // result outside it, so the lock is held only for the copies.
  std::vector<varnek::ClientFacts> clients() override {
    std::vector<NavInfo> bindings;
    ITrafficStatistics::TrafficMap records;
    {
      std::lock_guard<ScopeLock> guard(engine_.scopeLock());
      if (engine_.nav) bindings = engine_.nav->bindings();
      if (engine_.trafficStatistics) records = engine_.trafficStatistics->getMapContents();
    }
    std::vector<varnek::ClientFacts> out;
    out.reserve(bindings.size());
    for (const NavInfo& b : bindings) {
      varnek::ClientFacts c;
      c.natAddress = b.NIP;
      c.natPort = b.natPort;
      c.realAddress = b.RIP;
      c.virtualAddress = b.VIP;
      c.specificAddress = b.SVIP;
      c.userId = b.UID;
      // The traffic record is keyed by the client's virtual address.
      const uint32_t key = b.VIP != 0 ? b.VIP : (b.SVIP != 0 ? b.SVIP : b.UID);
      if (auto found = records.find(key); found != records.end()) {
        const varnek::Bandwidth& r = found->second;
        // Takes the later of the last send and the last receive. A default time point means never
        // seen, and lastSeen is then left unset.
        const auto latest = std::max(r.pSend, r.pReceive);
        if (latest != varnek::Bandwidth::TimePoint{}) c.lastSeen = epochSeconds(latest);
        c.bytesSent = r.bytesSent;
        c.bytesReceived = r.bytesReceived;
      }
      out.push_back(c);
    }
    std::sort(out.begin(), out.end(), [](const varnek::ClientFacts& a, const varnek::ClientFacts& b) {
      return ntohl(a.natAddress) != ntohl(b.natAddress) ? ntohl(a.natAddress) < ntohl(b.natAddress)
                                                        : ntohs(a.natPort) < ntohs(b.natPort);
    });
    return out;
  }

 private:
  CVEXA_Main& engine_;
};

}  // namespace

std::unique_ptr<varnek::IVexaEngineControl> makeEngineControl(CVEXA_Main& engine) {
  // The caller owns the returned adapter and must keep the engine alive for as long as the adapter
  // is used.
  return std::make_unique<EngineControl>(engine);
}

std::vector<GSPADItem> CVEXA_Main::loadStoredClientPolicies() {
  // Reads the policy store named in the control server options and passes the engine's local
  // addresses along.
  return ::loadStoredClientPolicies(varnek::controlServerOptions().policyStore, localAddresses());
}

void CVEXA_Main::startGrpcService() {
  // The adapter is declared before the server, so it is destroyed after the server and outlives
  // every call the server makes into it.
  EngineControl control(*this);
  const varnek::ControlServerOptions options = varnek::controlServerOptions();
  std::string error;
  // The same adapter serves as the control interface and as the operations view. On failure a null
  // server comes back and error holds the reason.
  std::unique_ptr<varnek::ControlServer> server = varnek::ControlServer::start(control, options, &error, &control);
  if (!server) {
    logCommons(LOG_ERR, error);
    logCommons(LOG_ERR, "Control service is not running; packet filtering goes on without it.");
    // Settled is reported on the failure path as well as on success.
    vexa::service::controlServiceSettled();
    return;
  }
  logCommons(LOG_INFO, fmt::format("Control service listening on {}", options.address));
  vexa::service::controlServiceSettled();
  // Stop_Thread joins this thread once it has asked the engine to stop.
  while (!stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Reached only once stopRequested is seen, at most about 100 ms late; the server is shut down
  // before control goes out of scope.
  server->shutdown();
}
