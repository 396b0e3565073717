#pragma once
// Start-up of the control service: the listening address and the PEM files,
// the server with mutual TLS, and its shut-down.
#include <atomic>
#include <memory>
#include <string>

#include <grpcpp/server.h>

#include "grpc/engine_control.h"
#include "grpc/ops_view.h"
#include "grpc/vexa_c_service.h"
#include "grpc/vexa_ops_service.h"

namespace varnek {

struct ControlServerOptions {
  std::string address = "127.0.0.1:1999";
  std::string caCertificate;     // CA of the client certificates
  std::string privateKey;        // server key
  std::string certificateChain;  // server certificate chain
  std::string policyStore;       // encrypted store of modern policies
  // The catalogue's paths.
  static ControlServerOptions production();
};

// The options the daemon's service starts with; tests replace them before
// the engine starts its control service thread.
ControlServerOptions& controlServerOptions();

class ControlServer {
 public:
  // Builds and starts the server. Returns null, with the reason in `error`,
  // when the credentials cannot be read or the address cannot be bound. With
  // `view`, the operator's status service is served beside the controller's.
  static std::unique_ptr<ControlServer> start(IVexaEngineControl& engine, const ControlServerOptions& options,
                                              std::string* error = nullptr, IVexaOpsView* view = nullptr);
  ~ControlServer();

  // The bound port (useful when the address asked for port 0).
  int port() const { return port_; }
  VexaCGrpcService& service() { return *service_; }
  void wait();
  void shutdown();

 private:
  ControlServer() = default;
  std::unique_ptr<VexaCGrpcService> service_;
  std::unique_ptr<VexaOpsService> opsService_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  std::atomic<bool> shutDown_{false};
};

}  // namespace varnek
