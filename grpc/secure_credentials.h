#pragma once
// Mutual-TLS server credentials from three PEM files: the CA that signs
// client certificates, and the server's private key and certificate chain.
#include <memory>
#include <string>

#include <grpcpp/security/server_credentials.h>

class SecureGrpcCredentials {
 public:
  // Throws std::runtime_error("Failed to read file '<path>'.") when a file
  // cannot be read.
  static std::shared_ptr<grpc::ServerCredentials> getServerCredentials(const std::string& caCertificatePath,
                                                                       const std::string& privateKeyPath,
                                                                       const std::string& certificateChainPath);
  // The whole file; throws as above.
  static std::string readFile(const std::string& path);
};
