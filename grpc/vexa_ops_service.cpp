/*
 * Answers the operator's read-only calls from two sources: engine facts from IVexaOpsView and the
 * policy tables, read under the engine's policy lock. withPolicyLock wraps each table read so a
 * refused lock or a std::exception comes back as a gRPC status. GetStatus also parses kernel queue
 * statistics from a file and reports a parse failure as text inside a successful response.
 */
#include "grpc/vexa_ops_service.h"

#include <arpa/inet.h>

#include <exception>

#include <fmt/format.h>

#include "grpc/kernel_queue_stats.h"
#include "grpc/policy_listing.h"
#include "vexa/policy/spad_context.h"

#ifndef VEXA_VERSION
// Used when the build defines no version.
#define VEXA_VERSION "unknown"
#endif

namespace varnek {

namespace {

std::string dottedOrEmpty(uint32_t networkOrder) {
  // A zero address is shown as an empty string rather than 0.0.0.0.
  if (networkOrder == 0) return "";
  const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
  // Memory order is octet order for a network-order word, so b[0] is the first octet.
  return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

// Runs `read` with the policy lock held; a refused lock or a failing read
// becomes an error status rather than an exception into gRPC.
template <typename Read>
grpc::Status withPolicyLock(IVexaEngineControl& engine, Read read) {
  ISpadEngineContext& context = engine.policyContext();
  try {
    // If locking throws, `read` is not run and no unlock is attempted.
    context.lockPolicies();
  } catch (const std::exception& error) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, error.what());
  }
  // A default-constructed status is OK, which is returned when `read` does not throw.
  grpc::Status status;
  try {
    read();
  } catch (const std::exception& error) {
    status = grpc::Status(grpc::StatusCode::INTERNAL, error.what());
  }
  // Reached after success and after a caught std::exception alike, so either way the lock taken
  // above is released.
  context.unlockPolicies();
  return status;
}

}  // namespace

VexaOpsService::VexaOpsService(IVexaEngineControl& engine, IVexaOpsView& view, std::string kernelQueueFile)
    : engine_(engine), view_(view), kernelQueueFile_(std::move(kernelQueueFile)) {}

grpc::Status VexaOpsService::GetStatus(grpc::ServerContext*, const google::protobuf::Empty*,
                                       vexa_ops::StatusResponse* response) {
  // Engine facts are copied before the lock is taken, so they and the policy count are not one
  // snapshot.
  const EngineStatusFacts facts = view_.engineStatus();
  response->set_version(VEXA_VERSION);
  response->set_uptime_seconds(facts.uptimeSeconds);
  response->set_engine_state(facts.state);
  response->set_driver(engine_.driverName());
  response->set_workers(facts.workers);
  response->set_queue_length(facts.queueLength);
  response->set_queue_refused(facts.queueRefused);
  response->set_clients(facts.clients);
  response->set_tunnel_port(ntohs(engine_.tunnelPort()));

  std::vector<KernelQueueRow> rows;
  std::string error;
  // On failure no kernel queue rows are added and the reader's error text is set instead; the call
  // can still succeed.
  if (readKernelQueueRows(rows, error, kernelQueueFile_)) {
    for (const KernelQueueRow& row : rows) {
      vexa_ops::KernelQueue& q = *response->add_kernel_queues();
      q.set_queue_number(row.queueNumber);
      q.set_waiting(row.waiting);
      q.set_queue_dropped(row.queueDropped);
      q.set_user_dropped(row.userDropped);
    }
  } else {
    response->set_kernel_queue_error(error);
  }

  for (const auto& [name, value] : facts.eventCounters) {
    vexa_ops::EventCounter& c = *response->add_event_counters();
    c.set_name(name);
    c.set_value(value);
  }
  vexa_ops::TrafficTotals& t = *response->mutable_traffic();
  t.set_product_bytes_received(facts.traffic.productBytesReceived);
  t.set_product_bytes_sent(facts.traffic.productBytesSent);
  t.set_product_packets_received(facts.traffic.productPacketsReceived);
  t.set_product_packets_sent(facts.traffic.productPacketsSent);
  t.set_user_bytes_received(facts.traffic.userBytesReceived);
  t.set_user_bytes_sent(facts.traffic.userBytesSent);
  t.set_user_packets_received(facts.traffic.userPacketsReceived);
  t.set_user_packets_sent(facts.traffic.userPacketsSent);

  // The count is read last and is the only part taken under the lock; if locking fails the call
  // returns UNAVAILABLE.
  return withPolicyLock(engine_, [&] {
    response->set_policies(static_cast<uint32_t>(countPolicies(engine_.policyTables())));
  });
}

grpc::Status VexaOpsService::ListPolicies(grpc::ServerContext*, const google::protobuf::Empty*,
                                          vexa_ops::PolicyList* response) {
  // Built into a local list and swapped in, so a failure leaves no half list.
  vexa_ops::PolicyList list;
  const grpc::Status status = withPolicyLock(engine_, [&] { listPolicies(engine_.policyTables(), list); });
  if (status.ok()) response->Swap(&list);
  return status;
}

grpc::Status VexaOpsService::ListClients(grpc::ServerContext*, const google::protobuf::Empty*,
                                         vexa_ops::ClientList* response) {
  for (const ClientFacts& client : view_.clients()) {
    vexa_ops::Client& c = *response->add_clients();
    c.set_nat_address(dottedOrEmpty(client.natAddress));
    // Client ports are held in network order.
    c.set_nat_port(ntohs(client.natPort));
    c.set_real_address(dottedOrEmpty(client.realAddress));
    c.set_virtual_address(dottedOrEmpty(client.virtualAddress));
    c.set_specific_address(dottedOrEmpty(client.specificAddress));
    c.set_user_id(client.userId);
    c.set_last_seen(client.lastSeen);
    c.set_bytes_sent(client.bytesSent);
    c.set_bytes_received(client.bytesReceived);
  }
  return grpc::Status::OK;
}

}  // namespace varnek
