/*
 * Builds the control gRPC server. It loads the mutual TLS credentials, creates the controller
 * service with the given policy store or its default, optionally adds the operator status service,
 * and binds the address. The server object owns both services, and shutdown runs at most once,
 * whether it comes from an explicit call or from the destructor.
 */
#include "grpc/control_server.h"

#include <chrono>
#include <stdexcept>

#include <grpcpp/server_builder.h>

#include "config/files_path_handler.h"
#include "grpc/secure_credentials.h"
#include "logging/log.h"

namespace varnek {

ControlServerOptions ControlServerOptions::production() {
  ControlServerOptions options;
  options.caCertificate = FilesPathHandler::getCaCertificateFilePath();
  options.privateKey = FilesPathHandler::getVexaReceiveKeyFilePath();
  options.certificateChain = FilesPathHandler::getVexaReceiveCertificateFilePath();
  options.policyStore = FilesPathHandler::getModernPolicyFileName();
  return options;
}

ControlServerOptions& controlServerOptions() {
  // Built from the catalogue paths on the first call; changes made through the returned reference
  // are seen by every later caller.
  static ControlServerOptions options = ControlServerOptions::production();
  return options;
}

std::unique_ptr<ControlServer> ControlServer::start(IVexaEngineControl& engine, const ControlServerOptions& options,
                                                    std::string* error, IVexaOpsView* view) {
  auto fail = [error](const std::string& reason) {
    if (error != nullptr) *error = reason;
    return std::unique_ptr<ControlServer>();
  };
  std::shared_ptr<grpc::ServerCredentials> credentials;
  try {
    credentials = SecureGrpcCredentials::getServerCredentials(options.caCertificate, options.privateKey,
                                                              options.certificateChain);
  } catch (const std::exception& reason) {
    // A credential error arrives as an exception and becomes a null result carrying the message.
    return fail(std::string("Failed to read grpc server credential: ") + reason.what());
  }

  std::unique_ptr<ControlServer> server(new ControlServer());
  server->service_ = options.policyStore.empty() ? std::make_unique<VexaCGrpcService>(engine)
                                                 : std::make_unique<VexaCGrpcService>(engine, options.policyStore);
  grpc::ServerBuilder builder;
  // BuildAndStart writes the bound port into port_; it stays 0 when binding failed, which the
  // check below relies on.
  builder.AddListeningPort(options.address, credentials, &server->port_);
  builder.RegisterService(server->service_.get());
  if (view != nullptr) {
    server->opsService_ = std::make_unique<VexaOpsService>(engine, *view);
    builder.RegisterService(server->opsService_.get());
  }
  server->server_ = builder.BuildAndStart();
  if (!server->server_ || server->port_ == 0)
    return fail("Failed to start grpc server on " + options.address + ".");
  return server;
}

ControlServer::~ControlServer() { shutdown(); }

void ControlServer::wait() {
  if (server_) server_->Wait();
}

void ControlServer::shutdown() {
  // Calls still running after the deadline are cancelled.
  if (server_ && !shutDown_.exchange(true))
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
}

}  // namespace varnek
