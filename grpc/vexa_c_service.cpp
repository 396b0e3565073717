/*
 * Implements the controller-facing gRPC calls by forwarding them to the engine and to a
 * CClientPolicy built on it. Calls that change the policy tables take the engine's policy lock
 * through PolicyLock for just that step, and restarts go through internalRestartService. Requests
 * over the size limits, or with unparsable modern policies, are logged and refused with
 * INVALID_ARGUMENT before anything changes. Exceptions from the policy calls in removeUserPolicies
 * and applyPolicies become INTERNAL statuses. applyPolicies may restart and re-add the predefined
 * client policies, then reads the four policy groups under applyMutex_.
 */
#include "grpc/vexa_c_service.h"

#include <arpa/inet.h>

#include <exception>
#include <vector>

#include <fmt/format.h>

#include "logging/log.h"
#include "vexa/policy/addr_text.h"
#include "vexa/policy/spad_context.h"
#include "vexa/policy/spad_tables.h"

namespace varnek {

namespace {

// Holds the policy lock for its scope: the destructor unlocks on every return and exception path,
// and copying is deleted so the lock is released exactly once.
class PolicyLock {
 public:
  explicit PolicyLock(ISpadEngineContext& ctx) : ctx_(ctx) { ctx_.lockPolicies(); }
  ~PolicyLock() { ctx_.unlockPolicies(); }
  PolicyLock(const PolicyLock&) = delete;
  PolicyLock& operator=(const PolicyLock&) = delete;

 private:
  ISpadEngineContext& ctx_;
};

// The same text goes to the error log and back to the caller.
grpc::Status refused(const std::string& reason) {
  logCommons(LOG_ERR, reason);
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, reason);
}

}  // namespace

// Exact, case-sensitive match; any other name, including an empty one, gives 255.
uint32_t driverTypeCode(const std::string& driverName) {
  if (driverName == "WinFilter") return 0;
  if (driverName == "WinDrv") return 1;
  if (driverName == "NFQUEUE") return 3;
  return 255;
}

// Both constructors hand the engine to CClientPolicy; the second also passes its store path.
VexaCGrpcService::VexaCGrpcService(IVexaEngineControl& engine) : engine_(engine), clientPolicy_(engine) {}

VexaCGrpcService::VexaCGrpcService(IVexaEngineControl& engine, std::string storePath)
    : engine_(engine), clientPolicy_(engine, std::move(storePath)) {}

VexaCGrpcService::~VexaCGrpcService() = default;

void VexaCGrpcService::addPredefinedClientPoliciesOnce() {
  // When markPredefinedClientPoliciesAdded returns true nothing is added; otherwise the predefined
  // client policies are added under the policy lock.
  if (engine_.markPredefinedClientPoliciesAdded()) return;
  PolicyLock lock(engine_.policyContext());
  engine_.policyTables().addPredefinedClientPolicies();
}

grpc::Status VexaCGrpcService::getDriverType(grpc::ServerContext*, const google::protobuf::Empty*,
                                             vexa_c_messages::DriverTypeResponse* response) {
  logCommons(LOG_INFO, "Receive get driver type message.");
  response->set_type(driverTypeCode(engine_.driverName()));
  return grpc::Status::OK;
}

grpc::Status VexaCGrpcService::setVexaPort(grpc::ServerContext*, const vexa_c_messages::VexaPortRequest* request,
                                           google::protobuf::Empty*) {
  logCommons(LOG_INFO, "Receive set port message.");
  // The cast keeps the low 16 bits, so 65536 also arrives as 0 and is refused.
  const uint16_t newPort = static_cast<uint16_t>(request->port());
  // Port 0 cannot carry tunnel traffic; the engine keeps its port.
  if (newPort == 0) return refused(fmt::format("Refused tunnel port {}.", request->port()));
  // The engine holds the port in network order; it is compared in host order and stored back with
  // htons.
  const uint16_t oldPort = ntohs(engine_.tunnelPort());
  // An unchanged port causes no restart; the once-only predefined step below runs either way.
  if (newPort != oldPort) {
    logCommons(LOG_INFO, fmt::format("Restart: Set-Tunnel-Port from {} to {}", oldPort, newPort));
    engine_.setControllerTunnelPort(htons(newPort));
    clientPolicy_.internalRestartService(true);
  }
  addPredefinedClientPoliciesOnce();
  return grpc::Status::OK;
}

grpc::Status VexaCGrpcService::removeUserPolicies(grpc::ServerContext*,
                                                  const vexa_c_messages::RemoveUserPoliciesRequest* request,
                                                  google::protobuf::Empty*) {
  logCommons(LOG_INFO, "Receive remove user policies message.");
  try {
    // An exception from the table call becomes an INTERNAL status instead of escaping into gRPC.
    engine_.policyTables().DeletePoliciesForPeerIDWithLockGuard(request->user_id(), 0, 0, true);
  } catch (const std::exception& error) {
    return grpc::Status(grpc::StatusCode::INTERNAL, error.what());
  }
  return grpc::Status::OK;
}

