#pragma once
// The daemon's side of the controller's gRPC service. Every method logs its
// line to the common log, then changes the policy tables under the engine's
// policy lock or asks the engine for a restart.
#include <mutex>
#include <string>

#include "grpc/client_policy.h"
#include "grpc/engine_control.h"
#include "grpc/vexa_c.grpc.pb.h"

namespace varnek {

class VexaCGrpcService : public vexa_c_messages::VexaC::Service {
 public:
  // Requests carrying more entries than this are refused whole.
  static constexpr int kMaxPoliciesPerKind = 10000;
  static constexpr int kMaxGatewayPorts = 1024;

  explicit VexaCGrpcService(IVexaEngineControl& engine);
  VexaCGrpcService(IVexaEngineControl& engine, std::string storePath);
  ~VexaCGrpcService() override;

  grpc::Status getDriverType(grpc::ServerContext* context, const google::protobuf::Empty* request,
                             vexa_c_messages::DriverTypeResponse* response) override;
  grpc::Status setVexaPort(grpc::ServerContext* context, const vexa_c_messages::VexaPortRequest* request,
                           google::protobuf::Empty* response) override;
  grpc::Status removeUserPolicies(grpc::ServerContext* context,
                                  const vexa_c_messages::RemoveUserPoliciesRequest* request,
                                  google::protobuf::Empty* response) override;
  grpc::Status removeAllPolicies(grpc::ServerContext* context, const google::protobuf::Empty* request,
                                 google::protobuf::Empty* response) override;
  grpc::Status changeGatewayActivityStatus(grpc::ServerContext* context,
                                           const vexa_c_messages::GatewayActivityRequest* request,
                                           google::protobuf::Empty* response) override;
  grpc::Status addGatewaysPredefinedPolicies(grpc::ServerContext* context,
                                             const vexa_c_messages::GatewaysPredefinedPoliciesRequest* request,
                                             google::protobuf::Empty* response) override;
  grpc::Status applyPolicies(grpc::ServerContext* context, const vexa_c_messages::PoliciesRequest* request,
                             google::protobuf::Empty* response) override;

  CClientPolicy& clientPolicy() { return clientPolicy_; }

 private:
  void addPredefinedClientPoliciesOnce();

  IVexaEngineControl& engine_;
  CClientPolicy clientPolicy_;
  // One policy set is read at a time: the connection information and the
  // store belong to the call that wrote them.
  std::mutex applyMutex_;
};

// Driver name to the controller's type code.
uint32_t driverTypeCode(const std::string& driverName);

}  // namespace varnek
