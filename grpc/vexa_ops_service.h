#pragma once
// The operator's read-only service: status, policies with their traffic, and
// client bindings. Tables are read under the engine's policy lock; everything
// else comes as copies from the engine's view.
#include <string>

#include "grpc/engine_control.h"
#include "grpc/ops_view.h"
#include "grpc/vexa_ops.grpc.pb.h"

namespace varnek {

class VexaOpsService : public vexa_ops::VexaOps::Service {
 public:
  static constexpr const char* kKernelQueueFile = "/proc/net/netfilter/nfnetlink_queue";

  VexaOpsService(IVexaEngineControl& engine, IVexaOpsView& view, std::string kernelQueueFile = kKernelQueueFile);

  grpc::Status GetStatus(grpc::ServerContext* context, const google::protobuf::Empty* request,
                         vexa_ops::StatusResponse* response) override;
  grpc::Status ListPolicies(grpc::ServerContext* context, const google::protobuf::Empty* request,
                            vexa_ops::PolicyList* response) override;
  grpc::Status ListClients(grpc::ServerContext* context, const google::protobuf::Empty* request,
                           vexa_ops::ClientList* response) override;

 private:
  IVexaEngineControl& engine_;
  IVexaOpsView& view_;
  std::string kernelQueueFile_;
};

}  // namespace varnek