grpc::Status VexaCGrpcService::removeAllPolicies(grpc::ServerContext*, const google::protobuf::Empty*,
                                                 google::protobuf::Empty*) {
  logCommons(LOG_INFO, "Receive remove all policies message.");
  // Removing everything is done by a full restart of the client policy service, not by deleting
  // table entries here.
  clientPolicy_.internalRestartService(true);
  return grpc::Status::OK;
}

grpc::Status VexaCGrpcService::changeGatewayActivityStatus(grpc::ServerContext*,
                                                           const vexa_c_messages::GatewayActivityRequest* request,
                                                           google::protobuf::Empty*) {
  logCommons(LOG_INFO, "Receive change gateway activity status message.");
  // The request carries the address in host order while the tables use network order, so htonl
  // comes before both the log line and the table call.
  const uint32_t address = htonl(request->access_ip());
  logCommons(LOG_INFO, fmt::format("Change status of gateway with address:{}:{} to {}", spadDotted(address),
                                   request->port(), request->is_active() ? "activated" : "disabled"));
  PolicyLock lock(engine_.policyContext());
  // The port keeps its low 16 bits and is passed without byte-order conversion.
  engine_.policyTables().resetSequenceNumberOfGatewayPolicies(address, static_cast<uint16_t>(request->port()));
  return grpc::Status::OK;
}

grpc::Status VexaCGrpcService::addGatewaysPredefinedPolicies(
    grpc::ServerContext*, const vexa_c_messages::GatewaysPredefinedPoliciesRequest* request,
    google::protobuf::Empty*) {
  logCommons(LOG_INFO, "Receive add gateways predefined policies message.");
  // Checked before locking, so an oversize request never takes the policy lock.
  if (request->port_size() > kMaxGatewayPorts)
    return refused(fmt::format("Refused {} gateway ports (at most {}).", request->port_size(), kMaxGatewayPorts));
  std::vector<uint16_t> ports;
  ports.reserve(static_cast<size_t>(request->port_size()));
  // Each port keeps its low 16 bits; the vector is built before locking so the lock covers only
  // the table call.
  for (const uint32_t port : request->port()) ports.push_back(static_cast<uint16_t>(port));
  PolicyLock lock(engine_.policyContext());
  engine_.policyTables().addPredefinedGatewaysPortsPolicies(ports);
  return grpc::Status::OK;
}

grpc::Status VexaCGrpcService::applyPolicies(grpc::ServerContext*, const vexa_c_messages::PoliciesRequest* request,
                                             google::protobuf::Empty*) {
  logCommons(LOG_INFO, "Receive apply policies message.");
  // Checked before anything is removed, so a refused set changes nothing.
  const int modern = request->modern_policies().modern_policies_size();
  const int advanced = request->advanced_policies().advanced_policies_size();
  const int access = request->server_access_policies().server_access_policies_size();
  if (modern > kMaxPoliciesPerKind || advanced > kMaxPoliciesPerKind || access > kMaxPoliciesPerKind)
    return refused(fmt::format("Refused policy set of {} modern, {} advanced and {} server access policies "
                               "(at most {} of each).",
                               modern, advanced, access, kMaxPoliciesPerKind));
  // A policy whose texts do not parse refuses the whole set, also before anything is removed.
  for (const auto& policy : request->modern_policies().modern_policies()) {
    const ModernPolicy record = ModernPolicyAdapter::toModernPolicy(policy);
    // Only enabled policies with applyTime 0 or 3 are validated; all others are passed over.
    if (record.isEnable == 0 || (record.applyTime != 0 && record.applyTime != 3)) continue;
    if (const std::string reason = ClientWizardPolicyQuadRouter::validate(record); !reason.empty())
      return refused(fmt::format("Refused policy set: modern policy {}: {}.", record.policyId, reason));
  }
  try {
    bool restart = request->must_restart();
    // Without must_restart, a restart follows only when removeSystemPolicies returns 1.
    if (!restart) restart = clientPolicy_.removeSystemPolicies() == 1;
    if (restart) {
      logCommons(LOG_INFO, "Restart: Apply Advanced-Modern Policies");
      clientPolicy_.internalRestartService(true);
      // Setting the flag before adding makes a later setVexaPort skip its once-only step instead
      // of adding the predefined policies a second time.
      engine_.markPredefinedClientPoliciesAdded();
      // This lock ends with the if block, so it is released before applyMutex_ is taken and is not
      // held while the groups are read.
      PolicyLock lock(engine_.policyContext());
      engine_.policyTables().addPredefinedClientPolicies();
    }
    // Serialises whole policy sets, so two concurrent calls cannot interleave their connection
    // info and policy reads.
    std::lock_guard<std::mutex> guard(applyMutex_);
    // Connection info is read first, then modern, advanced and server access policies, in that
    // order.
    clientPolicy_.readClientConnectionInfo(request->client_connection_info());
    clientPolicy_.readModernPolicies(request->modern_policies());
    clientPolicy_.readAdvancedPolicies(request->advanced_policies());
    clientPolicy_.readSimplePolicies(request->server_access_policies());
  } catch (const std::exception& error) {
    return grpc::Status(grpc::StatusCode::INTERNAL, error.what());
  }
  return grpc::Status::OK;
}

}  // namespace varnek
